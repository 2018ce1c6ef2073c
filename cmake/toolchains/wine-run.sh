#!/usr/bin/env bash
# Runs a Windows program under wine in a throw-away prefix, with a time limit:
#   wine-run.sh PROGRAM.exe [ARGUMENTS...]
#   wine-run.sh --stop-server      ends the prefix's wine server (wineserver -k)
# CTest uses it as the cross-compiling emulator. The prefix is $WINEPREFIX,
# or a folder of this user's under the temporary directory; it is created on
# first use (about 10 s). Wine's own messages are silenced, and it installs
# neither Mono nor Gecko. ULMA_WINE_TIMEOUT (seconds, default 300) bounds
# one run.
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
if [ "${1:-}" = --stop-server ]; then
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  # No server left running is what is asked for: nothing to stop is fine.
  timeout 60 "$wineserver" -k 2>/dev/null || true
  exec timeout 60 "$wineserver" -w
fi
exec timeout --kill-after=10 "${ULMA_WINE_TIMEOUT:-300}" "$wine" "$@"
