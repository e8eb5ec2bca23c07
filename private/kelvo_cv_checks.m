% Raises kelvo_cv's error for the first argument that is wrong: the data
% (label, instance and the fold count), the params rows, the gamma list.
function kelvo_cv_checks(label, instance, params, options, settings)
  check_data(label, instance, settings.folds);
  [kernel, sets_gamma] = check_params(params, options);
  check_gamma(settings.gamma(:)', kernel, sets_gamma);
end

function check_data(label, instance, folds)
  if ~((isnumeric(label) || islogical(label)) && isreal(label) && ...
       isvector(label) && all(isfinite(label(:))))
    error('kelvo_cv: label must be a vector of finite real labels');
  end
  if ~(isa(instance, 'double') && issparse(instance))
    error('kelvo_cv: instance must be a sparse double matrix, one column per instance');
  end
  if size(instance, 2) ~= numel(label)
    error('kelvo_cv: instance has %d columns but label has %d elements', ...
          size(instance, 2), numel(label));
  end
  if folds > numel(label)
    error('kelvo_cv: %d folds need at least %d instances, there are %d', ...
          folds, folds, numel(label));
  end
end

% Every row a setting kelvo accepts; the kernel number and whether the
% options give gamma (-g), as the module reads the option string.
function [kernel, sets_gamma] = check_params(params, options)
  if ~(isnumeric(params) && isreal(params) && ismatrix(params) && ...
       size(params, 2) == 3 && size(params, 1) >= 1)
    error('kelvo_cv: params must be an n x 3 matrix of [lambda, mu, theta] rows');
  end
  [kernel, sets_gamma, why] = kelvo_cv_grid(double(params), options);
  if ~isempty(why)
    error('kelvo_cv: %s', why);
  end
end

function check_gamma(gammas, kernel, sets_gamma)
  if isempty(gammas)
    return;
  end
  if ~any(kernel == [1 2 3])
    error(['kelvo_cv: ''gamma'' needs the polynomial, RBF or sigmoid ' ...
           'kernel (-k 1, 2 or 3); the options ask for -k %d'], kernel);
  end
  if sets_gamma
    error('kelvo_cv: give gamma either in kelvo_options (-g) or as ''gamma'', not both');
  end
end
