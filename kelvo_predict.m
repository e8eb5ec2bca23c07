% KELVO_PREDICT  Apply a model that kelvo trained to new instances.
%
%   [pre, pre_value, acc] = kelvo_predict(training_label, ...
%       training_instance, alpha, beta, testing_label, testing_instance, ...
%       'kelvo_options')
%   [pre, pre_value, acc] = kelvo_predict(w, testing_label, ...
%       testing_instance, '-q')
%
%   Scores every test instance for every class with the model of an
%   earlier kelvo call and picks its class by kelvo's own rule. On the test
%   set of that kelvo call, pre and pre_value are exactly (bit for bit)
%   kelvo's pre and pre_value, for the non-linear kernels from alpha and
%   beta, and for the linear kernel from w. kelvo_predict itself is the
%   compiled module kelvo_predict.mex (built with kelvo by make.m or
%   "make mex"); this file only carries its help text.
%
%   Inputs
%     training_label     m x 1 double column: the training labels of the
%                        kelvo call, class numbers 1..K
%     training_instance  d x m sparse double matrix: its training instances
%     alpha              m x K double matrix: the alpha kelvo returned; its
%                        column count is the number of classes K
%     beta               m x 1 double column: the beta kelvo returned
%     w                  K x d double matrix: the w kelvo returned for the
%                        linear kernel
%     testing_label      m_test x 1 double column; only compared with the
%                        predictions, to count the accuracy (any values do)
%     testing_instance   d x m_test sparse double matrix, one column per
%                        instance, over the training set's features
%                        (features above d have no weight and are ignored,
%                        as kelvo ignores them)
%     kelvo_options      optional: the kernel options of the kelvo call
%                        (-k, -d, -g, -c, see help kelvo) and -q for quiet
%                        mode; with w only -q (w is a linear model)
%
%   Outputs
%     pre        m_test x 1 predicted labels
%     pre_value  m_test x K decision values, as kelvo's pre_value
%     acc        the fraction (0 to 1) of test instances whose predicted
%                label equals their test label, as kelvo's acc
%
%   Give the same options as the kelvo call: the RBF kernel's default gamma
%   is 1/d for the d rows of training_instance, as in kelvo.
%
%   The linear kernel, w or alpha and beta: kelvo accumulates w while it
%   trains, and kelvo_predict(w, ...) scores with that very w. The longer
%   form with -k 0 (or no -k) sums the weights afresh from alpha, beta and
%   the training set; they equal kelvo's w up to rounding, so pre_value may
%   differ from kelvo's in the last bits (and pre, rarely, where two class
%   scores nearly tie).
%
%   Without -q a call prints the accuracy line, for example
%   "Accuracy = 98% (49/50)". An input that does not fit prints one
%   "Error: ..." line naming it, and every output is then an empty matrix;
%   the wrong number of inputs prints the usage text.
%
%   Example (the iris data bundled in data/):
%     addpath('data');
%     [y, X] = load_iris();
%     test = mod((1:numel(y))', 3) == 0;
%     [~, ~, ~, alpha, beta] = kelvo(y(~test), X(:, ~test), y(test), ...
%                                    X(:, test), [1, 1, 0.5], '-k 2 -q');
%     pre = kelvo_predict(y(~test), X(:, ~test), alpha, beta, ...
%                         y(test), X(:, test), '-k 2');
%     [~, ~, ~, ~, ~, w] = kelvo(y(~test), X(:, ~test), y(test), ...
%                                X(:, test), [1, 1, 0.5], '-q');
%     [pre, pre_value, acc] = kelvo_predict(w, y(test), X(:, test));
%
%   See also kelvo.
