% One benchmark case in a fresh Octave process: loads the data, makes the
% single kelvo call (no other call before it, so the unseeded C rand() is
% where the process start left it), and prints one line
%   kelvo-case: seconds=S acc=A rss_kb=R hwm_kb=H grow_kb=G digest=D
% seconds: wall time of the call (tic/toc); rss_kb: resident size just
% before it; hwm_kb: peak resident size during it (the peak is reset to the
% current size right before the call through /proc/self/clear_refs; without
% that reset, the peak since the process started); grow_kb = hwm_kb - rss_kb.
% digest: SHA-256 over the six outputs, each as class, size and raw bytes.
% bench/digests.txt was recorded with this very sequence (Octave 7.3): what
% runs before the call can move rand(), so change it only with new digests.
% Called with module_dir (the folder holding the kelvo.mex to run, made the
% current folder so that it comes first), data_dir, the train and test
% sizes, the parameters and the option string; with a seed, kelvo_seed(seed)
% comes right before the call (the Python row's Octave call).
function kelvo_case(module_dir, data_dir, num_train, num_test, params, options, seed)
  [y, X] = load_fashion(data_dir, 'train', num_train);
  [yt, Xt] = load_fashion(data_dir, 'test', num_test);
  cd(module_dir);
  if exist('kelvo') ~= 3
    error('kelvo_case: no kelvo module in %s', module_dir);
  end
  if nargin > 6
    kelvo_seed(seed);
  end
  reset = reset_peak();
  rss = status_kb('VmRSS');
  tic;
  [acc, pre, pre_value, alpha, beta, w] = kelvo(y, X, yt, Xt, params, options);
  seconds = toc;
  hwm = status_kb('VmHWM');
  digest = outputs_digest({acc, pre, pre_value, alpha, beta, w});
  printf('kelvo-case: seconds=%.6f acc=%.6f rss_kb=%d hwm_kb=%d grow_kb=%d reset=%d digest=%s\n', ...
         seconds, acc, rss, hwm, hwm - rss, reset, digest);
end

function digest = outputs_digest(outputs)
  bytes = uint8([]);
  for k = 1:numel(outputs)
    value = outputs{k};
    if issparse(value)
      value = full(value);
    end
    head = [class(value) ':' sprintf('%d,', size(value)) ':'];
    bytes = [bytes, uint8(head), typecast(value(:)', 'uint8')];
  end
  digest = hash('sha256', char(bytes));
end
