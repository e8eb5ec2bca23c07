% kelvo_read and kelvo_write in Octave: a small file read into what kelvo
% takes and fed to it directly, a round trip through kelvo_write that
% gives back the same bits, and the console line of every refusal with
% empty outputs.
1;  % a script, not a function file: the helpers below are local

function write_file(path, text)
  fid = fopen(path, 'w');
  fwrite(fid, text);
  fclose(fid);
end

function text = read_file(path)
  fid = fopen(path, 'r');
  text = char(fread(fid, Inf, 'uchar')');
  fclose(fid);
end

function ok = same_bits(a, b)
  ok = isequal(size(a), size(b)) && ...
       isequal(typecast(full(a(:)), 'uint64'), typecast(full(b(:)), 'uint64'));
end

function ok = same_sparse_bits(a, b)
  [ia, ja, va] = find(a);
  [ib, jb, vb] = find(b);
  ok = issparse(a) && issparse(b) && isequal(size(a), size(b)) && ...
       isequal(ia, ib) && isequal(ja, jb) && same_bits(va, vb);
end

function remove_folder(folder)
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end

function show = visible(text)
  show = strrep(text, "\n", '\n');
end

folder = tempname();
mkdir(folder);
cleanup = onCleanup(@() remove_folder(folder));

[y, X, yt, Xt, p] = small_problem();

% The small problem as text, in the forms the collections use.
train_file = fullfile(folder, 'train.svm');
write_file(train_file, ["1 1:1 4:0.5 7:0.1\r\n" ...
                        "+2 qid:1 2:1 5:0.5 7:0.2\n" ...
                        "3\t3:1\t6:0.5\t7:0.3  # third class\n" ...
                        "\n# a comment line\n" ...
                        "1e0 1:1 4:0.5 7:0.4\n" ...
                        "2.0 2:1 5:0.5 7:0.5"]);
try
  [y_read, X_read] = kelvo_read(train_file);
  check('read_labels', isequal(y_read, y), mat2str(y_read));
  check('read_instances', issparse(X_read) && isequal(X_read, X), ...
        mat2str(full(X_read)));
  [y_read7, X_read7] = kelvo_read(train_file, 9);
  check('read_num_features', isequal(size(X_read7), [9 5]) && ...
        isequal(X_read7(1:7, :), X), mat2str(size(X_read7)));
  % Straight into kelvo, the test set read with the training set's
  % feature count. Training draws a random order, so only the predictions
  % are compared with those of the arrays built by hand.
  test_file = fullfile(folder, 'test.svm');
  write_file(test_file, "1 1:1 4:0.4 7:0.2\n2 2:1 5:0.6 7:0.3\n3 3:1 6:0.7 7:0.4\n2 2:1 5:0.5 7:0.9\n");
  [yt_read, Xt_read] = kelvo_read(test_file, rows(X_read));
  [acc1, pre1] = kelvo(y_read, X_read, yt_read, Xt_read, p, '-q');
  [acc2, pre2] = kelvo(y, X, yt, Xt, p, '-q');
  check('read_feeds_kelvo', acc1 == 1 && acc2 == 1 && isequal(pre1, pre2), ...
        sprintf('accuracy %g and %g', acc1, acc2));
catch err
  check('read_small_file', false, ['raised: ' err.message]);
end

% A round trip on values that need all 17 digits, -0, subnormals and huge
% values, in the labels and in the stored entries.
try
  hard = [0.1; 1/3; -2/7; 0.30000000000000004; realmax; -realmax; realmin; ...
          realmin / 3; 4.9406564584124654e-324; 1 + eps; 6.02214076e23; -1e-300];
  labels = [hard; -0];
  rows_at = [1; 3; 2; 7; 1; 5; 6; 2; 4; 1; 3; 7; 2];
  instance = sparse(rows_at, (1:13)', [hard; 2], 7, 13);
  trip_file = fullfile(folder, 'trip.svm');
  kelvo_write(trip_file, labels, instance);
  [labels_back, instance_back] = kelvo_read(trip_file, 7);
  check('round_trip_labels_bits', same_bits(labels_back, labels), ...
        'a label changed');
  check('round_trip_values_bits', same_sparse_bits(instance_back, instance), ...
        'an entry changed');
  % A stored -0 comes from a file only: it survives write and read again.
  write_file(trip_file, "1 2:-0 3:5e-324\n");
  [l1, i1] = kelvo_read(trip_file);
  kelvo_write(trip_file, l1, i1);
  check('round_trip_minus_zero_text', strcmp(read_file(trip_file), ...
        "1 2:-0 3:4.9406564584124654e-324\n"), visible(read_file(trip_file)));
  [l2, i2] = kelvo_read(trip_file);
  check('round_trip_minus_zero', same_bits(nonzeros(i2), [-0; 5e-324]) && ...
        isequal(size(i2), [3 1]), 'changed');
  listing = dir(folder);
  check('no_temporary_left', ~any(strncmp({listing.name}, 'trip.svm.', 9)), ...
        strjoin({listing.name}, ' '));
catch err
  check('round_trip', false, ['raised: ' err.message]);
end

% Refusals: one line each and empty outputs.
bad_file = fullfile(folder, 'bad.svm');
write_file(bad_file, "1 1:1\n2 3:1 2:1\n");
read_cases = {
  'read_missing_file', {fullfile(folder, 'none.svm')}, ...
      ['Error: ' fullfile(folder, 'none.svm') ': cannot open: No such file or directory' "\n"]
  'read_not_ascending', {bad_file}, ...
      ['Error: ' bad_file ', line 2: feature index 2 after 3 (indices must ascend)' "\n"]
  'read_above_num_features', {train_file, 6}, ...
      ['Error: ' train_file ', line 1: feature index 7 above num_features 6' "\n"]
  'read_bad_num_features', {train_file, 2.5}, ...
      "Error: num_features must be a whole number from 0 to 2147483647\n"
  'read_numeric_name', {3}, "Error: filename must be a non-empty character row\n"
};
for k = 1:rows(read_cases)
  [name, args, expected] = read_cases{k, :};
  try
    out = cell(1, 2);
    text = evalc('[out{1:2}] = kelvo_read(args{:});');
    check([name '_text'], strcmp(text, expected), visible(text));
    check([name '_empty'], isempty(out{1}) && isempty(out{2}) && ...
          isequal(size(out{1}), [0 0]) && ~issparse(out{2}), 'not empty');
  catch err
    check(name, false, ['raised: ' err.message]);
  end
end

target = fullfile(folder, 'out.svm');
write_cases = {
  'write_full_instances', {target, y, full(X)}, "Error: instance matrix must be sparse\n"
  'write_sparse_labels', {target, sparse(y), X}, ...
      "Error: label vector must be a full (not sparse) double column\n"
  'write_lengths_differ', {target, y(1:4), X}, ...
      "Error: length of label vector does not match # of instances\n"
  'write_nan_label', {target, [y(1:4); NaN], X}, "Error: labels must be finite\n"
  'write_inf_value', {target, y, X * Inf}, "Error: instance values must be finite\n"
  'write_single', {target, single(y), X}, ...
      "Error: label vector and instance matrix must be double\n"
  'write_no_folder', {fullfile(folder, 'no', 'out.svm'), y, X}, ...
      ['Error: ' fullfile(folder, 'no', 'out.svm') ': cannot write: No such file or directory' "\n"]
};
for k = 1:rows(write_cases)
  [name, args, expected] = write_cases{k, :};
  try
    text = evalc('kelvo_write(args{:});');
    check(name, strcmp(text, expected) && ~exist(target, 'file'), visible(text));
  catch err
    check(name, false, ['raised: ' err.message]);
  end
end

try
  text = evalc('kelvo_read();');
  check('read_usage', strncmp(text, 'Usage: [label, instance] = kelvo_read(', 38), visible(text));
  text = evalc('kelvo_write(target, y);');
  check('write_usage', strncmp(text, 'Usage: kelvo_write(filename, label, instance);', 46), visible(text));
  check('help_texts', ~isempty(strfind(help('kelvo_read'), 'num_features')) && ...
        ~isempty(strfind(help('kelvo_write'), '17 significant digits')), 'help missing');
catch err
  check('usage_and_help', false, ['raised: ' err.message]);
end
