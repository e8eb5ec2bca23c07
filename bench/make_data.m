% Writes a synthetic multi-class data set as CSV rows "label,f1,...,fd":
% K Gaussian clusters in d features, thinned to about half non-zeros.
function make_data(path, m, num_test, d, K, seed)
  randn('seed', seed); rand('seed', seed);
  centres = randn(d, K) * 0.8;
  labels = ceil(rand(m + num_test, 1) * K);
  X = centres(:, labels) + randn(d, m + num_test);
  X(abs(X) < 0.6) = 0;
  dlmwrite(path, [labels, X'], 'precision', '%.17g');
end
