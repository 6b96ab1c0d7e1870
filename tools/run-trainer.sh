#!/bin/sh
# Starts the trainer: natively on Windows, under Wine elsewhere. Without a
# display it runs on a virtual one for a few seconds and leaves a screenshot
# and the recorded audio in the build folder.
# Usage: tools/run-trainer.sh EXE BUILD_DIR
set -e
exe=$1
build=$2
case "$(uname -s)" in
  MINGW*|MSYS*|CYGWIN*) exec "$exe" ;;
esac
if [ -n "$DISPLAY" ] && xdpyinfo >/dev/null 2>&1; then
  export WINEDEBUG=${WINEDEBUG:--all}
  # A new prefix would otherwise ask to install Mono and Gecko, which the trainer does not use.
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  exec wine "$exe"
fi
exec python3 "$(dirname "$0")/run_headless.py" "$exe" "$build"
