% The table of mean accuracies over the grid, the best one starred, and
% the line of the best setting.
function kelvo_cv_table(acc_grid, params, gammas, k, best)
  fprintf('kelvo_cv: mean accuracy (%%) over %d folds\n', k);
  fprintf('%10s %10s %10s |', 'lambda', 'mu', 'theta');
  if isempty(gammas)
    fprintf(' %9s ', 'accuracy');
  else
    for column = 1:numel(gammas)
      fprintf(' %9s ', ['g=' exact_text(gammas(column))]);
    end
  end
  fprintf('\n');
  for row = 1:size(params, 1)
    fprintf('%10s %10s %10s |', exact_text(params(row, 1)), ...
            exact_text(params(row, 2)), exact_text(params(row, 3)));
    for column = 1:size(acc_grid, 2)
      mark = ' ';
      if row == best.row && column == best.column
        mark = '*';
      end
      fprintf(' %9.2f%s', 100 * acc_grid(row, column), mark);
    end
    fprintf('\n');
  end
  fprintf('kelvo_cv: best %.2f%% (*) at [lambda, mu, theta] = [%s], kelvo options ''%s''\n', ...
          100 * best.accuracy, ...
          strjoin(arrayfun(@exact_text, best.params, 'UniformOutput', false), ', '), ...
          best.options);
  kelvo_cv_flush();
end
