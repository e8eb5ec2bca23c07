#!/usr/bin/env bash
# Runs octave-cli with the given arguments and its exit status, leaving out
# of its stderr the one line that Debian's Octave 7.3 prints at every exit,
# "error: ignoring const execution_exception& while preparing to exit",
# which is harmless but reads as a failure. Every other line passes through.
set -u
HARMLESS_EXIT_LINE='error: ignoring const execution_exception& while preparing to exit'

# Octave's stdout goes straight to ours (fd 3); its stderr through the filter.
exec 3>&1
octave-cli "$@" 2>&1 1>&3 3>&- | grep --line-buffered -vxF -- "$HARMLESS_EXIT_LINE" >&2
exit "${PIPESTATUS[0]}"
