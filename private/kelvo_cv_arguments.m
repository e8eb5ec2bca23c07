% The option string (the optional fourth argument: a char row that is empty
% or starts with '-') and the name-value settings, with their defaults.
function [options, settings] = kelvo_cv_arguments(args)
  options = '';
  if ~isempty(args) && ischar(args{1}) && ...
     (isempty(args{1}) || strncmp(strtrim(args{1}), '-', 1))
    options = strtrim(args{1});
    args = args(2:end);
  end
  if size(options, 1) > 1
    error('kelvo_cv: kelvo_options must be one row of text');
  end
  settings = struct('folds', 5, 'gamma', [], 'seed', 1, 'plot', false, ...
                    'verbose', true, 'shard', [1 1], 'save', '');
  if mod(numel(args), 2) ~= 0
    error('kelvo_cv: options must come in name-value pairs');
  end
  for k = 1:2:numel(args)
    name = args{k};
    value = args{k + 1};
    if ~ischar(name)
      error('kelvo_cv: option names must be text');
    end
    switch lower(name)
      case 'folds'
        if ~(isnumeric(value) && isscalar(value) && isreal(value) && ...
             value == fix(value) && value >= 2)
          error('kelvo_cv: ''folds'' must be an integer of at least 2');
        end
        settings.folds = double(value);
      case 'gamma'
        if ~(isnumeric(value) && isreal(value) && isvector(value) && ...
             all(isfinite(value(:))) && all(value(:) > 0))
          error('kelvo_cv: ''gamma'' must be a vector of positive finite values');
        end
        settings.gamma = double(value);
      case 'seed'
        if ~(isnumeric(value) && isscalar(value) && isreal(value) && ...
             isfinite(value) && value >= 0 && value == fix(value))
          error('kelvo_cv: ''seed'' must be a non-negative integer');
        end
        settings.seed = double(value);
      case 'plot'
        if ischar(value) && size(value, 1) == 1 && ~isempty(value)
          settings.plot = value;
        elseif (islogical(value) || isnumeric(value)) && isscalar(value)
          settings.plot = logical(value);
        else
          error('kelvo_cv: ''plot'' must be true, false or a PNG file name');
        end
      case 'verbose'
        if ~((islogical(value) || isnumeric(value)) && isscalar(value))
          error('kelvo_cv: ''verbose'' must be true or false');
        end
        settings.verbose = logical(value);
      case 'shard'
        if ~(isnumeric(value) && isreal(value) && numel(value) == 2 && ...
             all(isfinite(value)) && all(value == fix(value)) && ...
             value(1) >= 1 && value(1) <= value(2) && value(2) < 2^31)
          error('kelvo_cv: ''shard'' must be [i n], integers with 1 <= i <= n');
        end
        settings.shard = double(value(:)');
      case 'save'
        if ~(ischar(value) && size(value, 1) == 1 && ~isempty(value))
          error('kelvo_cv: ''save'' must be a file name');
        end
        settings.save = value;
      otherwise
        error('kelvo_cv: unknown option ''%s''', name);
    end
  end
  if ~isequal(settings.shard, [1 1]) && isempty(settings.save)
    error('kelvo_cv: ''shard'' needs ''save'', the file to keep the share in');
  end
  if ~isequal(settings.shard, [1 1]) && ~isequal(settings.plot, false)
    error('kelvo_cv: a share alone has no table to plot; plot after kelvo_cv_merge');
  end
end
