% A cross-validation case in a fresh Octave process: loads the first n
% training images, runs one kelvo_cv call over the grid params x gammas
% with the given number of folds, with the kelvo_cv.m and modules of
% module_dir (made the current folder, so that they come first), and
% prints one line
%   cv-case: seconds=S acc=A rss_kb=R hwm_kb=H grow_kb=G
% seconds: wall time of the kelvo_cv call (tic/toc); acc: the best mean
% accuracy of the grid, a fraction; rss_kb: resident size just before the
% call; hwm_kb: peak resident size during it (reset right before the call
% through /proc/self/clear_refs); grow_kb = hwm_kb - rss_kb. Without
% params, gammas and folds: the cv5k grid.
function cv_case(module_dir, data_dir, n, params, gammas, folds)
  if nargin < 4
    params = [1 .5 .2; 10 .5 .2; 100 .5 .2; 1000 .5 .2];
    gammas = [0.005 0.0127 0.03];
    folds = 5;
  end
  [y, X] = load_fashion(data_dir, 'train', n);
  cd(module_dir);
  if exist('kelvo_cv') ~= 2
    error('cv_case: no kelvo_cv in %s', module_dir);
  end
  reset_peak();
  rss = status_kb('VmRSS');
  tic;
  best = kelvo_cv(y, X, params, '-k 2', 'gamma', gammas, 'folds', folds, ...
                  'verbose', false);
  seconds = toc;
  hwm = status_kb('VmHWM');
  printf('cv-case: seconds=%.6f acc=%.6f rss_kb=%d hwm_kb=%d grow_kb=%d\n', ...
         seconds, best.accuracy, rss, hwm, hwm - rss);
end
