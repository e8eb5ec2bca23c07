% kelvo_seed: after the same seed, the same kelvo call gives the same bits
% (the visit order is the C library's sequence, which kelvo_seed seeds);
% anything but one seed from 0 to 2^32-1 prints the usage and changes
% nothing.
1;  % a script, not a function file: the helpers below are local

function out = seeded_call(seed, data)
  if ~isempty(seed)
    kelvo_seed(seed);
  end
  out = cell(1, 5);
  [out{:}] = kelvo(data{:});
end

if exist('kelvo_seed') ~= 3
  check('module_found', false, 'kelvo_seed.mex is not on the path');
  return;
end

addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'data'));
[y, X] = load_iris();
data = {y, X, y, X, [1 1 0.5], '-k 2 -q'};

first = seeded_call(7, data);
check('same_seed_same_bits', isequal(first, seeded_call(7, data)));
check('largest_seed', isequal(seeded_call(4294967295, data), ...
                              seeded_call(4294967295, data)));
check('other_seed_other_order', ~isequal(first{4}, seeded_call(8, data){4}));

% A refused seed leaves the sequence where it was: the call after it is
% the call after kelvo_seed(7).
bad = {{}, {-1}, {1.5}, {2^32}, {NaN}, {[1 2]}, {'7'}, {sparse(7)}, {7, 8}};
for k = 1:numel(bad)
  kelvo_seed(7);
  text = evalc('kelvo_seed(bad{k}{:})');
  name = sprintf('refused_%d', k);
  check([name '_usage'], strncmp(text, 'Usage: kelvo_seed(seed);', 24), text);
  check([name '_unchanged'], isequal(seeded_call([], data), first));
end
text = evalc('x = kelvo_seed(7);');
check('no_outputs', strncmp(text, 'Usage: kelvo_seed(seed);', 24) && isempty(x));
