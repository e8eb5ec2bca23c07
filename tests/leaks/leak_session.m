% A small session of kelvo calls for the leak check (scripts/leak-check.sh):
% every kernel, quiet and not, each number of outputs, and every refusal
% path, a few times each. Prints "leak session done" when it got through.
[y, X, yt, Xt, p] = small_problem();
calls = 0;

for kernel = 0:3
  for opts = {sprintf('-k %d', kernel), sprintf('-k %d -q -g 0.5 -c 1 -d 2', kernel)}
    for nout = [0 1 6]
      out = cell(1, nout);
      if nout == 0
        evalc('kelvo(y, X, yt, Xt, p, opts{1});');
      else
        evalc('[out{1:nout}] = kelvo(y, X, yt, Xt, p, opts{1});');
      end
      calls = calls + 1;
    end
  end
end

% Five inputs, empty sets and spare sparse capacity.
[acc, pre] = kelvo(y, X, yt, Xt, p); calls = calls + 1;
evalc('[acc, pre, v, a, b, w] = kelvo(zeros(0, 1), sparse(7, 0), yt, Xt, p, ''-k 2'');');
evalc('[acc, pre, v, a, b, w] = kelvo(y, X, zeros(0, 1), sparse(7, 0), p, ''-k 0'');');
Xs = spalloc(7, 5, 60); Xs(:, :) = X;
evalc('[acc, pre, v, a, b, w] = kelvo(y, Xs, yt, Xt, p, ''-k 1'');');
calls = calls + 3;

% The refusals: usage, types, options, storage and every load check.
refusals = {
  {y, X, yt, Xt}
  {y, logical(X), yt, Xt, p}
  {y, X, yt, Xt, p, '-x 1'}
  {y, X, yt, Xt, p, '-k 7'}
  {y, X, yt, Xt, p, ['-k'; '-q']}
  {y, full(X), yt, Xt, p}
  {y, X, yt, Xt, [1 1]}
  {y, X, yt, Xt, [0 1 0.5]}
  {y, X, yt, Xt, [1 1 1]}
  {sparse(y), X, yt, Xt, p}
  {y(1:4), X, yt, Xt, p}
  {y, X, yt(1:3), Xt, p}
  {[y(1:4); 0], X, yt, Xt, p}
  {y, X * Inf, yt, Xt, p}
  {[y(1:4); 2^40], X, yt, Xt, p}
};
for k = 1:numel(refusals)
  args = refusals{k};
  evalc('[a1, a2, a3, a4, a5, a6] = kelvo(args{:});');
  calls = calls + 1;
end
printf('leak session done: %d calls\n', calls);
