function package_checks(prefix, functions, modules, data_dir, reference, work)
  % Run after "pkg load kelvo" in a fresh Octave whose current folder is not
  % the repository: checks that every function of the package comes from
  % the package folders under prefix and has its help text, that kelvo's
  % first call in the process gives the same bits as the tree's own module
  % (reference, the fingerprint of that call; empty: not compared) and that
  % kelvo and kelvo_cv work on the iris data. Prints PASS/FAIL lines.
  for k = 1:numel(functions)
    name = functions{k};
    where = which(name);
    check(['installed_' name], strncmp(where, prefix, numel(prefix)), ...
          sprintf('%s is "%s", not under %s', name, where, prefix));
    if any(strcmp(name, modules))
      check(['compiled_' name], exist(name) == 3, ...
            sprintf('exist(''%s'') is %d, not 3 (a MEX function)', name, exist(name)));
    end
    text = get_help_text(name);
    check(['help_' name], ~isempty(strfind(text, upper(name))), ...
          sprintf('help %s does not name it: "%s"', name, text(1:min(end, 80))));
  end

  addpath(data_dir);
  [y, X] = load_iris();
  % This must stay the process's first kelvo call (see iris_fingerprint).
  [fingerprint, acc] = iris_fingerprint(y, X);
  check('kelvo_on_iris', acc > 0.8, sprintf('accuracy %g', acc));
  if ~isempty(reference)
    check('same_bits_as_tree_build', strcmp(fingerprint, reference), ...
          sprintf('package %s, tree %s', fingerprint, reference));
  end

  png = fullfile(work, 'cv.png');
  try
    [best, acc_grid] = kelvo_cv(y, X, [1 1 0.5; 10 1 0.5], '-k 2', ...
                                'gamma', [0.1 1], 'verbose', false, 'plot', png);
    check('kelvo_cv_on_iris', isequal(size(acc_grid), [2 2]) && ...
          best.accuracy == max(acc_grid(:)) && best.accuracy > 0.8 && ...
          exist(png, 'file') == 2, mat2str(acc_grid, 4));
  catch err
    check('kelvo_cv_on_iris', false, ['raised: ' err.message]);
  end
end
