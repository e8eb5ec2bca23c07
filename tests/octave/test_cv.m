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
  'label_not_double',     @() kelvo_cv(int32(y), X, p),                'real double vector'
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
  'kelvo_rejects',        @() kelvo_cv(y, X, [-1 1 0.5]),              'kelvo rejected [lambda, mu, theta] = [-1, 1, 0.5]'
};
for k = 1:rows(bad)
  [name, call, expected] = bad{k, :};
  message = error_of(call);
  check(['error_' name], ~isempty(strfind(message, expected)) && ...
        strncmp(message, 'kelvo_cv: ', 10), ['got "' message '"']);
end
