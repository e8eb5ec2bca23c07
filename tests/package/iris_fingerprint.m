function [fingerprint, acc] = iris_fingerprint(y, X)
  % The MD5 of the bits of alpha, beta and pre_value of one RBF call on the
  % iris data, every third flower held out. kelvo draws its visiting order
  % from the C library's rand(), which it never reseeds and Octave's
  % start-up uses the same way every time: the first call of a fresh
  % process is the same in every process, so two builds that compile the
  % same bits give the same fingerprint.
  held_out = mod((1:numel(y))', 3) == 0;
  [acc, ~, pre_value, alpha, beta] = kelvo(y(~held_out), X(:, ~held_out), ...
      y(held_out), X(:, held_out), [1 1 0.5], '-k 2 -q');
  bits = num2hex([alpha(:); beta(:); pre_value(:)]);
  fingerprint = hash('md5', reshape(bits', 1, []));
end
