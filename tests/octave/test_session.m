% Several calls in one Octave session: quiet mode and the kernel settings
% belong to one call only, and the progress lines follow the option string.
1;  % a script, not a function file: the helpers below are local

function ok = close_to(a, b)
  ok = isequal(size(a), size(b)) && ...
       all(abs(a(:) - b(:)) <= 1e-9 * (1 + abs(b(:))));
end

function [text, out] = run_kelvo(args)
  out = cell(1, 6);
  text = evalc('[out{:}] = kelvo(args{:});');
end

function ok = is_progress(text, banner)
  % The banner followed by one accuracy line for the 4 test instances.
  ok = strncmp(text, banner, numel(banner)) && ...
       ~isempty(regexp(text(numel(banner) + 1:end), ...
                       '^Accuracy = [0-9.e+-]+% \([0-4]/4\)\n$', 'once'));
end

[y, X, yt, Xt, p] = small_problem();
data = {y, X, yt, Xt, p};
linear = "solve LINEAR kernel kelvo\n";

% Each row is a sequence of calls in this one session: the option string
% (or none) and the banner the call must print ('' for a silent call).
% All of them must succeed.
sequences = {
  'quiet_then_loud',      {'-q', ''; [], linear}
  'quiet_then_quiet',     {'-q', ''; '-k 1 -q', ''}
  'kernel_resets',        {'-k 2', "solve RBF kernel kelvo\n"; [], linear}
  'kernel_resets_on_empty', {'-k 3', "solve SIGMOID kernel kelvo\n"; '', linear}
  'quiet_each_kernel',    {'-q -k 1', ''; '-k 2 -q', ''; '-q -k 3', ''; '-q', ''}
  'value_taken_as_option', {'-k -q', linear}
  'rest_ignored',         {'-k 2 foo -d 5 -q', "solve RBF kernel kelvo\n"}
  'long_letter',          {'-kernel 3', "solve SIGMOID kernel kelvo\n"}
  'spaces_only',          {'   ', linear}
  'quiet_then_refused_then_loud', {'-q', ''; '-x 1', NaN; [], linear}
};

for k = 1:rows(sequences)
  [name, calls] = sequences{k, :};
  ok = true;
  why = '';
  try
    for c = 1:rows(calls)
      [options, banner] = calls{c, :};
      if isempty(options) && isnumeric(options)
        args = data;
      else
        args = [data, {options}];
      end
      [text, out] = run_kelvo(args);
      if isnumeric(banner)   % a refused call
        good = isempty(out{1}) && ~isempty(strfind(text, 'Usage:'));
      elseif isempty(banner)
        good = isempty(text) && isequal(size(out{1}), [1 1]);
      else
        good = is_progress(text, banner);
      end
      if ~good
        ok = false;
        why = sprintf('call %d (%s) printed "%s"', c, mat2str(options), ...
                      strrep(text, "\n", '\n'));
        break;
      end
    end
  catch err
    ok = false;
    why = ['raised: ' err.message];
  end
  check(name, ok, why);
end

% The settings of one call do not leak into the next: after an RBF call
% with gamma 5, a call with -k 2 alone uses 1/num_features again, also when
% an earlier call derived that default from another feature count.
try
  sq_test = full(sum(Xt .^ 2, 1))';
  sq_train = full(sum(X .^ 2, 1));
  rbf_gram = exp(-(sq_test + sq_train - 2 * full(Xt' * X)) / 7);
  Y = full(sparse(1:5, y, 1, 5, 3));
  run_kelvo([data, {'-k 2 -g 5 -q'}]);
  [~, out] = run_kelvo([data, {'-k 2 -q'}]);
  check('gamma_resets', close_to(out{3}, rbf_gram * (out{4} - Y .* out{5})));
  X3 = X(1:3, :);
  Xt3 = Xt(1:3, :);
  run_kelvo({y, X, yt, Xt, p, '-k 2 -q'});   % gamma 1/7 for this call
  [~, out] = run_kelvo({y, X3, yt, Xt3, p, '-k 2 -q'});
  gram3 = exp(-(full(sum(Xt3 .^ 2, 1))' + full(sum(X3 .^ 2, 1)) ...
                - 2 * full(Xt3' * X3)) / 3);
  check('default_gamma_per_call', ...
        close_to(out{3}, gram3 * (out{4} - Y .* out{5})));
  % A linear call after a non-linear one returns its weights again.
  run_kelvo([data, {'-k 1 -q'}]);
  [~, out] = run_kelvo([data, {'-q'}]);
  check('w_back_after_kernel_call', isequal(size(out{6}), [3 7]));
catch err
  check('settings_per_call', false, ['raised: ' err.message]);
end
