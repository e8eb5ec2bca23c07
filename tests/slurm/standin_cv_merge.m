function [best, acc_grid, result] = standin_cv_merge(files)
% STANDIN_CV_MERGE  Joins the files of standin_cv_shard: every share 1..n
% must be there once, each holding the whole grid's outputs; returns those
% of share 1 (they are all the same bits, each a fresh process's kelvo_cv).
  n = numel(files);
  for i = 1:n
    if exist(files{i}, 'file') ~= 2
      error('standin_cv_merge: share %d of %d is missing (%s)', i, n, files{i});
    end
    saved = load(files{i});
    if ~isequal(saved.shard, [i n])
      error('standin_cv_merge: %s holds share [%s], not [%d %d]', files{i}, ...
            num2str(saved.shard), i, n);
    end
    if i == 1
      first = saved;
    elseif ~isequal(saved.acc_grid, first.acc_grid)
      error('standin_cv_merge: %s holds another table than share 1', files{i});
    end
  end
  best = first.best;
  acc_grid = first.acc_grid;
  result = first.result;
end
