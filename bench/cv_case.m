% The cross-validation case in a fresh Octave process: loads the first n
% training images, runs one kelvo_cv call of the grid below with the
% kelvo_cv.m and modules of module_dir (made the current folder, so that
% they come first), and prints one line
%   cv-case: seconds=S acc=A
% seconds: wall time of the kelvo_cv call (tic/toc); acc: the best mean
% accuracy of the grid, a fraction.
function cv_case(module_dir, data_dir, n)
  [y, X] = load_fashion(data_dir, 'train', n);
  cd(module_dir);
  if exist('kelvo_cv') ~= 2
    error('cv_case: no kelvo_cv in %s', module_dir);
  end
  params = [1 .5 .2; 10 .5 .2; 100 .5 .2; 1000 .5 .2];
  gammas = [0.005 0.0127 0.03];
  tic;
  best = kelvo_cv(y, X, params, '-k 2', 'gamma', gammas, 'folds', 5, ...
                  'verbose', false);
  seconds = toc;
  printf('cv-case: seconds=%.6f acc=%.6f\n', seconds, best.accuracy);
end
