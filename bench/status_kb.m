% A field of /proc/self/status in kB (VmRSS, VmHWM, ...).
function kb = status_kb(field)
  status = fileread('/proc/self/status');
  found = regexp(status, [field ':\s*(\d+)'], 'tokens', 'once');
  kb = str2double(found{1});
end
