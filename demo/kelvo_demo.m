function kelvo_demo()
% KELVO_DEMO  Train and test kelvo on the bundled iris data.
%   Every third flower is held out for testing, the others train; the same
%   split is trained once with the linear kernel and once with the RBF
%   kernel (gamma 1/num_features by default). kelvo prints its kernel banner
%   and accuracy line for each call; the demo ends with a one-line summary.
%   Needs the built module (make.m in Octave or MATLAB, or "make mex").
  root = fileparts(fileparts(mfilename('fullpath')));
  addpath(root);
  addpath(fullfile(root, 'data'));
  if exist('kelvo') ~= 3
    error('kelvo_demo: the kelvo module is not built; run make in %s first', root);
  end

  [labels, instances, class_names] = load_iris();
  is_test = mod((1:numel(labels))', 3) == 0;
  train_labels = labels(~is_test);
  train_instances = instances(:, ~is_test);
  test_labels = labels(is_test);
  test_instances = instances(:, is_test);
  fprintf('iris: %d training and %d test instances, %d features, classes %s\n', ...
          numel(train_labels), numel(test_labels), size(instances, 1), ...
          strjoin(class_names, ', '));

  parameters = [1, 1, 0.5];  % lambda, mu, theta
  fprintf('\nlinear kernel, [lambda, mu, theta] = [1, 1, 0.5]\n');
  [linear_acc, ~, ~, ~, ~, w] = kelvo(train_labels, train_instances, ...
      test_labels, test_instances, parameters, '-k 0');
  fprintf('weights: %d classes x %d features\n', size(w, 1), size(w, 2));

  fprintf('\nRBF kernel, [lambda, mu, theta] = [1, 1, 0.5]\n');
  [rbf_acc, predicted] = kelvo(train_labels, train_instances, ...
      test_labels, test_instances, parameters, '-k 2');
  wrong = find(predicted ~= test_labels);
  fprintf('misclassified test instances: %s\n', mat2str(wrong'));

  fprintf('\nsummary: linear %.1f%%, RBF %.1f%% test accuracy on %d iris test instances\n', ...
          100 * linear_acc, 100 * rbf_acc, numel(test_labels));
end
