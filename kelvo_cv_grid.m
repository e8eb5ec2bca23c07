% KELVO_CV_GRID  The trainings of a cross-validation grid (for kelvo_cv).
%
%   [fold_acc, trained, fingerprint, folds] = kelvo_cv_grid(label, ...
%       instance, params, options, gamma, folds, seed, shard, verbose)
%   why = kelvo_cv_grid(params)
%   [kernel, sets_gamma, why] = kelvo_cv_grid(params, options)
%
%   The second form checks every row of params against kelvo's rules:
%   why is '' when they hold, else the first broken rule as "row 2 of
%   params: mu must be a finite number above 0". The third reads the
%   option string as kelvo reads it too: kernel is the kernel number it
%   asks for (0, linear, without -k), sets_gamma 1 when it gives gamma
%   (-g) itself, else 0; why as in the second.
%
%   The engine behind kelvo_cv: call kelvo_cv, which checks the arguments,
%   makes the class numbers and prints the table. Given a fold count, the
%   engine draws the stratified folds from the labels and seed, the same
%   on every host (see help kelvo_cv). Every
%   (grid point, fold) training of share shard = [i n] runs side by side
%   on the workers (KELVO_NUM_THREADS of them, or every core), each with
%   its share of them and a random stream of its own, seeded from seed,
%   the grid point and the fold: the accuracies are the same bits for any
%   thread count and on every run. For each gamma the kernel values of
%   every pair of instances are computed once, in one matrix of the whole
%   data set that every fold reads.
%
%   Inputs
%     label      m x 1 class numbers from 1 (see kelvo_classes)
%     instance   d x m sparse double matrix, one column per instance
%     params     n x 3 [lambda, mu, theta] rows
%     options    kelvo's option string
%     gamma      1 x g gamma values for -k 1, 2 or 3, or [] for none
%     folds      the fold count k, from 2 up (the engine draws the folds),
%                or m x 1 fold of every instance, 1..k, every fold used
%     seed       non-negative integer
%     shard      [i n]: run only the i-th of n shares of the trainings
%     verbose    true: one progress line per finished grid point
%
%   Outputs
%     fold_acc     n x (g*k): point (row r, gamma c) on fold f at (r,
%                  (f-1)*g + c), 0 where not trained in this share
%     trained      n x (g*k): 1 where this share trained the point
%     fingerprint  1 x 2: the grid's fingerprint (data, kernel, grid,
%                  folds, seed, share count) as two 32-bit halves
%     folds        m x 1: the fold 1..k of every instance
%
%   On bad inputs it prints one line saying why and returns 0x0 outputs.
%   kelvo_cv_grid itself is the compiled module kelvo_cv_grid.mex; this
%   file only carries its help text.
%
%   See also kelvo_cv, kelvo_cv_merge, kelvo_classes.
