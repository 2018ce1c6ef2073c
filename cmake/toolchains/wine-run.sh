#!/usr/bin/env bash
# Runs a Windows program under wine in a throw-away prefix, with a time limit:
#   wine-run.sh PROGRAM.exe [ARGUMENTS...]
# CTest uses it as the cross-compiling emulator. The prefix is $WINEPREFIX,
# or a folder of this user's under the temporary directory; it is created on
# first use (about 10 s). Wine's own messages are silenced, and it installs
# neither Mono nor Gecko. ULMA_WINE_TIMEOUT (seconds, default 300) bounds
# one run; `wineserver -k` ends the prefix's server afterwards.
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/ulma-wine-$(id -u)}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# No window system: wine must not try to reach one.
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || command -v wine || true)
if [ -z "$wine" ]; then
  echo "wine-run.sh: wine is not installed (Debian: apt-get install wine wine64)" >&2
  exit 127
fi
exec timeout --kill-after=10 "${ULMA_WINE_TIMEOUT:-300}" "$wine" "$@"
