% kelvo_cv's folds and fold_acc tables against those kept in
% cv_fixture.txt (written by make_cv_fixture from an earlier build), bit
% for bit, and the fingerprint of the grid saved as one share: iris with a gamma list, uneven classes with labels outside
% 1..K, and the folds of many seeds and fold counts.
1;  % a script, not a function file: the helpers below are local

function ok = same_bits(a, b)
  ok = isequal(size(a), size(b)) && isa(a, 'double') && isa(b, 'double') && ...
       isequal(typecast(a(:), 'uint64'), typecast(b(:), 'uint64'));
end

root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
addpath(root, '-end');
kept = load(fullfile(root, 'tests', 'octave', 'cv_fixture.txt'));
cases = cv_fixture_cases(root);
share = [tempname() '.mat'];
check('fixture_holds_every_case', isequal({kept.fixture.name}, {cases.name}), ...
      'the cases and the fixture differ: run make_cv_fixture on the build before the change');
for c = 1:min(numel(cases), numel(kept.fixture))
  one = cases(c);
  [~, ~, result] = kelvo_cv(one.label, one.instance, one.params, one.args{:}, ...
                            'verbose', false, 'save', share);
  saved = load(share);
  fingerprint = saved.kelvo_cv_shard.fingerprint;
  same_folds = same_bits(result.folds, kept.fixture(c).folds);
  same_table = same_bits(result.fold_acc, kept.fixture(c).fold_acc);
  why = '';
  if ~same_folds
    why = ['folds ' mat2str(result.folds')];
  elseif ~same_table
    why = ['fold_acc ' mat2str(result.fold_acc(:)', 17)];
  elseif ~strcmp(fingerprint, kept.fixture(c).fingerprint)
    why = ['fingerprint ' fingerprint];
  end
  check(['fixture_' one.name], isempty(why), why);
end
delete(share);
