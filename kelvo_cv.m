function [best, acc_grid, result] = kelvo_cv(label, instance, params, varargin)
% KELVO_CV  Choose kelvo's parameters by stratified k-fold cross-validation.
%
%   [best, acc_grid, result] = kelvo_cv(label, instance, params)
%   [...] = kelvo_cv(label, instance, params, 'kelvo_options')
%   [...] = kelvo_cv(..., 'folds', 5, 'gamma', [0.1 1 10], 'seed', 1, ...
%                    'plot', 'cv.png', 'verbose', true)
%   [~, ~, result] = kelvo_cv(..., 'shard', [i n], 'save', file)
%
%   Splits the instances into k folds, each class spread over the folds as
%   evenly as it goes, and for every grid point trains kelvo on k-1 folds
%   and tests it on the remaining one, k times. A grid point is one row of
%   params with one value of gamma; its accuracy is the mean of its k fold
%   accuracies. Every grid point uses the same folds.
%
%   The trainings of all grid points and folds run side by side on every
%   core (KELVO_NUM_THREADS sets how many), each on one thread; for each
%   gamma the kernel values of every pair of instances are computed once.
%
%   Inputs
%     label      vector of m finite labels, any numbers (+1/-1, 0..9, ...):
%                kelvo_cv numbers them with kelvo_classes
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
%     'shard'    [i n]: run only the i-th of n shares of the (grid point,
%                fold) trainings, for a grid spread over several machines
%                or jobs; needs 'save'. best and acc_grid are then [], and
%                result.fold_acc holds NaN where another share trains.
%                kelvo_cv_merge joins the saved shares into the outputs of
%                one run of the whole grid, bit for bit.
%     'save'     file name: save the trainings' accuracies there (a MAT
%                file, written under a temporary name and then renamed,
%                so that a killed job leaves no half-written file); without
%                'shard' the whole grid, as share [1 1]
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
%                point on every fold), params, gamma, options, seed,
%                classes (the labels of the classes 1..K, ascending),
%                shard ([i n]) and seconds (the time taken)
%
%   The folds come from kelvo_cv's own random number generator, seeded by
%   'seed': the same seed gives the same folds in Octave and MATLAB, and
%   the state of rand, randn and rng is left untouched. Each training
%   visits its instances in an order drawn from a random stream of its
%   own, seeded from 'seed', the grid point and the fold: the same call
%   gives the same table, bit for bit, on every run and for any number of
%   threads. (The C library's rand() sequence, which kelvo draws from, is
%   left untouched too.)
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
%   A grid in four shares, e.g. four jobs of a cluster, then merged:
%     for i = 1:4
%       kelvo_cv(y, X, params, '-k 2', 'gamma', [0.01 0.1 1 10], ...
%                'shard', [i 4], 'save', sprintf('cv_%d.mat', i));
%     end
%     [best, acc_grid] = kelvo_cv_merge({'cv_1.mat', 'cv_2.mat', ...
%                                        'cv_3.mat', 'cv_4.mat'});
%
%   See also kelvo, kelvo_predict, kelvo_cv_merge, kelvo_classes.
  if nargin < 3
    error('kelvo_cv: needs at least label, instance and params (see help kelvo_cv)');
  end
  [options, settings] = read_arguments(varargin);
  check_data(label, instance, settings.folds);
  check_params(params);
  gammas = settings.gamma(:)';
  check_gamma(gammas, options);

  started = tic;
  [class, names] = kelvo_classes(label);
  folds = stratified_folds(class, settings.folds, settings.seed);
  [fold_acc, trained, fingerprint] = run_grid(class, instance, params, ...
      options, gammas, folds, settings);
  result = struct('folds', folds, 'fold_acc', fold_acc, 'params', params, ...
                  'gamma', gammas, 'options', options, 'seed', settings.seed, ...
                  'classes', names, 'shard', settings.shard, ...
                  'seconds', toc(started));
  if ~isempty(settings.save)
    save_shard(settings.save, result, trained, fingerprint, settings.verbose);
  end
  if ~isequal(settings.shard, [1 1])
    result.fold_acc(~trained) = NaN;
    best = [];
    acc_grid = [];
    return;
  end
  acc_grid = mean(fold_acc, 3);
  best = kelvo_cv_best(acc_grid, params, gammas, options);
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
                    'verbose', true, 'shard', [1 1], 'save', '');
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
      case 'shard'
        if ~(isnumeric(value) && isreal(value) && numel(value) == 2 && ...
             all(isfinite(value)) && all(value == fix(value)) && ...
             value(1) >= 1 && value(1) <= value(2) && value(2) < 2^31)
          error('kelvo_cv: ''shard'' must be [i n], integers with 1 <= i <= n');
        end
        settings.shard = double(value(:)');
      case 'save'
        if ~(ischar(value) && size(value, 1) == 1 && ~isempty(value))
          error('kelvo_cv: ''save'' must be a file name');
        end
        settings.save = value;
      otherwise
        error('kelvo_cv: unknown option ''%s''', name);
    end
  end
  if ~isequal(settings.shard, [1 1]) && isempty(settings.save)
    error('kelvo_cv: ''shard'' needs ''save'', the file to keep the share in');
  end
  if ~isequal(settings.shard, [1 1]) && ~isequal(settings.plot, false)
    error('kelvo_cv: a share alone has no table to plot; plot after kelvo_cv_merge');
  end
end

function check_data(label, instance, folds)
  if ~((isnumeric(label) || islogical(label)) && isreal(label) && ...
       isvector(label) && all(isfinite(label(:))))
    error('kelvo_cv: label must be a vector of finite real labels');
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

% Every row a setting kelvo accepts.
function check_params(params)
  if ~(isnumeric(params) && isreal(params) && ismatrix(params) && ...
       size(params, 2) == 3 && size(params, 1) >= 1)
    error('kelvo_cv: params must be an n x 3 matrix of [lambda, mu, theta] rows');
  end
  params = double(params);
  for row = 1:size(params, 1)
    lambda = params(row, 1);
    mu = params(row, 2);
    theta = params(row, 3);
    if ~(isfinite(lambda) && lambda > 0)
      error('kelvo_cv: row %d of params: lambda must be a finite number above 0', row);
    elseif ~(isfinite(mu) && mu > 0)
      error('kelvo_cv: row %d of params: mu must be a finite number above 0', row);
    elseif ~(isfinite(theta) && theta ~= 1)
      error('kelvo_cv: row %d of params: theta must be a finite number other than 1', row);
    end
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

% Every training of the share, by kelvo_cv_grid: fold_acc (n x g x k) and
% trained (true where this share trained the point on the fold).
function [fold_acc, trained, fingerprint] = run_grid(class, instance, params, ...
                                                     options, gammas, folds, settings)
  rows = size(params, 1);
  columns = max(numel(gammas), 1);
  k = settings.folds;
  [flat, flat_trained, fingerprint] = kelvo_cv_grid(class, instance, ...
      double(params), options, gammas, folds, settings.seed, settings.shard, ...
      double(settings.verbose));
  if isempty(flat)
    error('kelvo_cv: the grid was refused or stopped (the reason is above)');
  end
  flush_output();
  fold_acc = reshape(flat, rows, columns, k);
  trained = reshape(flat_trained, rows, columns, k) == 1;
end

% The share's record, saved under a temporary name in the same folder and
% then renamed over file.
function save_shard(file, result, trained, fingerprint, verbose)
  kelvo_cv_shard = struct('format', 'kelvo_cv shard 1', ...
      'fingerprint', sprintf('%08x%08x', fingerprint(1), fingerprint(2)), ...
      'shard', result.shard, 'fold_acc', result.fold_acc, ...
      'trained', trained, 'folds', result.folds, 'params', result.params, ...
      'gamma', result.gamma, 'options', result.options, ...
      'seed', result.seed, 'classes', result.classes, ...
      'seconds', result.seconds);
  [folder, base, extension] = fileparts(file);
  if isempty(folder)
    folder = '.';
  end
  partial = fullfile(folder, sprintf('.%s%s.%d.part', base, extension, ...
                                     round(mod(now() * 864e5, 1e9))));
  save('-v7', partial, 'kelvo_cv_shard');
  [moved, message] = movefile(partial, file, 'f');
  if ~moved
    delete(partial);
    error('kelvo_cv: could not write %s: %s', file, message);
  end
  if verbose
    fprintf('kelvo_cv: share %d of %d (%d trainings) saved to %s\n', ...
            result.shard(1), result.shard(2), nnz(trained), file);
    flush_output();
  end
end

function flush_output()
  if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
  end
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
