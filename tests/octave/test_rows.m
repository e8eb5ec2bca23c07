% Kernel rows computed on demand, and the training matrix with each pair
% once, give the outputs of the tabulated Gram matrices bit for bit, for every non-linear kernel, as a user sees them:
% each form runs in a fresh octave-cli (so that the C library's random
% sequence starts at the same place), with KELVO_GRAM and the smallest
% row cache, on one thread and on several, and saves its six outputs.
1;  % a script, not a function file: the helpers below are local

function outputs = run_form(form, threads, folder)
  file = [tempname() '.mat'];
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  script = sprintf(['addpath(''%s''); addpath(''%s/data''); ' ...
                    '[y, X] = load_iris(); test = mod((1:150)'', 3) == 0; ' ...
                    'opts = {''-k 1 -g 0.3 -c 1 -d 2 -q'', ''-k 2 -g 0.5 -q'', ' ...
                    '''-k 3 -g 0.1 -c 0.2 -q''}; results = cell(1, 3); ' ...
                    'for k = 1:3, out = cell(1, 6); ' ...
                    '[out{:}] = kelvo(y(~test), X(:, ~test), y(test), X(:, test), ' ...
                    '[10 0.5 0.2], opts{k}); results{k} = out; end; ' ...
                    'save(''-binary'', ''%s'', ''results'');'], ...
                   folder, folder, file);
  command = sprintf(['KELVO_GRAM=%s KELVO_CACHE_MB=0.001 KELVO_NUM_THREADS=%d ' ...
                     '"%s" --no-gui --norc --quiet --eval "%s" 2>/dev/null'], ...
                    form, threads, octave, script);
  status = system(command);
  outputs = {};
  if status == 0 && exist(file, 'file')
    loaded = load(file);
    outputs = loaded.results;
    delete(file);
  end
end

folder = fileparts(fileparts(fileparts(mfilename('fullpath'))));
tabulated = run_form('tabulated', 1, folder);
check('rows_tabulated_run', numel(tabulated) == 3, 'the tabulated run failed');
% Also the training matrix with each pair once (the test matrix built
% after it), and rows on demand taken from that matrix.
for form = {'rows', 'once', 'gathered'}
  for threads = [1 3]
    rows = run_form(form{1}, threads, folder);
    name = sprintf('%s_same_outputs_%d_threads', form{1}, threads);
    check(name, numel(rows) == 3 && isequal(rows, tabulated), ...
          ['the outputs of the ' form{1} ' form differ from the tabulated ones']);
  end
end
