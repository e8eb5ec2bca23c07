% KELVO  Train a multi-class kernel classifier and apply it to a test set.
%
%   [acc, pre, pre_value, alpha, beta, w] = kelvo(training_label, ...
%       training_instance, testing_label, testing_instance, ...
%       [lambda, mu, theta], 'kelvo_options')
%
%   One call trains on the labelled training set and predicts the test set.
%   kelvo itself is the compiled module kelvo.mex (build it with make.m or
%   "make mex"); this file only carries its help text.
%
%   Inputs
%     training_label     m x 1 double column of class numbers 1..K
%     training_instance  d x m sparse double matrix, one column per training
%                        instance (one row per feature)
%     testing_label      m_test x 1 double column; only compared with the
%                        predictions, to count the accuracy
%     testing_instance   d x m_test sparse double matrix, one column per test
%                        instance, over the same features as the training set
%     [lambda, mu, theta] the three model parameters: lambda > 0 and mu > 0
%                        weigh the quadratic terms of the training objective
%                        (on each instance's true-class multiplier by
%                        m*(1-theta)^2/(2*lambda), on its beta by
%                        m*(1-theta)^2/(2*lambda*mu)); theta, below 1,
%                        also raises the margin of the true class over the
%                        best wrong class to 1 + theta
%     kelvo_options      optional option string, see below
%
%   Outputs
%     acc        test accuracy, the fraction (0 to 1) of test instances whose
%                predicted label equals their test label
%     pre        m_test x 1 predicted labels
%     pre_value  m_test x K decision values: the score of every class for
%                every test instance; the prediction is the class of the
%                highest score
%     alpha      m x K dual solution, one multiplier per training instance
%                and class
%     beta       m x 1 dual solution, one further multiplier per training
%                instance
%     w          K x d primal solution for the linear kernel, row c is the
%                weight vector of class c (empty for the other kernels)
%
%   Options (kelvo_options)
%     -k kernel_type  kernel function (default 0):
%                       0 -- linear     : u'*v
%                       1 -- polynomial : (gamma*u'*v + coef0)^degree
%                       2 -- RBF        : exp(-gamma*|u-v|^2)
%                       3 -- sigmoid    : tanh(gamma*u'*v + coef0)
%     -d degree       degree of the polynomial kernel (default 3)
%     -g gamma        gamma of the kernel function (default 1/num_features for
%                     the RBF kernel; 0 for the polynomial and sigmoid kernels,
%                     so give -g with them)
%     -c coef0        coef0 of the polynomial and sigmoid kernels (default 0)
%     -q              quiet mode: no kernel banner and no accuracy line
%
%   Without -q a call prints the kernel in use and the accuracy line, for
%   example "Accuracy = 98% (49/50)". Usage and input errors are always
%   printed; after one every output is an empty matrix. Called with the
%   wrong number of inputs, kelvo prints its usage text. A training that
%   meets a value that is not finite stops there and ends the same way,
%   after a line naming the cause and the settings to change: a kernel
%   value that is not finite, kernel values too large for the block step,
%   or multipliers grown without bound (a sigmoid kernel, say, that is not
%   positive semi-definite on the data).
%
%   Training visits the instances in a random order drawn from the C
%   library's random sequence, which kelvo never reseeds: two identical
%   calls in one session may give slightly different results.
%
%   Example (the iris data bundled in data/):
%     addpath('data');
%     [y, X] = load_iris();
%     test = mod((1:numel(y))', 3) == 0;
%     acc = kelvo(y(~test), X(:, ~test), y(test), X(:, test), [1, 1, 0.5]);
%     [acc, pre] = kelvo(y(~test), X(:, ~test), y(test), X(:, test), ...
%                        [1, 1, 0.5], '-k 2 -g 0.25 -q');
%
%   See also load_iris, kelvo_demo.
