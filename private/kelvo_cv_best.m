% The first grid point, in grid order (rows of params outside, gamma
% inside), of the highest mean accuracy, as kelvo_cv and kelvo_cv_merge
% return it.
function best = kelvo_cv_best(acc_grid, params, gammas, options)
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

% kelvo's option string for one column of the grid (without -q).
function text = setting_options(options, gammas, column)
  text = options;
  if ~isempty(gammas)
    text = strtrim([options ' -g ' exact_text(gammas(column))]);
  end
end
