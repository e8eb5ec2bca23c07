% Ten thousand calls in one session with small random inputs, valid and
% invalid mixed, asking for 0 to 6 outputs. No call may raise an error or
% bring Octave down, every output must be a real double, and the process's
% resident memory must stay flat between the end of a warm-up and the end.
1;  % a script, not a function file: the helpers below are local

function kb = resident_kb()
  status = fileread('/proc/self/status');
  kb = str2double(regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
end

function labels = random_labels(m, classes)
  labels = randi(classes, m, 1);
  switch randi(80)
    case 1, labels = labels';                        % a row
    case 2, labels = logical(labels);
    case 3, labels = single(labels);
    case 4, labels = sparse(labels);
    case 5, if m > 0, labels(randi(m)) = 0; end
    case 6, if m > 0, labels(randi(m)) = NaN; end
    case 7, labels = labels + 0.7;                   % truncated classes
    case 8, labels = [];
    case 9, labels = zeros(0, 1);
    case 10, labels = char(labels + 48);
    case 11, if m > 0, labels(randi(m)) = Inf; end
  end
end

function matrix = random_instances(d, n)
  matrix = sprand(d, n, rand());
  switch randi(80)
    case 1, matrix = full(matrix);
    case 2, matrix = matrix ~= 0;                    % sparse logical
    case 3, matrix = single(full(matrix));
    case 4, matrix = sparse(0, n);
    case 5, matrix = sparse(d, 0);
    case 6, matrix = sprand(d, max(n + randi(3) - 2, 0), 0.5); % wrong count
    case 7, if nnz(matrix) > 0, matrix(find(matrix, 1)) = Inf; end
    case 8, if nnz(matrix) > 0, matrix(find(matrix, 1)) = NaN; end
    case 9, matrix = [];
    case 10, matrix = sparse(d + 2, n);              % no stored values
    case 11, matrix = sprandn(d + randi(2), n, 0.6); % test rows beyond d
  end
end

function params = random_parameters()
  params = [rand() * 2 + 0.01, rand() * 2 + 0.01, rand() * 2 - 1];
  switch randi(40)
    case 1, params(randi(3)) = NaN;
    case 2, params = params(1:randi(3) - 1);
    case 3, params = sparse(params);
    case 4, params = 'abc';
    case 5, params = {1, 1, 0.5};
    case 6, params(3) = 1;
    case 7, params(randi(2)) = -params(randi(2));
    case 8, params = [params; params];               % 2x3, six elements
    case 9, params(randi(3)) = Inf;
  end
end

function text = random_options()
  if rand() < 0.6   % well formed: a kernel, some of its settings, mostly quiet
    text = sprintf('-k %d', randi(4) - 1);
    if rand() < 0.5, text = [text sprintf(' -d %d', randi(5) - 1)]; end
    if rand() < 0.5, text = [text sprintf(' -g %g', rand() * 2)]; end
    if rand() < 0.5, text = [text sprintf(' -c %g', rand() * 2 - 1)]; end
    if rand() < 0.9, text = [text ' -q']; end
    return;
  end
  words = {'-k', '-d', '-g', '-c', '-q', '-x', '-', '0', '1', '2', '3', ...
           '4', '-1', '0.5', 'abc', '1e3', '-kernel', '-q', '-q'};
  count = randi(7) - 1;
  text = strjoin(words(randi(numel(words), 1, count)), repmat(' ', 1, randi(2)));
  switch randi(25)
    case 1, text = 3;
    case 2, text = {'-q'};
    case 3, text = ['-q'; '-q'];
    case 4, text = repmat('-q ', 1, 1000);           % 3000 characters
    case 5, text = '';
    case 6, text = true;
  end
end

function [args, nout] = random_call()
  m = randi(8) - 1;
  d = randi(6) - 1;
  t = randi(6) - 1;
  classes = randi(4);
  params = random_parameters();
  args = {random_labels(m, classes), random_instances(d, m), ...
          random_labels(t, classes), random_instances(d, t), params};
  if randi(3) > 1
    args{end + 1} = random_options();
  end
  switch randi(40)
    case 1, args = args(1:randi(numel(args)) - 1);   % too few inputs
    case 2, args{end + 1} = 1;                       % too many
    case 3, args{randi(4)} = args{randi(4)};         % shuffled roles
  end
  nout = randi(7) - 1;
end

function problem = run_one(args, nout)
  % '' when the call behaved, otherwise what went wrong.
  problem = '';
  out = cell(1, nout);
  try
    if nout == 0
      shown = evalc('kelvo(args{:});');
      out = {ans};
    else
      shown = evalc('[out{1:nout}] = kelvo(args{:});');
    end
  catch err
    problem = ['raised: ' err.message];
    return;
  end
  for k = 1:numel(out)
    if ~isa(out{k}, 'double') || ~isreal(out{k}) || issparse(out{k})
      problem = sprintf('output %d is a %s', k, class(out{k}));
      return;
    end
  end
  % A refused call prints why and returns only empty matrices (a training
  % that stops on a value that is not finite prints its banner first); a
  % call that trained returns a 1x1 accuracy.
  refused = ~isempty(regexp(shown, '^(Usage|Error|Length|unknown option)', ...
                            'once', 'lineanchors'));
  if refused && ~all(cellfun(@(a) isequal(size(a), [0 0]), out))
    problem = ['refused with a non-empty output: ' strtok(shown, "\n")];
  elseif ~refused && ~isequal(size(out{1}), [1 1])
    problem = sprintf('no accuracy after printing "%s"', shown);
  end
end

rand('state', 20240601);
randn('state', 20240602);
calls = 10000;
warm_up = 1000;
started = tic;
failures = 0;
first_failure = '';
for call = 1:calls
  [args, nout] = random_call();
  problem = run_one(args, nout);
  if ~isempty(problem)
    failures = failures + 1;
    if isempty(first_failure)
      first_failure = sprintf('call %d: %s', call, problem);
    end
  end
  if call == warm_up
    rss_after_warm_up = resident_kb();
  end
end
rss_at_end = resident_kb();
seconds = toc(started);

check('soak_no_failure', failures == 0, ...
      sprintf('%d failed calls, first %s', failures, first_failure));
growth_mb = (rss_at_end - rss_after_warm_up) / 1024;
check('soak_memory_flat', growth_mb < 10, ...
      sprintf('resident size grew by %.1f MB', growth_mb));
printf('# soak: %d calls in %.1f s; VmRSS %d kB after %d calls, %d kB at the end\n', ...
       calls, seconds, rss_after_warm_up, warm_up, rss_at_end);

% The module still answers an ordinary call after all that.
y = [1; 2; 3; 1; 2];
X = sparse([1 0 0 1 0; 0 1 0 0 1; 0 0 1 0 0; 0.5 0 0 0.5 0; ...
            0 0.5 0 0 0.5; 0 0 0.5 0 0; 0.1 0.2 0.3 0.4 0.5]);
try
  text = evalc('[acc, pre] = kelvo(y, X, y, X, [1 1 0.5]);');
  check('soak_then_ordinary_call', strncmp(text, ...
        "solve LINEAR kernel kelvo\nAccuracy = ", 37) && ...
        isequal(size(pre), [5 1]), ['printed: ' text]);
catch err
  check('soak_then_ordinary_call', false, ['raised: ' err.message]);
end
