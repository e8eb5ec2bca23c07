% Sends what was printed so far to the screen (Octave buffers it).
function kelvo_cv_flush()
  if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
  end
end
