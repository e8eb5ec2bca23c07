% A training that meets a value that is not finite: kelvo prints its
% banner and one line naming the cause and the settings to change, and
% returns six empty doubles; in kelvo_cv such a training's grid point has
% the accuracy NaN, a warning names it, and the best setting is one of the
% others (an error when none is left).
1;  % a script, not a function file: the helpers below are local

function show = visible(text)
  show = strrep(text, "\n", '\n');
end

function ok = all_empty_doubles(out)
  ok = true;
  for k = 1:numel(out)
    ok = ok && isa(out{k}, 'double') && isequal(size(out{k}), [0 0]);
  end
end

root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
addpath(root, '-end');
addpath(fullfile(root, 'data'), '-end');

% Seven instances whose sigmoid kernel (gamma 1, coef0 0) is not positive
% semi-definite: the multipliers grow without bound.
sig_y = [1; 2; 1; 2; 1; 2; 1];
sig_X = sparse([-2.5 -1.5 -2.5 -1.5 0 0 1.5; -0.5 -2.5 0 4 0.5 -1.5 1]);
% Twelve instances in three features.
small_y = repmat([1; 2; 3], 4, 1);
small_X = sparse(reshape(mod((1:36) * 7, 11) / 10, 3, 12));

kernel_text = ['Error: training stopped: a kernel value is not a finite ' ...
               'number; use a smaller gamma, degree or coef0, or scale the ' ...
               "instances down\n"];
large_text = ['Error: training stopped: the kernel values are too large for ' ...
              'the block step in double precision; use a smaller gamma, ' ...
              "degree or coef0, or scale the instances down\n"];
diverged_text = ['Error: training stopped: the multipliers grew without ' ...
                 'bound, as the kernel is not positive semi-definite with ' ...
                 'these settings; use another gamma or coef0, a smaller ' ...
                 "lambda, or the RBF kernel\n"];
parameters_text = ['Error: training stopped: m*(1-theta)^2/(2*lambda), or ' ...
                   'that over mu, is not a finite number; use a larger ' ...
                   "lambda or mu, or a theta nearer 1\n"];
cases = {
  'sigmoid_not_psd', sig_y, sig_X, [1 1 0.5], '-k 3 -g 1', ...
      ["solve SIGMOID kernel kelvo\n" diverged_text];
  'sigmoid_not_psd_quiet', sig_y, sig_X, [1 1 0.5], '-q -k 3 -g 1', ...
      diverged_text;
  'rbf_gamma_inf', small_y, small_X, [1 1 0.5], '-k 2 -g inf', ...
      ["solve RBF kernel kelvo\n" kernel_text];
  'poly_overflow', small_y, small_X, [1 1 0.5], '-k 1 -g 1e300 -c 1', ...
      ["solve POLY kernel kelvo\n" kernel_text];
  'poly_block_terms_cancel', small_y, small_X * 3, [1 1 0.5], '-k 1 -g 3 -c 1 -d 40', ...
      ["solve POLY kernel kelvo\n" large_text];
  'lambda_block_terms_overflow', small_y, small_X, [1e-310 1 0.5], '-k 2', ...
      ["solve RBF kernel kelvo\n" parameters_text];
};
for gram = {'tabulated', 'rows', 'once', 'gathered'}
  setenv('KELVO_GRAM', gram{1});
  for c = 1:size(cases, 1)
    [name, y, X, params, options, expected] = cases{c, :};
    out = cell(1, 6);
    text = evalc('[out{1:6}] = kelvo(y, X, y, X, params, options);');
    check(['not_finite_' name '_' gram{1}], ...
          strcmp(text, expected) && all_empty_doubles(out), ...
          ['printed "' visible(text) '"']);
  end
end
unsetenv('KELVO_GRAM');

% kelvo_cv: the polynomial kernel overflows with gamma 1e300, on every
% fold; gamma 0.1 trains. The finite column is the grid's without it.
[y, X] = load_iris();
params = [1 1 0.5; 10 1 0.5];
lastwarn('');
[best, acc_grid] = kelvo_cv(y, X, params, '-k 1 -c 1', 'gamma', [0.1 1e300], ...
                            'verbose', false);
[message, id] = lastwarn();
[~, finite_grid] = kelvo_cv(y, X, params, '-k 1 -c 1', 'gamma', [0.1 2], ...
                            'verbose', false);
check('cv_not_finite_point_is_nan', ...
      all(isnan(acc_grid(:, 2))) && isequal(acc_grid(:, 1), finite_grid(:, 1)), ...
      mat2str(acc_grid));
check('cv_not_finite_best_among_the_others', ...
      best.column == 1 && best.accuracy == max(finite_grid(:, 1)), ...
      sprintf('best column %d', best.column));
check('cv_not_finite_warning_names_the_points', ...
      strcmp(id, 'kelvo_cv:not_finite') && ...
      ~isempty(strfind(message, 'params row 1 with gamma 1e+300, row 2 with gamma 1e+300 stopped')), ...
      message);
failure = '';
try
  evalc('kelvo_cv(y, X, params, ''-k 1 -c 1'', ''gamma'', 1e300, ''verbose'', false);');
catch err
  failure = err.message;
end
check('cv_every_point_not_finite_is_an_error', ...
      ~isempty(strfind(failure, 'kelvo_cv: every grid point has a training that stopped')), ...
      failure);

% kelvo_cv_merge joins shares with such trainings into the same outputs,
% with the same warning.
folder = tempname();
mkdir(folder);
files = {fullfile(folder, 'a.mat'), fullfile(folder, 'b.mat')};
for i = 1:2
  kelvo_cv(y, X, params, '-k 1 -c 1', 'gamma', [0.1 1e300], 'verbose', false, ...
           'shard', [i 2], 'save', files{i});
end
lastwarn('');
[merged_best, merged_grid] = kelvo_cv_merge(files);
[~, merged_id] = lastwarn();
check('cv_merge_not_finite_as_one_run', ...
      isequaln(merged_grid, acc_grid) && isequal(merged_best, best) && ...
      strcmp(merged_id, 'kelvo_cv:not_finite'), mat2str(merged_grid));
confirm_recursive_rmdir(false, 'local');
rmdir(folder, 's');
