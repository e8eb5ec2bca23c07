function cases = cv_fixture_cases(root)
  % The kelvo_cv calls whose folds and fold_acc tables are kept in
  % tests/octave/cv_fixture.txt (written by make_cv_fixture, compared by
  % test_cv_fixture): iris with several params rows and gammas, 3 and 5
  % folds and two seeds; uneven classes whose labels are not 1..K, with
  % the linear and the polynomial kernel; and, folds alone (one training
  % row), more seeds and fold counts, small and large seeds among them.
  % Each case: name, label, instance, params and the further arguments of
  % kelvo_cv.
  addpath(fullfile(root, 'data'), '-end');
  [y, X] = load_iris();
  [uneven, uneven_X] = uneven_data();
  iris_params = [0.1 1 0.5; 1 1 0.5; 10 1 0.2];
  iris_gammas = [0.05 0.5 2];
  cases = struct('name', {}, 'label', {}, 'instance', {}, 'params', {}, ...
                 'args', {});
  for k = [3 5]
    for seed = [1 20261225]
      cases(end + 1) = one_case(sprintf('iris_rbf_k%d_seed%d', k, seed), ...
          y, X, iris_params, {'-k 2', 'gamma', iris_gammas, 'folds', k, ...
                              'seed', seed});
    end
  end
  cases(end + 1) = one_case('uneven_linear_k4_seed3', uneven, uneven_X, ...
      [1 1 0.5; 0.2 2 -1], {'folds', 4, 'seed', 3});
  cases(end + 1) = one_case('uneven_poly_k3_seed0', uneven, uneven_X, ...
      [1 1 0.5], {'-k 1 -d 2 -c 1', 'gamma', [0.5 1], 'folds', 3, 'seed', 0});
  % Folds alone: the table of one cheap row, many seeds and fold counts.
  for seed = [0 1 2 12345 2147483645 2147483646 2147483647 4294967296 ...
              1e12 + 7 2^53 - 1 2^53]
    for k = [2 7 31]
      cases(end + 1) = one_case(sprintf('folds_uneven_k%d_seed%.17g', k, seed), ...
          uneven, uneven_X, [1 1 0.5], {'folds', k, 'seed', seed});
    end
    cases(end + 1) = one_case(sprintf('folds_iris_k10_seed%.17g', seed), ...
        y, X, [1 1 0.5], {'folds', 10, 'seed', seed});
  end
end

function c = one_case(name, label, instance, params, args)
  c = struct('name', name, 'label', label, 'instance', instance, ...
             'params', params, 'args', {args});
end

% 61 instances of five classes of 31, 17, 9, 3 and 1 members, labelled
% 7, -2, 0.5, 100 and 3 and interleaved out of order; 4 features.
function [label, instance] = uneven_data()
  names = [7 -2 0.5 100 3];
  counts = [31 17 9 3 1];
  label = [];
  for c = 1:numel(names)
    label = [label; repmat(names(c), counts(c), 1)];
  end
  % A fixed interleaving: a Park-Miller walk of its own, not rand.
  state = 11;
  keys = zeros(numel(label), 1);
  for i = 1:numel(label)
    state = mod(48271 * state, 2147483647);
    keys(i) = state;
  end
  [~, order] = sort(keys);
  label = label(order);
  values = zeros(4, numel(label));
  for i = 1:numel(label)
    class = find(names == label(i));
    state = mod(48271 * state, 2147483647);
    noise = state / 2147483647;
    values(:, i) = [class / 5; noise; mod(i, 3) / 3; (class == 2) * 0.5];
  end
  values(3, mod(1:numel(label), 4) == 0) = 0;
  instance = sparse(values);
end
