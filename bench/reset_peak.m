% Sets the process's peak resident size to its current one; 1 when done.
function done = reset_peak()
  fid = fopen('/proc/self/clear_refs', 'w');
  done = fid >= 0;
  if done
    done = fputs(fid, '5') == 0;
    fclose(fid);
  end
end
