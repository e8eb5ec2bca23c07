% kelvo_predict in Octave: a model from kelvo applied to kelvo's own test set
% gives kelvo's pre and pre_value bit for bit, for every kernel; on new data
% it scores by the model's formula; inputs that do not fit are named and
% give empty outputs without raising an error.
1;  % a script, not a function file: the helpers below are local

function ok = same_bits(a, b)
  ok = isequal(size(a), size(b)) && ...
       isequal(typecast(a(:), 'uint64'), typecast(b(:), 'uint64'));
end

function ok = close_to(a, b)
  ok = isequal(size(a), size(b)) && ...
       all(abs(a(:) - b(:)) <= 1e-9 * (1 + abs(b(:))));
end

function labels = pick_labels(scores)
  % A class wins only by beating 0 and every earlier class strictly.
  labels = zeros(rows(scores), 1);
  for j = 1:rows(scores)
    best = 0;
    for c = 1:columns(scores)
      if scores(j, c) > best
        best = scores(j, c);
        labels(j) = c;
      end
    end
  end
end

function out = run_call(name, args)
  out = cell(1, 3);
  [out{:}] = feval(name, args{:});
end

if exist('kelvo_predict') ~= 3
  check('module_found', false, 'kelvo_predict.mex is not on the path');
  return;
end

[y, X, yt, Xt, p] = small_problem();
Y = full(sparse(1:5, y, 1, 5, 3));   % one-hot training classes
% New instances, never seen by kelvo, with labels that are any doubles.
Xn = sparse([0.9 0 0 0.2 0 0; 0 0.8 0 0 1 0.3; 0 0 1.2 0 0 0.1; ...
             0.3 0 0 0.6 0 0; 0 0.5 0 0 0.4 0; 0 0 0.6 0 0 0.5; ...
             0.1 0.7 0.2 0.3 0.2 0.8]);
yn = [1; 2; 3; 1.5; 0; 3];

% The kernel matrices of the new instances against the training ones.
dots = full(Xn' * X);
sq_new = full(sum(Xn .^ 2, 1))';
sq_train = full(sum(X .^ 2, 1));
rbf = @(g) exp(-(sq_new + sq_train - 2 * dots) * g);

% name, option string, Gram matrix of the new instances (empty: linear)
kernels = {
  'linear',      '',                      []
  'poly',        '-k 1 -g 0.5 -c 1 -d 2', (0.5 * dots + 1) .^ 2
  'rbf_default', '-k 2',                  rbf(1 / 7)
  'rbf_gamma',   '-k 2 -g 0.3',           rbf(0.3)
  'sigmoid',     '-k 3 -g 0.2 -c 0.1',    tanh(0.2 * dots + 0.1)
};

for k = 1:rows(kernels)
  [name, options, new_gram] = kernels{k, :};
  linear = isempty(new_gram);
  try
    trained = evalc('[acc, pre, pre_value, alpha, beta, w] = kelvo(y, X, yt, Xt, p, options);');
    if linear
      model = {w};
    else
      model = {y, X, alpha, beta};
    end
    % kelvo's own test set, with the options of the training call.
    text = evalc('out = run_call(''kelvo_predict'', [model, {yt, Xt, options}]);');
    check([name '_pre_bits'], same_bits(out{1}, pre), mat2str([out{1} pre]));
    check([name '_pre_value_bits'], same_bits(out{2}, pre_value), ...
          mat2str(out{2} - pre_value));
    check([name '_acc'], isequal(out{3}, acc));
    accuracy_line = trained(index(trained, "\n") + 1:end);
    check([name '_accuracy_line'], strcmp(text, accuracy_line), ['printed: ' text]);
    if linear
      % From alpha and beta: the same scores up to rounding.
      text = evalc('from_alpha = run_call(''kelvo_predict'', {y, X, alpha, beta, yt, Xt, ''-q''});');
      check([name '_from_alpha_beta'], close_to(from_alpha{2}, pre_value) && ...
            isequal(from_alpha{1}, pre) && isempty(text));
    end

    % New instances, quiet.
    text = evalc('out = run_call(''kelvo_predict'', [model, {yn, Xn, [options '' -q'']}]);');
    if linear
      expected = full(Xn' * w');
    else
      expected = new_gram * (alpha - Y .* beta);
    end
    check([name '_new_pre_value'], close_to(out{2}, expected), ...
          'pre_value(j,c) is not sum_l k(t_j,x_l)(alpha(l,c)-[y_l=c]beta(l))');
    chosen = pick_labels(out{2});
    check([name '_new_pre'], all(chosen == 0 | chosen == out{1}) && ...
          all(out{1} >= 1 & out{1} <= 3), mat2str([out{1} chosen]));
    check([name '_new_acc'], out{3} == mean(fix(yn) == out{1}) && isempty(text));
    % Each instance is scored on its own: both sets at once give the same
    % bits as each set alone.
    both = run_call('kelvo_predict', [model, {[yt; yn], [Xt, Xn], [options ' -q']}]);
    check([name '_sets_together'], same_bits(both{1}, [pre; out{1}]) && ...
          same_bits(both{2}, [pre_value; out{2}]));
  catch err
    check(name, false, ['raised: ' err.message]);
  end
end

% Inputs that do not fit: one line naming the input, empty outputs, no error.
[acc, pre, pre_value, alpha, beta, w] = kelvo(y, X, yt, Xt, p, '-q -k 2');
refusals = {
  'alpha_transposed', {y, X, alpha', beta, yt, Xt, '-k 2'}, ...
      "Error: alpha has 3 rows; it must have 5, one per training label\n"
  'beta_as_row', {y, X, alpha, beta', yt, Xt, '-k 2'}, ...
      "Error: beta must be a full double column\n"
  'full_test_matrix', {y, X, alpha, beta, yt, full(Xt), '-k 2'}, ...
      "Error: testing_instance must be a sparse double matrix\n"
  'labels_short', {y, X, alpha, beta, yt(1:3), Xt, '-k 2 -q'}, ...
      "Error: testing_instance has 4 columns; it must have 3, one per testing label\n"
  'w_with_rbf', {zeros(3, 7), yt, Xt, '-k 2'}, ...
      "Error: w is a linear model: kelvo_predict(w, ...) takes no other kernel\n"
};
for k = 1:rows(refusals)
  [name, args, message] = refusals{k, :};
  try
    text = evalc('out = run_call(''kelvo_predict'', args);');
    check(['refused_' name], strcmp(text, message) && ...
          all(cellfun(@(a) isequal(size(a), [0 0]), out)), ['printed: ' text]);
  catch err
    check(['refused_' name], false, ['raised: ' err.message]);
  end
end

try
  text = evalc('kelvo_predict(y, X)');
  check('usage', strncmp(text, 'Usage: [pre, pre_value, acc] = kelvo_predict(', 45), ...
        ['printed: ' text]);
catch err
  check('usage', false, ['raised: ' err.message]);
end
