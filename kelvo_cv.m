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
%   core (KELVO_NUM_THREADS sets how many), each with its share of the
%   threads; for each gamma the kernel values of every pair of instances
%   are computed once, in one matrix of the whole data set that every
%   fold reads.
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
%   Bad arguments, and a setting that kelvo rejects, raise an error. A
%   training that stops on a value that is not finite (kelvo refuses it,
%   e.g. a sigmoid kernel that is not positive semi-definite) has the fold
%   accuracy NaN, and so has its grid point in acc_grid: a warning names
%   those points and best is chosen among the others (an error when no
%   point is left).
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
  [options, settings] = kelvo_cv_arguments(varargin);
  kelvo_cv_checks(label, instance, params, options, settings);
  gammas = settings.gamma(:)';

  started = tic;
  [class, names] = kelvo_classes(label);
  [fold_acc, trained, fingerprint, folds] = run_grid(class, instance, ...
      params, options, gammas, settings);
  result = struct('folds', folds, 'fold_acc', fold_acc, 'params', params, ...
                  'gamma', gammas, 'options', options, 'seed', settings.seed, ...
                  'classes', names, 'shard', settings.shard, ...
                  'seconds', toc(started));
  if ~isempty(settings.save)
    kelvo_cv_save(settings.save, result, trained, fingerprint, settings.verbose);
  end
  if ~isequal(settings.shard, [1 1])
    result.fold_acc(~trained) = NaN;
    best = [];
    acc_grid = [];
    return;
  end
  acc_grid = mean(fold_acc, 3);
  kelvo_cv_failures(acc_grid, params, gammas, 'kelvo_cv');
  best = kelvo_cv_best(acc_grid, params, gammas, options);
  if settings.verbose
    kelvo_cv_table(acc_grid, params, gammas, settings.folds, best);
  end
  if ~isequal(settings.plot, false)
    kelvo_cv_heat_map(acc_grid, params, gammas, options, settings.folds, ...
                      best, settings.plot);
  end
end

% Every training of the share, by kelvo_cv_grid, which draws the folds
% from their count and the seed: fold_acc (n x g x k), trained (true where
% this share trained the point on the fold) and the fold of every
% instance (m x 1).
function [fold_acc, trained, fingerprint, folds] = run_grid(class, instance, ...
                                                            params, options, ...
                                                            gammas, settings)
  rows = size(params, 1);
  columns = max(numel(gammas), 1);
  k = settings.folds;
  [flat, flat_trained, fingerprint, folds] = kelvo_cv_grid(class, instance, ...
      double(params), options, gammas, k, settings.seed, settings.shard, ...
      double(settings.verbose));
  if isempty(flat)
    error('kelvo_cv: the grid was refused or stopped (the reason is above)');
  end
  kelvo_cv_flush();
  fold_acc = reshape(flat, rows, columns, k);
  trained = reshape(flat_trained, rows, columns, k) == 1;
end
