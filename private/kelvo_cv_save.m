% The share's record, saved under a temporary name in the same folder and
% then renamed over file.
function kelvo_cv_save(file, result, trained, fingerprint, verbose)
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
    kelvo_cv_flush();
  end
end
