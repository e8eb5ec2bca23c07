function [best, acc_grid, result] = kelvo_cv(label, instance, params, varargin)
% KELVO_CV  Choose kelvo's parameters by stratified k-fold cross-validation.
%
%   [best, acc_grid, result] = kelvo_cv(label, instance, params)
%   [...] = kelvo_cv(label, instance, params, 'kelvo_options')
%   [...] = kelvo_cv(..., 'folds', 5, 'gamma', [0.1 1 10], 'seed', 1, ...
%                    'plot', 'cv.png', 'verbose', true)
%
%   Splits the instances into k folds, each class spread over the folds as
%   evenly as it goes, and for every grid point trains kelvo on k-1 folds
%   and tests it on the remaining one, k times. A grid point is one row of
%   params with one value of gamma; its accuracy is the mean of its k fold
%   accuracies. Every grid point uses the same folds.
%
%   Inputs
%     label      m x 1 double column of class numbers 1..K
%     instance   d x m sparse double matrix, one column per instance
%     params     n x 3 matrix, one [lambda, mu, theta] setting per row
%     kelvo_options  optional option string for kelvo ('-k 2', '-k 1 -d 2
%                -c 1', ...); kelvo_cv adds -q, and -g for each gamma
%
%   Name-value options
%     'folds'    number of folds k, an integer from 2 to m (default 5)
%     'gamma'    vector of gamma values to try, for the polynomial, RBF and
%                sigmoid kernels (-k 1, 2, 3) only; kelvo_options must then
%                hold no -g. Default: none, gamma as kelvo_options sets it
%     'seed'     non-negative integer that draws the folds (default 1)
%     'plot'     true: draw the accuracy over the grid as a heat map in a
%                figure; a file name: write the heat map to that PNG file
%                (from an invisible figure, so no display is needed);
%                false (default): no plot
%     'verbose'  true (default): print one progress line per grid point,
%                then the table of accuracies and the best setting;
%                false: print nothing
%
%   Outputs
%     best       struct of the setting with the highest mean accuracy (the
%                first one in grid order, rows of params outside, gamma
%                inside, when several share it):
%                  params    1 x 3 [lambda, mu, theta]
%                  gamma     its gamma value, [] without a gamma list
%                  options   the kelvo option string of that setting
%                            (kelvo_options with its -g), to train with
%                  accuracy  its mean accuracy, a fraction from 0 to 1
%                  row, column  its place in acc_grid
%     acc_grid   n x g matrix of mean accuracies (fractions from 0 to 1):
%                row i for params(i, :), column j for gamma(j); one column
%                without a gamma list
%     result     struct with the details: folds (m x 1, the fold of every
%                instance), fold_acc (n x g x k, the accuracy of every grid
%                point on every fold), params, gamma, options, seed and
%                seconds (the time taken)
%
%   The folds come from kelvo_cv's own random number generator, seeded by
%   'seed': the same seed gives the same folds in Octave and MATLAB, and
%   the state of rand, randn and rng is left untouched. kelvo itself visits
%   the training instances in an order drawn from the C library's random
%   sequence, which it never reseeds, so repeated runs on the same folds
%   may give slightly different accuracies.
%
%   Bad arguments, and a setting that kelvo rejects, raise an error.
%
%   Example (the iris data bundled in data/):
%     addpath('data');
%     [y, X] = load_iris();
%     params = [0.1 1 0.5; 1 1 0.5; 10 1 0.5];
%     [best, acc_grid] = kelvo_cv(y, X, params, '-k 2', ...
%                                 'gamma', [0.01 0.1 1 10], 'plot', 'cv.png');
%     acc = kelvo(y, X, y, X, best.params, [best.options ' -q']);
%
%   See also kelvo, kelvo_predict.
  if nargin < 3
    error('kelvo_cv: needs at least label, instance and params (see help kelvo_cv)');
  end
  [options, settings] = read_arguments(varargin);
  check_data(label, instance, settings.folds);
  check_params(params);
  gammas = settings.gamma(:)';
  check_gamma(gammas, options);

  started = tic;
  folds = stratified_folds(label(:), settings.folds, settings.seed);
  [acc_grid, fold_acc] = run_grid(label(:), instance, params, options, gammas, ...
                                  folds, settings, started);
  best = best_setting(acc_grid, params, gammas, options);

  result = struct('folds', folds, 'fold_acc', fold_acc, 'params', params, ...
                  'gamma', gammas, 'options', options, 'seed', settings.seed, ...
                  'seconds', toc(started));
  if settings.verbose
    print_table(acc_grid, params, gammas, settings.folds, best);
  end
  if ~isequal(settings.plot, false)
    draw_heat_map(acc_grid, params, gammas, options, settings.folds, best, ...
                  settings.plot);
  end
end

% The option string (the optional fourth argument: a char row that is empty
% or starts with '-') and the name-value settings, with their defaults.
function [options, settings] = read_arguments(args)
  options = '';
  if ~isempty(args) && ischar(args{1}) && ...
     (isempty(args{1}) || strncmp(strtrim(args{1}), '-', 1))
    options = strtrim(args{1});
    args = args(2:end);
  end
  if size(options, 1) > 1
    error('kelvo_cv: kelvo_options must be one row of text');
  end
  settings = struct('folds', 5, 'gamma', [], 'seed', 1, 'plot', false, ...
                    'verbose', true);
  if mod(numel(args), 2) ~= 0
    error('kelvo_cv: options must come in name-value pairs');
  end
  for k = 1:2:numel(args)
    name = args{k};
    value = args{k + 1};
    if ~ischar(name)
      error('kelvo_cv: option names must be text');
    end
    switch lower(name)
      case 'folds'
        if ~(isnumeric(value) && isscalar(value) && isreal(value) && ...
             value == fix(value) && value >= 2)
          error('kelvo_cv: ''folds'' must be an integer of at least 2');
        end
        settings.folds = double(value);
      case 'gamma'
        if ~(isnumeric(value) && isreal(value) && isvector(value) && ...
             all(isfinite(value(:))) && all(value(:) > 0))
          error('kelvo_cv: ''gamma'' must be a vector of positive finite values');
        end
        settings.gamma = double(value);
      case 'seed'
        if ~(isnumeric(value) && isscalar(value) && isreal(value) && ...
             isfinite(value) && value >= 0 && value == fix(value))
          error('kelvo_cv: ''seed'' must be a non-negative integer');
        end
        settings.seed = double(value);
      case 'plot'
        if ischar(value) && size(value, 1) == 1 && ~isempty(value)
          settings.plot = value;
        elseif (islogical(value) || isnumeric(value)) && isscalar(value)
          settings.plot = logical(value);
        else
          error('kelvo_cv: ''plot'' must be true, false or a PNG file name');
        end
      case 'verbose'
        if ~((islogical(value) || isnumeric(value)) && isscalar(value))
          error('kelvo_cv: ''verbose'' must be true or false');
        end
        settings.verbose = logical(value);
      otherwise
        error('kelvo_cv: unknown option ''%s''', name);
    end
  end
end

function check_data(label, instance, folds)
  if ~(isa(label, 'double') && isreal(label) && isvector(label) && ...
       all(isfinite(label(:))))
    error('kelvo_cv: label must be a real double vector of class numbers');
  end
  if ~(isa(instance, 'double') && issparse(instance))
    error('kelvo_cv: instance must be a sparse double matrix, one column per instance');
  end
  if size(instance, 2) ~= numel(label)
    error('kelvo_cv: instance has %d columns but label has %d elements', ...
          size(instance, 2), numel(label));
  end
  if folds > numel(label)
    error('kelvo_cv: %d folds need at least %d instances, there are %d', ...
          folds, folds, numel(label));
  end
end

function check_params(params)
  if ~(isnumeric(params) && isreal(params) && ismatrix(params) && ...
       size(params, 2) == 3 && size(params, 1) >= 1)
    error('kelvo_cv: params must be an n x 3 matrix of [lambda, mu, theta] rows');
  end
end

function check_gamma(gammas, options)
  if isempty(gammas)
    return;
  end
  kernel = kernel_type(options);
  if ~any(kernel == [1 2 3])
    error(['kelvo_cv: ''gamma'' needs the polynomial, RBF or sigmoid ' ...
           'kernel (-k 1, 2 or 3); the options ask for -k %d'], kernel);
  end
  if ~isempty(regexp(options, '(^|\s)-g', 'once'))
    error('kelvo_cv: give gamma either in kelvo_options (-g) or as ''gamma'', not both');
  end
end

% The kernel number of the last -k in the options; 0 (linear) without one.
function kernel = kernel_type(options)
  kernel = 0;
  tokens = regexp(options, '(?:^|\s)-k\s*(\S+)', 'tokens');
  if ~isempty(tokens)
    kernel = str2double(tokens{end}{1});
  end
end

% The fold (1..k) of every instance. Each class's instances, in an order
% shuffled by the local generator, are dealt out to the folds in turn, the
% deal continuing from one class to the next: every fold holds each class's
% count over k, rounded down or up, and the fold sizes differ by at most 1.
function folds = stratified_folds(label, k, seed)
  folds = zeros(numel(label), 1);
  classes = unique(label);
  state = first_state(seed);
  dealt = 0;
  for c = 1:numel(classes)
    members = find(label == classes(c));
    [order, state] = shuffle(numel(members), state);
    folds(members(order)) = mod(dealt + (0:numel(members) - 1)', k) + 1;
    dealt = dealt + numel(members);
  end
end

% The generator is the multiplicative congruential one of Park and Miller,
% x <- 16807 x mod (2^31 - 1): exact in doubles, the same on every host, and
% independent of rand's state. A few steps after seeding mix small seeds.
function state = first_state(seed)
  state = mod(seed, 2147483646) + 1;
  for k = 1:8
    state = mod(16807 * state, 2147483647);
  end
end

% A random permutation of 1..n (Fisher-Yates).
function [order, state] = shuffle(n, state)
  order = (1:n)';
  for i = n:-1:2
    state = mod(16807 * state, 2147483647);
    j = floor(state / 2147483647 * i) + 1;
    swap = order(i);
    order(i) = order(j);
    order(j) = swap;
  end
end

% The mean accuracy of every grid point, and its accuracy on every fold.
function [acc_grid, fold_acc] = run_grid(label, instance, params, options, ...
                                         gammas, folds, settings, started)
  column_count = max(numel(gammas), 1);
  k = settings.folds;
  fold_acc = zeros(size(params, 1), column_count, k);
  point_count = size(params, 1) * column_count;
  point = 0;
  for row = 1:size(params, 1)
    for column = 1:column_count
      point_options = setting_options(options, gammas, column);
      for fold = 1:k
        fold_acc(row, column, fold) = fold_accuracy(label, instance, ...
            folds == fold, params(row, :), point_options);
      end
      point = point + 1;
      if settings.verbose
        print_progress(point, point_count, params(row, :), gammas, column, ...
                       mean(fold_acc(row, column, :)), toc(started));
      end
    end
  end
  acc_grid = mean(fold_acc, 3);
end

% kelvo's option string for one column of the grid (without -q).
function text = setting_options(options, gammas, column)
  text = options;
  if ~isempty(gammas)
    text = strtrim([options ' -g ' exact_text(gammas(column))]);
  end
end

% The shortest decimal text that reads back as exactly this value.
function text = exact_text(value)
  text = sprintf('%.15g', value);
  if str2double(text) ~= value
    text = sprintf('%.17g', value);
  end
end

function acc = fold_accuracy(label, instance, is_test, setting, options)
  acc = kelvo(label(~is_test), instance(:, ~is_test), label(is_test), ...
              instance(:, is_test), setting, strtrim([options ' -q']));
  if isempty(acc)
    error(['kelvo_cv: kelvo rejected [lambda, mu, theta] = [%s] with ' ...
           'options ''%s'' (its message is above)'], ...
          strjoin(arrayfun(@exact_text, setting, 'UniformOutput', false), ', '), ...
          options);
  end
end

function print_progress(point, point_count, setting, gammas, column, acc, seconds)
  where = sprintf('[%s]', strjoin(arrayfun(@exact_text, setting, ...
                                           'UniformOutput', false), ', '));
  if ~isempty(gammas)
    where = sprintf('%s, gamma %s', where, exact_text(gammas(column)));
  end
  left = seconds / point * (point_count - point);
  fprintf('kelvo_cv: point %d of %d, %s: accuracy %.2f%%, %.1f s so far, about %.1f s left\n', ...
          point, point_count, where, 100 * acc, seconds, left);
  flush_output();
end

function flush_output()
  if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
  end
end

% The first grid point, in grid order, of the highest mean accuracy.
function best = best_setting(acc_grid, params, gammas, options)
  by_point = acc_grid.';
  [accuracy, point] = max(by_point(:));
  column_count = size(acc_grid, 2);
  row = floor((point - 1) / column_count) + 1;
  column = point - (row - 1) * column_count;
  gamma = [];
  if ~isempty(gammas)
    gamma = gammas(column);
  end
  best = struct('params', params(row, :), 'gamma', gamma, ...
                'options', setting_options(options, gammas, column), ...
                'accuracy', accuracy, 'row', row, 'column', column);
end

function print_table(acc_grid, params, gammas, k, best)
  fprintf('kelvo_cv: mean accuracy (%%) over %d folds\n', k);
  fprintf('%10s %10s %10s |', 'lambda', 'mu', 'theta');
  if isempty(gammas)
    fprintf(' %9s ', 'accuracy');
  else
    for column = 1:numel(gammas)
      fprintf(' %9s ', ['g=' exact_text(gammas(column))]);
    end
  end
  fprintf('\n');
  for row = 1:size(params, 1)
    fprintf('%10s %10s %10s |', exact_text(params(row, 1)), ...
            exact_text(params(row, 2)), exact_text(params(row, 3)));
    for column = 1:size(acc_grid, 2)
      mark = ' ';
      if row == best.row && column == best.column
        mark = '*';
      end
      fprintf(' %9.2f%s', 100 * acc_grid(row, column), mark);
    end
    fprintf('\n');
  end
  fprintf('kelvo_cv: best %.2f%% (*) at [lambda, mu, theta] = [%s], kelvo options ''%s''\n', ...
          100 * best.accuracy, ...
          strjoin(arrayfun(@exact_text, best.params, 'UniformOutput', false), ', '), ...
          best.options);
  flush_output();
end

% The heat map of the accuracies: rows of params down, gamma across, the
% best setting framed. target is true (a figure on the screen) or the name
% of the PNG file to write from an invisible figure.
function draw_heat_map(acc_grid, params, gammas, options, k, best, target)
  to_file = ischar(target);
  if exist('OCTAVE_VERSION', 'builtin')
    % octave-cli without a display has gnuplot alone, which warns about
    % itself on the first figure.
    warning('off', 'Octave:gnuplot-graphics', 'local');
  end
  if to_file
    figure_handle = figure('visible', 'off');
  else
    figure_handle = figure();
  end
  percent = 100 * acc_grid;
  imagesc(percent);
  low = min(percent(:));
  high = max(percent(:));
  if high - low < 1e-9
    low = low - 0.5;
    high = high + 0.5;
  end
  caxis([low, high]);
  bar_handle = colorbar();
  ylabel(bar_handle, 'mean accuracy (%)');
  label_cells(percent, low, high);
  hold on;
  rectangle('Position', [best.column - 0.45, best.row - 0.45, 0.9, 0.9], ...
            'EdgeColor', 'r', 'LineWidth', 3);
  hold off;

  row_names = cell(1, size(params, 1));
  for row = 1:size(params, 1)
    row_names{row} = strjoin(arrayfun(@exact_text, params(row, :), ...
                                      'UniformOutput', false), ', ');
  end
  if isempty(gammas)
    column_names = {'as in options'};
  else
    column_names = arrayfun(@exact_text, gammas, 'UniformOutput', false);
  end
  set(gca, 'XTick', 1:numel(column_names), 'XTickLabel', column_names, ...
           'YTick', 1:numel(row_names), 'YTickLabel', row_names);
  xlabel('gamma');
  ylabel('[lambda, mu, theta]');
  % Room on the left for the row names and the label beside them.
  position = get(gca, 'Position');
  set(gca, 'Position', [0.25, position(2), position(1) + position(3) - 0.25, ...
                        position(4)]);
  if isempty(options)
    options = '(default)';
  end
  title(sprintf('kelvo_cv: %d-fold mean accuracy, options %s; best %.2f%% (red)', ...
                k, options, 100 * best.accuracy), 'Interpreter', 'none');

  if to_file
    print(figure_handle, '-dpng', target);
    close(figure_handle);
    if exist(target, 'file') ~= 2
      error('kelvo_cv: could not write the heat map to %s', target);
    end
  end
end

% The value in each cell, while the cells are few enough to read them:
% white on the dark low end of the colour map, black on the bright end.
function label_cells(percent, low, high)
  if numel(percent) > 400
    return;
  end
  middle = (low + high) / 2;
  for row = 1:size(percent, 1)
    for column = 1:size(percent, 2)
      colour = [1 1 1];
      if percent(row, column) > middle
        colour = [0 0 0];
      end
      text(column, row, sprintf('%.1f', percent(row, column)), ...
           'HorizontalAlignment', 'center', 'Color', colour);
    end
  end
end
