% Times kelvo_read(file) when the function exists (module_dir is made the
% current folder first) and prints
%   kelvo-read: present=1 seconds=S rows=INSTANCES cols=FEATURES nnz=N digest=D
% (digest as in bench/read_sklearn.py), or "kelvo-read: present=0".
% Takes the instances either way round: one column or one row per instance.
function read_case(module_dir, file)
  cd(module_dir);
  if ~exist('kelvo_read')
    printf('kelvo-read: present=0\n');
    return;
  end
  tic;
  [labels, instances] = kelvo_read(file);
  seconds = toc;
  if rows(instances) == numel(labels) && columns(instances) ~= numel(labels)
    instances = instances';
  end
  [feature, instance, value] = find(instances);
  bytes = [typecast(int32(instance(:))', 'uint8'), typecast(int32(feature(:))', 'uint8'), ...
           typecast(double(value(:))', 'uint8'), typecast(double(labels(:))', 'uint8')];
  printf('kelvo-read: present=1 seconds=%.6f rows=%d cols=%d nnz=%d digest=%s\n', ...
         seconds, columns(instances), rows(instances), nnz(instances), ...
         hash('sha256', char(bytes)));
end
