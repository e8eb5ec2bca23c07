% kelvo_cv: stratified folds, their seed, the grid and its best point, the
% progress lines, the heat map file, the user's random state, and the
% errors on bad arguments.
1;  % a script, not a function file: the helpers below are local

function ok = folds_are_stratified(label, folds, k)
  % Every instance in a fold 1..k; each class's count per fold, and the
  % fold sizes, differ by at most 1.
  ok = isequal(size(folds), [numel(label), 1]) && ...
       all(ismember(folds, 1:k));
  classes = unique(label);
  for c = 1:numel(classes)
    counts = accumarray(folds(label == classes(c)), 1, [k, 1]);
    ok = ok && max(counts) - min(counts) <= 1;
  end
  sizes = accumarray(folds, 1, [k, 1]);
  ok = ok && max(sizes) - min(sizes) <= 1;
end

function message = error_of(call)
  message = '';
  try
    evalc('call();');
  catch err
    message = err.message;
  end
end

% kelvo_cv and the iris data live at the root; the root goes last on the
% path so that its kelvo.m never hides the module under test.
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
addpath(root, '-end');
addpath(fullfile(root, 'data'), '-end');
[y, X] = load_iris();

% Folds on uneven classes (7, 5, 3 and 1 members, labels out of order),
% for several fold counts and seeds, and on iris.
uneven = [3; 1; 1; 2; 1; 4; 2; 1; 3; 1; 2; 1; 2; 3; 1; 2];
uneven_X = sparse(repmat((1:16) / 16, 2, 1));
for k = [2 3 5 16]
  for seed = [0 1 12345]
    [~, ~, result] = kelvo_cv(uneven, uneven_X, [1 1 0.5], 'folds', k, ...
                              'seed', seed, 'verbose', false);
    check(sprintf('stratified_k%d_seed%d', k, seed), ...
          folds_are_stratified(uneven, result.folds, k), ...
          mat2str(result.folds'));
  end
end
[~, ~, iris_result] = kelvo_cv(y, X, [1 1 0.5], 'verbose', false);
check('stratified_iris_5_folds', folds_are_stratified(y, iris_result.folds, 5));

% The same seed gives the same folds and grid; another seed other folds.
% The test sets are right: each fold accuracy counts its test fold.
grid = [1 1 0.5; 10 1 0.5; 1 10 0];
gammas = [0.1 1];
run = @(seed) kelvo_cv(y, X, grid, '-k 2', 'gamma', gammas, 'folds', 4, ...
                       'seed', seed, 'verbose', false);
[best1, acc1, result1] = run(7);
[best2, acc2, result2] = run(7);
[~, ~, result3] = run(8);
check('same_seed_same_folds', isequal(result1.folds, result2.folds));
check('same_call_same_table_bits', isequal(result1.fold_acc, result2.fold_acc) ...
      && isequal(acc1, acc2) && isequal(best1, best2));
check('same_seed_same_grid_shape', isequal(size(acc1), [3 2]) && ...
      isequal(size(acc2), [3 2]) && isequal(size(result1.fold_acc), [3 2 4]));
check('other_seed_other_folds', ~isequal(result1.folds, result3.folds));
fold_sizes = accumarray(result1.folds, 1, [4, 1]);
counts = result1.fold_acc .* reshape(fold_sizes, 1, 1, 4);
check('fold_acc_counts_test_fold', all(abs(counts(:) - round(counts(:))) < 1e-9) ...
      && all(result1.fold_acc(:) >= 0 & result1.fold_acc(:) <= 1));
check('grid_is_fold_mean', max(max(abs(acc1 - mean(result1.fold_acc, 3)))) < 1e-15);

% The best setting is the first maximum in grid order (rows of params
% outside, gamma inside), with its own option string.
check('best_is_argmax', best1.accuracy == max(acc1(:)) && ...
      acc1(best1.row, best1.column) == best1.accuracy && ...
      isequal(best1.params, grid(best1.row, :)) && ...
      best1.gamma == gammas(best1.column) && ...
      strcmp(best1.options, sprintf('-k 2 -g %g', gammas(best1.column))));
by_point = acc1.';
first = find(by_point(:) == max(acc1(:)), 1);
check('best_is_first_maximum', first == (best1.row - 1) * 2 + best1.column);
% On two well separated classes every setting scores 100%: the first
% point of the grid wins.
separable = [ones(10, 1); 2 * ones(10, 1)];
separable_X = sparse([ones(1, 10), -ones(1, 10); 1:20]);
[tie_best, tie_acc] = kelvo_cv(separable, separable_X, [1 1 0.5; 2 1 0.5; 3 1 0.5], ...
                               '-k 2', 'gamma', [0.5 0.25], 'verbose', false);
check('tie_goes_to_first', all(tie_acc(:) == 1) && tie_best.row == 1 && ...
      tie_best.column == 1, mat2str(tie_acc));

% The user's random state is untouched, and so are the folds by it.
rand('state', 42);
randn('state', 43);
saved_rand = rand('state');
saved_randn = randn('state');
[~, ~, result4] = run(7);
check('rand_state_untouched', isequal(rand('state'), saved_rand) && ...
      isequal(randn('state'), saved_randn));
check('folds_ignore_rand_state', isequal(result4.folds, result1.folds));

% One progress line per grid point, then the table and the best line.
text = evalc('kelvo_cv(y, X, grid, ''-k 2'', ''gamma'', gammas, ''folds'', 3);');
lines = strsplit(strtrim(text), "\n");
progress = regexp(text, ['kelvo_cv: point (\d+) of 6, \[[^]]+\], gamma [0-9.]+: ' ...
                         'accuracy [0-9.]+%, [0-9.]+ s so far, about [0-9.]+ s left'], ...
                  'tokens');
check('progress_lines', numel(progress) == 6 && ...
      isequal(cellfun(@(t) str2double(t{1}), progress), 1:6), text);
check('table_and_best_line', numel(lines) == 6 + 2 + 3 + 1 && ...
      ~isempty(strfind(lines{end}, 'kelvo_cv: best')) && ...
      numel(strfind(text, '*')) == 2, text);
check('verbose_false_is_silent', ...
      isempty(evalc('kelvo_cv(y, X, [1 1 0.5], ''verbose'', false);')));

% The heat map goes to a PNG file without a display.
png = [tempname() '.png'];
kelvo_cv(y, X, grid, '-k 2', 'gamma', gammas, 'folds', 3, ...
         'verbose', false, 'plot', png);
fid = fopen(png, 'r');
signature = [];
if fid >= 0
  signature = fread(fid, 8, 'uint8')';
  fclose(fid);
  delete(png);
end
check('png_written', isequal(signature, [137 80 78 71 13 10 26 10]), ...
      sprintf('%s: %s', png, mat2str(signature)));

% Bad arguments: each raises an error that says what is wrong.
p = [1 1 0.5];
dense = full(X);
bad = {
  'too_few_arguments',    @() kelvo_cv(y, X),                          'at least label'
  'dense_instances',      @() kelvo_cv(y, dense, p),                   'sparse double'
  'label_count',          @() kelvo_cv(y(1:10), X, p),                 '150 columns but label has 10'
  'label_not_finite',     @() kelvo_cv([NaN; y(2:end)], X, p),         'finite real labels'
  'params_columns',       @() kelvo_cv(y, X, [1 1]),                   'n x 3'
  'too_many_folds',       @() kelvo_cv(y, X, p, 'folds', 151),         '151 folds need'
  'one_fold',             @() kelvo_cv(y, X, p, 'folds', 1),           'at least 2'
  'fraction_folds',       @() kelvo_cv(y, X, p, 'folds', 2.5),         'at least 2'
  'negative_seed',        @() kelvo_cv(y, X, p, 'seed', -1),           'non-negative integer'
  'gamma_not_positive',   @() kelvo_cv(y, X, p, '-k 2', 'gamma', [1 0]), 'positive finite'
  'gamma_linear_kernel',  @() kelvo_cv(y, X, p, 'gamma', 1),           'polynomial, RBF or sigmoid'
  'gamma_twice',          @() kelvo_cv(y, X, p, '-k 2 -g 1', 'gamma', 1), 'not both'
  'unknown_option',       @() kelvo_cv(y, X, p, 'fold', 3),            'unknown option ''fold'''
  'odd_options',          @() kelvo_cv(y, X, p, 'folds'),              'name-value pairs'
  'bad_plot',             @() kelvo_cv(y, X, p, 'plot', {1}),          'PNG file name'
  'lambda_rejected',      @() kelvo_cv(y, X, [1 1 0.5; -1 1 0.5]),     'row 2 of params: lambda must be'
  'theta_rejected',       @() kelvo_cv(y, X, [1 1 1]),                 'row 1 of params: theta must be'
  'shard_without_save',   @() kelvo_cv(y, X, p, 'shard', [1 2]),       '''shard'' needs ''save'''
  'shard_past_count',     @() kelvo_cv(y, X, p, 'shard', [3 2], 'save', 'x.mat'), '1 <= i <= n'
  'shard_plot',           @() kelvo_cv(y, X, p, 'shard', [1 2], 'save', 'x.mat', 'plot', true), 'no table to plot'
};
for k = 1:rows(bad)
  [name, call, expected] = bad{k, :};
  message = error_of(call);
  check(['error_' name], ~isempty(strfind(message, expected)) && ...
        strncmp(message, 'kelvo_cv: ', 10), ['got "' message '"']);
end

% The table is the same bits for any number of threads.
saved_threads = getenv('KELVO_NUM_THREADS');
tables = {};
for threads = {'1', '2', '15'}
  setenv('KELVO_NUM_THREADS', threads{1});
  [~, ~, threaded] = run(7);
  tables{end + 1} = threaded.fold_acc;
end
setenv('KELVO_NUM_THREADS', saved_threads);
check('same_table_for_1_2_15_threads', isequal(tables{:}, result1.fold_acc));

% Any finite labels: +1/-1 (written to a data file and read back, as a
% user's heart_scale-like file would be) and 0..9 give the table of their
% class numbers 1..K; kelvo_classes numbers them in ascending order.
[class_of, names] = kelvo_classes([3 -1 3 7 -1]);
check('classes_ascending', isequal(class_of, [2; 1; 2; 3; 1]) && ...
      isequal(names, [-1; 3; 7]) && isequal(names(class_of), [3; -1; 3; 7; -1]));
two = double(y > 1);                        % classes 2 and 3 against 1
signed = 2 * two - 1;
data_file = [tempname() '.txt'];
kelvo_write(data_file, signed, X);
[read_label, read_X] = kelvo_read(data_file);
delete(data_file);
[~, signed_acc, signed_result] = kelvo_cv(read_label, read_X, grid, '-k 2', ...
    'gamma', gammas, 'verbose', false);
[~, class_acc] = kelvo_cv(two + 1, X, grid, '-k 2', 'gamma', gammas, ...
                          'verbose', false);
check('plus_minus_one_labels', isequal(unique(read_label), [-1; 1]) && ...
      isequal(signed_acc, class_acc) && isequal(signed_result.classes, [-1; 1]));
digits = mod(0:149, 10)';
[~, digit_acc, digit_result] = kelvo_cv(digits, X, [1 1 0.5], '-k 2', ...
                                        'verbose', false);
[~, digit_class_acc] = kelvo_cv(digits + 1, X, [1 1 0.5], '-k 2', ...
                                'verbose', false);
check('zero_to_nine_labels', isequal(digit_acc, digit_class_acc) && ...
      isequal(digit_result.classes, (0:9)'));

% Shares saved by their jobs and merged give the outputs of one run, bit
% for bit; the merge refuses what does not fit, naming the file.
folder = tempname();
mkdir(folder);
share_file = @(i) fullfile(folder, sprintf('share_%d.mat', i));
share_call = @(i, n, seed) kelvo_cv(y, X, grid, '-k 2', 'gamma', gammas, ...
    'folds', 4, 'seed', seed, 'verbose', false, 'shard', [i n], ...
    'save', share_file(i));
[share_best, share_acc, share_result] = share_call(2, 3, 7);
check('share_outputs', isempty(share_best) && isempty(share_acc) && ...
      any(isnan(share_result.fold_acc(:))) && ...
      isequal(share_result.fold_acc(~isnan(share_result.fold_acc)), ...
              result1.fold_acc(~isnan(share_result.fold_acc))));
share_call(3, 3, 7);
share_call(1, 3, 7);
[merged_best, merged_acc, merged] = kelvo_cv_merge( ...
    {share_file(3), share_file(1), share_file(2)});
check('merge_is_one_run', isequal(merged.fold_acc, result1.fold_acc) && ...
      isequal(merged_acc, acc1) && isequal(merged_best, best1) && ...
      isequal(merged.folds, result1.folds) && merged.seconds > 0);
listing = dir(folder);
check('no_partial_files', isequal(sort({listing(~[listing.isdir]).name}), ...
      {'share_1.mat', 'share_2.mat', 'share_3.mat'}));
other_seed = fullfile(folder, 'other.mat');
kelvo_cv(y, X, grid, '-k 2', 'gamma', gammas, 'folds', 4, 'seed', 8, ...
         'verbose', false, 'shard', [2 3], 'save', other_seed);
not_a_share = fullfile(folder, 'numbers.mat');
numbers = magic(3);
save('-v7', not_a_share, 'numbers');
merge_errors = {
  'merge_missing',   {share_file(1)},                       'shares 2, 3 of 3 are missing'
  'merge_duplicate', {share_file(1), share_file(1)},        [share_file(1) ' holds share 1 of 3, which']
  'merge_other_grid', {share_file(1), other_seed},          [other_seed ' is a share of another grid']
  'merge_not_share', {share_file(1), not_a_share},          [not_a_share ' is not a kelvo_cv share']
  'merge_no_file',   {fullfile(folder, 'none.mat')},        'none.mat is not a kelvo_cv share'
};
for k = 1:rows(merge_errors)
  [name, files, expected] = merge_errors{k, :};
  message = error_of(@() kelvo_cv_merge(files));
  check(name, ~isempty(strfind(message, expected)) && ...
        strncmp(message, 'kelvo_cv_merge: ', 16), ['got "' message '"']);
end
confirm_recursive_rmdir(false, 'local');
rmdir(folder, 's');
