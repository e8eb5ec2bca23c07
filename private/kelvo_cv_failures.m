% The grid points with a training that stopped on a value that is not
% finite (kelvo refuses such a training; its fold accuracy is NaN, and so
% is the point's mean): a warning that names them, the best setting being
% chosen among the others; an error when no point is left.
function kelvo_cv_failures(acc_grid, params, gammas, caller)
  failed = isnan(acc_grid);
  if ~any(failed(:))
    return;
  end
  if all(failed(:))
    error('%s: every grid point has a training that stopped on a value that is not finite; kelvo with one of its settings says why', ...
          caller);
  end
  % Grid order: rows of params outside, gamma inside.
  [columns, rows] = find(failed.');
  names = cell(1, numel(rows));
  for p = 1:numel(rows)
    names{p} = sprintf('row %d', rows(p));
    if ~isempty(gammas)
      names{p} = sprintf('row %d with gamma %s', rows(p), ...
                         exact_text(gammas(columns(p))));
    end
  end
  warning('kelvo_cv:not_finite', ...
          '%s: a training of params %s stopped on a value that is not finite (kelvo with that setting says why); the accuracy there is NaN and the best setting is chosen among the others', ...
          caller, strjoin(names, ', '));
end
