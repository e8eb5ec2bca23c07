function make_cv_fixture(file)
  % Writes the folds and fold_acc tables of the cv_fixture_cases calls to
  % file (default tests/octave/cv_fixture.txt), as an Octave text file of
  % the struct array "fixture" (name, folds, fold_acc and the fingerprint of
  % the whole grid saved as one share), every double at 17
  % digits so that it reads back bit for bit. Run once to keep today's
  % outputs: test_cv_fixture holds later builds against them.
  root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
  if nargin < 1
    file = fullfile(root, 'tests', 'octave', 'cv_fixture.txt');
  end
  addpath(root, '-end');
  cases = cv_fixture_cases(root);
  fixture = struct('name', {}, 'folds', {}, 'fold_acc', {}, ...
                   'fingerprint', {});
  share = [tempname() '.mat'];
  for c = cases
    [~, ~, result] = kelvo_cv(c.label, c.instance, c.params, c.args{:}, ...
                              'verbose', false, 'save', share);
    saved = load(share);
    fixture(end + 1) = struct('name', c.name, 'folds', result.folds, ...
                              'fold_acc', result.fold_acc, 'fingerprint', ...
                              saved.kelvo_cv_shard.fingerprint);
  end
  delete(share);
  save_precision(17, 'local');
  save('-text', file, 'fixture');
end
