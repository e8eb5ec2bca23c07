% What a user sees on the console after a refused call: the usage text, the
% input error lines and the option errors, each to the byte, and six empty
% double outputs every time.
1;  % a script, not a function file: the helpers below are local

function [text, out] = run_kelvo(nout, args)
  % Calls kelvo with the cell array args asking for nout outputs; returns
  % the console text and the outputs.
  out = cell(1, nout);
  if nout == 0
    text = evalc('kelvo(args{:});');
  else
    text = evalc('[out{1:nout}] = kelvo(args{:});');
  end
end

function ok = all_empty_doubles(out)
  ok = true;
  for k = 1:numel(out)
    ok = ok && isa(out{k}, 'double') && isequal(size(out{k}), [0 0]);
  end
end

function show = visible(text)
  % The text with its control characters spelled out, for FAIL lines.
  show = strrep(strrep(text, "\n", '\n'), "\t", '\t');
  if numel(show) > 300
    show = [show(1:300) '...'];
  end
end

usage = ["Usage: [acc, pre, pre_value, alpha, beta, w] = kelvo(training_label, training_instance, testing_label, testing_instance, [lambda, mu, theta], 'kelvo_options');\n" ...
         "input:\n" ...
         "training_label    : a m*1 column vector\n" ...
         "training_instance : a d*m sparse matrix, each column is an instance\n" ...
         "testing_label     : a m_test*1 column vector\n" ...
         "testing_instance  : a d*m_test sparse matrix, each column is an instance\n" ...
         "lambda, mu, theta : parameters\n" ...
         "kelvo_options:\n" ...
         "-k kernel_type: set type of kernel function (default 0)\n" ...
         "\t0 -- linear     : u'*v\n" ...
         "\t1 -- polynomial : (gamma*u'*v + coef0)^degree\n" ...
         "\t2 -- RBF        : exp(-gamma*|u-v|^2)\n" ...
         "\t3 -- sigmoid    : tanh(gamma*u'*v + coef0)\n" ...
         "-d degree : set degree in kernel function (default 3)\n" ...
         "-g gamma  : set gamma in kernel function (default 1/num_features)\n" ...
         "-c coef0  : set coef0 in kernel function (default 0)\n" ...
         "-q        : quiet mode (no outputs)\n" ...
         "output:\n" ...
         "accuracy  : testing accuracy\n" ...
         "pre       : predicted labels for testing instances\n" ...
         "pre_value : predicted values for testing instances\n" ...
         "alpha     : dual solution\n" ...
         "beta      : dual solution\n" ...
         "w         : orimal solution for linear kernel only\n"];
check('usage_text_has_24_lines', sum(usage == "\n") == 24, 'fixture broken');

% A 3-class problem, 7 features, 5 training and 4 test instances.
y = [1; 2; 3; 1; 2];
X = sparse([1 0 0 1 0; 0 1 0 0 1; 0 0 1 0 0; 0.5 0 0 0.5 0; ...
            0 0.5 0 0 0.5; 0 0 0.5 0 0; 0.1 0.1 0.1 0.1 0.1]);
yt = [1; 2; 3; 1];
Xt = X(:, 1:4);
p = [1 1 0.5];
X_inf = X;
X_inf(1, 1) = Inf;

not_double = "Error: label vector and instance matrix must be double\n";
not_sparse = "Error: instance matrix must be sparse\n";
train_mismatch = ...
    "Length of training label vector does not match # of training instances\n";
test_mismatch = ...
    "Length of testing label vector does not match # of testing instances\n";
bad_parameters = ["Error: [lambda, mu, theta] must be a full double array " ...
                  "with at least three elements\n"];
bad_labels = ...
    "Error: training labels must be finite class numbers of at least 1\n";
sparse_labels = ...
    "Error: label vector must be a full (not sparse) double column\n";

