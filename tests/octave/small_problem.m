function [y, X, yt, Xt, p] = small_problem()
  % A 3-class problem: 7 features, 5 training and 4 test instances, and
  % the parameters [lambda, mu, theta].
  y = [1; 2; 3; 1; 2];
  X = sparse([1 0 0 1 0; 0 1 0 0 1; 0 0 1 0 0; 0.5 0 0 0.5 0; ...
              0 0.5 0 0 0.5; 0 0 0.5 0 0; 0.1 0.2 0.3 0.4 0.5]);
  yt = [1; 2; 3; 2];
  Xt = sparse([1 0 0 0; 0 1 0 1; 0 0 1 0; 0.4 0 0 0; ...
               0 0.6 0 0.5; 0 0 0.7 0; 0.2 0.3 0.4 0.9]);
  p = [1 1 0.5];
end
