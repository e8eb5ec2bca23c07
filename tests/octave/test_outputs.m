% The six outputs of a successful call: their shapes, their layout (each
% element where the host expects it) and how they relate to each other, for
% every kernel; calls asking for fewer outputs; the accuracy line.
1;  % a script, not a function file: the helpers below are local

function ok = close_to(a, b)
  ok = isequal(size(a), size(b)) && ...
       all(abs(a(:) - b(:)) <= 1e-9 * (1 + abs(b(:))));
end

function labels = pick_labels(scores)
  % A class wins only by beating 0 and every earlier class strictly; a row
  % with no positive score keeps label 0 here.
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

% A 3-class problem, 7 features, 5 training and 4 test instances.
[y, X, yt, Xt, p] = small_problem();
Y = full(sparse(1:5, y, 1, 5, 3));   % one-hot training classes

% The kernel matrices the outputs must agree with.
gram.dot = full(Xt' * X);
sq_test = full(sum(Xt .^ 2, 1))';
sq_train = full(sum(X .^ 2, 1));
rbf = @(g) exp(-(sq_test + sq_train - 2 * gram.dot) * g);

% name, option string, banner, test Gram matrix (empty: linear)
kernels = {
  'linear',      '',                      "solve LINEAR kernel kelvo\n",  []
  'poly',        '-k 1 -g 0.5 -c 1 -d 2', "solve POLY kernel kelvo\n",    (0.5 * gram.dot + 1) .^ 2
  'rbf_default', '-k 2',                  "solve RBF kernel kelvo\n",     rbf(1 / 7)
  'rbf_gamma',   '-k 2 -g 0.3',           "solve RBF kernel kelvo\n",     rbf(0.3)
  'sigmoid',     '-k 3 -g 0.2 -c 0.1',    "solve SIGMOID kernel kelvo\n", tanh(0.2 * gram.dot + 0.1)
};

for k = 1:rows(kernels)
  [name, options, banner, test_gram] = kernels{k, :};
  try
    text = evalc('[acc, pre, pre_value, alpha, beta, w] = kelvo(y, X, yt, Xt, p, options);');
  catch err
    check(name, false, ['raised: ' err.message]);
    continue;
  end
  linear = isempty(test_gram);
  check([name '_shapes'], isequal(size(acc), [1 1]) && ...
        isequal(size(pre), [4 1]) && isequal(size(pre_value), [4 3]) && ...
        isequal(size(alpha), [5 3]) && isequal(size(beta), [5 1]) && ...
        isequal(size(w), linear * [3 7]), ...
        sprintf('w is %dx%d, pre_value %dx%d', size(w), size(pre_value)));
  check([name '_real_doubles'], ...
        all(cellfun(@(a) isa(a, 'double') && isreal(a) && ~issparse(a), ...
                    {acc, pre, pre_value, alpha, beta, w})));
  check([name '_trained'], any(alpha(:) ~= 0) && all(isfinite(alpha(:))), ...
        'alpha is all zero or not finite; the checks below would be idle');
  % Each instance's multipliers sum to zero over the classes.
  check([name '_alpha_rows_sum_to_zero'], ...
        all(abs(sum(alpha, 2)) <= 1e-9 * (1 + sum(abs(alpha), 2))));
  check([name '_beta_nonnegative'], all(beta >= 0));
  coefficients = alpha - Y .* beta;   % m x K
  if linear
    check([name '_w_from_multipliers'], close_to(w, coefficients' * X'), ...
          'w(c,:) is not sum_l (alpha(l,c) - [y_l=c] beta(l)) x_l''');
    check([name '_pre_value_from_w'], close_to(pre_value, full(Xt' * w')));
  else
    check([name '_pre_value_from_gram'], ...
          close_to(pre_value, test_gram * coefficients), ...
          'pre_value(j,c) is not sum_l k(t_j,x_l)(alpha(l,c)-[y_l=c]beta(l))');
  end
  chosen = pick_labels(pre_value);
  check([name '_pre_from_pre_value'], all(chosen == 0 | chosen == pre), ...
        sprintf('pre %s, pre_value %s', mat2str(pre'), mat2str(pre_value, 4)));
  correct = sum(fix(yt) == pre);
  check([name '_acc'], acc == correct / 4, sprintf('acc %g', acc));
  expected = [banner sprintf('Accuracy = %g%% (%d/4)\n', 100 * correct / 4, correct)];
  check([name '_console'], strcmp(text, expected), ['printed: ' text]);
end

% Fewer outputs than six: the first ones, with the same shapes.
try
  text = evalc('acc1 = kelvo(y, X, yt, Xt, p, ''-q'');');
  check('one_output', isequal(size(acc1), [1 1]) && acc1 >= 0 && acc1 <= 1 ...
        && isempty(text));
  text = evalc('[acc2, pre2] = kelvo(y, X, yt, Xt, p, ''-q -k 2'');');
  check('two_outputs', isequal(size(acc2), [1 1]) && isequal(size(pre2), [4 1]));
  clear ans;
  text = evalc('kelvo(y, X, yt, Xt, p, ''-q'');');
  check('no_output_sets_ans', exist('ans', 'var') && isequal(size(ans), [1 1]) ...
        && ans >= 0 && ans <= 1 && isempty(text));
catch err
  check('few_outputs', false, ['raised: ' err.message]);
end

% Degenerate but accepted sizes: no test instances (accuracy 0/0), no
% training instances, no features.
try
  text = evalc(['[acc, pre, pre_value, alpha, beta, w] = ' ...
                'kelvo(y, X, zeros(0, 1), sparse(7, 0), p, ''-q'');']);
  check('no_test_instances', isnan(acc) && isequal(size(pre), [0 1]) && ...
        isequal(size(pre_value), [0 3]) && isequal(size(alpha), [5 3]) && ...
        isequal(size(w), [3 7]));
  text = evalc(['[acc, pre, pre_value, alpha, beta, w] = ' ...
                'kelvo(zeros(0, 1), sparse(7, 0), yt, Xt, p, ''-q'');']);
  check('no_training_instances', acc == 0 && isequal(size(pre), [4 1]) && ...
        isequal(size(pre_value), [4 0]) && isequal(size(alpha), [0 0]) && ...
        isequal(size(beta), [0 1]) && isequal(size(w), [0 7]));
  text = evalc(['[acc, pre, pre_value, alpha, beta, w] = ' ...
                'kelvo(y, sparse(0, 5), yt, sparse(0, 4), p, ''-q -k 2'');']);
  check('no_features', isequal(size(pre_value), [4 3]) && ...
        isequal(size(alpha), [5 3]) && isequal(size(w), [0 0]));
catch err
  check('degenerate_sizes', false, ['raised: ' err.message]);
end
