% A call whose Gram matrix does not fit in the memory left to Octave is
% refused with one line and six empty outputs when the tabulated form is
% asked for, runs with its kernel rows on demand otherwise, and Octave
% lives on: the
% process limits its own address space (prlimit on its own process id) to
% what it uses now plus 300 MiB, asks for an RBF problem whose training
% Gram matrix alone takes 488 MiB, then trains a small problem in the same
% process. Where no limit can be set the check is reported as skipped.
1;  % a script, not a function file: the helpers below are local

function bytes = address_space_in_use()
  status = fileread('/proc/self/status');
  kib = regexp(status, 'VmSize:\s*(\d+)\s*kB', 'tokens', 'once');
  bytes = str2double(kib{1}) * 1024;
end

function [ok, why] = limit_address_space(bytes)
  % 'unlimited' or a byte count, for the soft and the hard limit.
  if ischar(bytes)
    value = bytes;
  else
    value = sprintf('%d', round(bytes));
  end
  [status, text] = system(sprintf('prlimit --pid %d --as=%s:%s 2>&1', ...
                                  getpid(), value, value));
  ok = status == 0;
  why = strtrim(text);
end

function [text, out] = run_kelvo(args)
  out = cell(1, 6);
  text = evalc('[out{:}] = kelvo(args{:});');
end

% Made before the limit: 8000 training instances of 10 features.
rand('seed', 7);
m = 8000;
y_big = floor(rand(m, 1) * 3) + 1;
X_big = sprand(10, m, 0.3);
yt_big = [1; 2];
Xt_big = sprand(10, 2, 0.5);
[y, X, yt, Xt, p] = small_problem();

if ~isunix() || system('prlimit --version >/dev/null 2>&1') ~= 0
  check('memory_limit_skipped (prlimit is not available here)', true);
  return;
end
limit = address_space_in_use() + 300 * 2^20;
[limited, why] = limit_address_space(limit);
if ~limited
  check(['memory_limit_skipped (no limit could be set: ' why ')'], true);
  return;
end

try
  % Asked for the tabulated matrices, which do not fit: refused.
  setenv('KELVO_GRAM', 'tabulated');
  [text, out] = run_kelvo({y_big, X_big, yt_big, Xt_big, p, '-k 2'});
  unsetenv('KELVO_GRAM');
  headroom_mib = (limit - address_space_in_use()) / 2^20;
  figures = regexp(text, ['^Error: kelvo needs ([0-9.]+) (MiB|GiB) for this ' ...
                          'problem; ([0-9.]+) MiB of memory is available\n$'], ...
                   'tokens', 'once');
  check('big_rbf_refused_with_one_line', numel(figures) == 3, ...
        sprintf('printed "%s"', strrep(text, "\n", '\n')));
  check('big_rbf_six_empty_outputs', all(cellfun(@isempty, out)));
  if numel(figures) == 3
    needed_mib = str2double(figures{1}) * (1 + 1023 * strcmp(figures{2}, 'GiB'));
    check('big_rbf_needs_its_gram_matrix', needed_mib >= 488, figures{1});
    check('big_rbf_available_is_the_limit_headroom', ...
          abs(str2double(figures{3}) - headroom_mib) <= 16, ...
          sprintf('%s MiB available, %.1f MiB under the limit', ...
                  figures{3}, headroom_mib));
  end
  % Left to choose, the same call computes its kernel rows when it needs
  % them and runs within the limit.
  [text, out] = run_kelvo({y_big, X_big, yt_big, Xt_big, p, '-k 2 -q'});
  check('big_rbf_runs_with_rows_on_demand', ...
        isempty(text) && isequal(size(out{4}), [m 3]) && out{1} >= 0, ...
        sprintf('printed "%s"', strrep(text, "\n", '\n')));
  % The same process, still under its limit, trains a small problem.
  [text, out] = run_kelvo({y, X, yt, Xt, p, '-k 2'});
  check('small_call_after_refusal', ...
        strncmp(text, "solve RBF kernel kelvo\nAccuracy = ", 34) && ...
        isequal(size(out{3}), [4 3]) && out{1} == 1, ...
        sprintf('printed "%s"', strrep(text, "\n", '\n')));
catch err
  check('memory_limit', false, ['raised: ' err.message]);
end
limit_address_space('unlimited');
