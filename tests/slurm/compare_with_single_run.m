function compare_with_single_run(name, merged_file, single_file)
% Prints "PASS name" when the merge job's outputs (merged_file) are those of
% one kelvo_cv run of the whole grid (single_file): best and acc_grid equal,
% and every field of result but the time taken. Else "FAIL name: why".
  if exist(merged_file, 'file') ~= 2
    printf('FAIL %s: the merge job wrote no %s\n', name, merged_file);
    return;
  end
  merged = load(merged_file);
  single = load(single_file);
  why = {};
  if ~isequal(size(merged.acc_grid), size(single.acc_grid))
    why{end + 1} = sprintf('acc_grid is %s, not %s', mat2str(size(merged.acc_grid)), ...
                           mat2str(size(single.acc_grid)));
  elseif ~isequal(merged.acc_grid, single.acc_grid)
    why{end + 1} = sprintf('acc_grid differs (largest difference %g)', ...
                           max(abs(merged.acc_grid(:) - single.acc_grid(:))));
  end
  if ~isequal(merged.best, single.best)
    why{end + 1} = 'best differs';
  end
  fields = setdiff(fieldnames(single.result), {'seconds'});
  for k = 1:numel(fields)
    field = fields{k};
    if ~isfield(merged.result, field)
      why{end + 1} = sprintf('result.%s is missing', field);
    elseif ~isequal(merged.result.(field), single.result.(field))
      why{end + 1} = sprintf('result.%s differs', field);
    end
  end
  if isempty(why)
    printf('PASS %s\n', name);
  else
    printf('FAIL %s: %s\n', name, strjoin(why, '; '));
  end
end
