function compare_read(path, prefix)
  % Times kelvo_read on path and compares what it gives, bit for bit, with
  % the arrays sklearn_read.py wrote under prefix. Prints "kelvo_read
  % SECONDS" and one "equal" or "DIFFERENT" line.
  start = tic();
  [label, instance] = kelvo_read(path);
  printf('kelvo_read %.2f\n', toc(start));
  column_start = read_array([prefix '.start'], 'int64');
  row = read_array([prefix '.row'], 'int64');
  value = read_array([prefix '.value'], 'double');
  peer_label = read_array([prefix '.label'], 'double');
  [i, j, v] = find(instance);
  counts = accumarray(j, 1, [columns(instance), 1]);
  same = isequal(int64([0; cumsum(counts)]), column_start) && ...
         isequal(int64(i - 1), row) && ...
         isequal(typecast(v, 'uint64'), typecast(value, 'uint64')) && ...
         isequal(typecast(label, 'uint64'), typecast(peer_label, 'uint64'));
  words = {'DIFFERENT', 'equal'};
  printf('%d x %d, %d entries: %s value for value (labels, rows, column starts, value bits)\n', ...
         rows(instance), columns(instance), numel(v), words{same + 1});
end

function data = read_array(path, type)
  fid = fopen(path, 'r');
  data = fread(fid, Inf, ['*' type]);
  fclose(fid);
end
