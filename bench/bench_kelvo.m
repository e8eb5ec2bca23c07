% Times kelvo on a CSV written by make_data; prints "kernel seconds acc".
function bench_kelvo(path, m, repeats)
  data = dlmread(path);
  y = data(1:m, 1);  X = sparse(data(1:m, 2:end)');
  yt = data(m+1:end, 1);  Xt = sparse(data(m+1:end, 2:end)');
  d = size(X, 1);
  kernels = {'linear', '-k 0 -q'; 'rbf', sprintf('-k 2 -g %.17g -q', 1 / d)};
  for k = 1:rows(kernels)
    best = Inf;
    for r = 1:repeats
      tic; acc = kelvo(y, X, yt, Xt, [1, 1, 0.5], kernels{k, 2}); best = min(best, toc);
    end
    printf('%s %.6f %.4f\n', kernels{k, 1}, best, acc);
  end
end