% name, inputs, expected console text
cases = {
  'no_inputs',            {},                                 usage
  'four_inputs',          {y, X, yt, Xt},                     usage
  'seven_inputs',         {y, X, yt, Xt, p, '', 1},           usage
  'logical_labels',       {logical(y), X, yt, Xt, p},         not_double
  'single_test_labels',   {y, X, single(yt), Xt, p},          not_double
  'single_test_matrix',   {y, X, yt, single(full(Xt)), p},    not_double
  'sparse_logical_train', {y, X ~= 0, yt, Xt, p},             not_double
  % the type check comes before the option string is read
  'logical_before_option', {y, X ~= 0, yt, Xt, p, '-x 1'},    not_double
  'unknown_option',       {y, X, yt, Xt, p, '-x 1'},          ["unknown option\n" usage]
  'unknown_after_quiet',  {y, X, yt, Xt, p, '-q -x 1'},       ["unknown option\n" usage]
  'unknown_option_last',  {y, X, yt, Xt, p, '-k 1 -x'},       usage
  'option_without_value', {y, X, yt, Xt, p, '-k'},            usage
  'numeric_options',      {y, X, yt, Xt, p, 3},               usage
  'cell_options',         {y, X, yt, Xt, p, {'-q'}},          usage
  'two_row_options',      {y, X, yt, Xt, p, ['-q'; '-q']},    usage
  'full_train_matrix',    {y, full(X), yt, Xt, p},            not_sparse
  'full_test_matrix',     {y, X, yt, full(Xt), p},            not_sparse
  'full_matrix_quiet',    {y, full(X), yt, Xt, p, '-q'},      not_sparse
  'train_length',         {y(1:4), X, yt, Xt, p},             train_mismatch
  'test_length',          {y, X, yt(1:3), Xt, p},             test_mismatch
  'test_length_quiet',    {y, X, yt, Xt(:, 1:3), p, '-q'},    test_mismatch
  'two_parameters',       {y, X, yt, Xt, [1 1]},              bad_parameters
  'text_parameters',      {y, X, yt, Xt, 'abc'},              bad_parameters
  'nan_lambda',           {y, X, yt, Xt, [NaN 1 0.5]},        "Error: lambda must be a finite number above 0\n"
  'zero_mu',              {y, X, yt, Xt, [1 0 0.5]},          "Error: mu must be a finite number above 0\n"
  'theta_one',            {y, X, yt, Xt, [1 1 1]},            "Error: theta must be a finite number other than 1\n"
  'sparse_labels',        {sparse(y), X, yt, Xt, p},          sparse_labels
  'label_zero',           {[0; y(2:end)], X, yt, Xt, p},      bad_labels
  'label_nan',            {[y(1:4); NaN], X, yt, Xt, p},      bad_labels
  'infinite_feature',     {y, X_inf, yt, Xt, p},            "Error: training instance values must be finite\n"
};

for k = 1:rows(cases)
  [name, args, expected] = cases{k, :};
  try
    [text, out] = run_kelvo(6, args);
    check([name '_text'], strcmp(text, expected), ...
          sprintf('printed "%s"', visible(text)));
    check([name '_empty_outputs'], all_empty_doubles(out), ...
          'an output is not a 0x0 double');
  catch err
    check(name, false, ['raised: ' err.message]);
  end
end

% A refused call that asks for fewer outputs fills only those.
try
  [text, out] = run_kelvo(1, {y, X, yt, Xt});
  check('usage_one_output', strcmp(text, usage) && all_empty_doubles(out), ...
        sprintf('printed "%s"', visible(text)));
  clear ans;
  text = evalc('kelvo(y, X, yt, full(Xt), p);');
  check('error_no_output', strcmp(text, not_sparse) && ...
        exist('ans', 'var') && isequal(size(ans), [0 0]), ...
        sprintf('printed "%s"', visible(text)));
catch err
  check('refusal_few_outputs', false, ['raised: ' err.message]);
end
