% The heat map of the accuracies: rows of params down, gamma across, the
% best setting framed. target is true (a figure on the screen) or the name
% of the PNG file to write from an invisible figure.
function kelvo_cv_heat_map(acc_grid, params, gammas, options, k, best, target)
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
