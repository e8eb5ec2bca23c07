function [best, acc_grid, result] = kelvo_cv_merge(files)
% KELVO_CV_MERGE  Join the shares of a kelvo_cv grid saved by its jobs.
%
%   [best, acc_grid, result] = kelvo_cv_merge(files)
%
%   files is a cell array of the names of the files that
%   kelvo_cv(..., 'shard', [i n], 'save', file) wrote, one per share, in
%   any order. The outputs are those of one kelvo_cv run of the whole grid
%   (see help kelvo_cv), bit for bit, fold_acc included; result.seconds
%   is the sum of the shares' times and result.shard is [1 1].
%
%   Refused, with one line naming the file: a file that is not a kelvo_cv
%   share, a share of another grid or data set (another data set, kernel,
%   params, gamma list, folds, seed or share count) than the first file's,
%   and a share that another file holds already. When shares are missing,
%   the error lists them.
%
%   See also kelvo_cv.
  if ~(iscell(files) && ~isempty(files) && all(cellfun(@ischar, files(:))))
    error('kelvo_cv_merge: files must be a cell array of file names');
  end
  first = read_shard(files{1});
  share_count = first.shard(2);
  seen = zeros(1, share_count);
  fold_acc = zeros(size(first.fold_acc));
  seconds = 0;
  for f = 1:numel(files)
    shard = first;
    if f > 1
      shard = read_shard(files{f});
    end
    if ~strcmp(shard.fingerprint, first.fingerprint)
      error('kelvo_cv_merge: %s is a share of another grid or data set than %s', ...
            files{f}, files{1});
    end
    i = shard.shard(1);
    if seen(i) > 0
      error('kelvo_cv_merge: %s holds share %d of %d, which %s holds already', ...
            files{f}, i, share_count, files{seen(i)});
    end
    seen(i) = f;
    fold_acc(shard.trained) = shard.fold_acc(shard.trained);
    seconds = seconds + shard.seconds;
  end
  missing = find(seen == 0);
  if ~isempty(missing)
    list = strjoin(arrayfun(@num2str, missing, 'UniformOutput', false), ', ');
    if isscalar(missing)
      error('kelvo_cv_merge: share %s of %d is missing', list, share_count);
    end
    error('kelvo_cv_merge: shares %s of %d are missing', list, share_count);
  end
  acc_grid = mean(fold_acc, 3);
  kelvo_cv_failures(acc_grid, first.params, first.gamma, 'kelvo_cv_merge');
  best = kelvo_cv_best(acc_grid, first.params, first.gamma, first.options);
  result = struct('folds', first.folds, 'fold_acc', fold_acc, ...
                  'params', first.params, 'gamma', first.gamma, ...
                  'options', first.options, 'seed', first.seed, ...
                  'classes', first.classes, 'shard', [1 1], ...
                  'seconds', seconds);
end

% The record of one share, or an error naming the file.
function shard = read_shard(file)
  fields = {'format', 'fingerprint', 'shard', 'fold_acc', 'trained', ...
            'folds', 'params', 'gamma', 'options', 'seed', 'classes', ...
            'seconds'};
  try
    saved = load('-mat', file, 'kelvo_cv_shard');
    shard = saved.kelvo_cv_shard;
    ok = isstruct(shard) && isscalar(shard) && all(isfield(shard, fields)) && ...
         strcmp(shard.format, 'kelvo_cv shard 1') && ...
         isequal(size(shard.trained), size(shard.fold_acc)) && ...
         numel(shard.shard) == 2 && shard.shard(1) >= 1 && ...
         shard.shard(1) <= shard.shard(2) && shard.shard(1) == fix(shard.shard(1));
  catch
    ok = false;
  end
  if ~ok
    error('kelvo_cv_merge: %s is not a kelvo_cv share', file);
  end
  shard.trained = logical(shard.trained);
end
