#!/bin/sh
# Runs one test program with a private X display, session bus, home and XDG folders. Where Xvfb or a
# session bus is not installed it runs without a display, and the tests skip.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/hoardline-shell-XXXXXX") || exit 1
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime" NO_AT_BRIDGE=1
# The GUI libraries are not built with the sanitizers; what they keep or do is not ours to report.
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/ubsan.supp"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS HOARDLINE_API_BASE_URL
if command -v xvfb-run >/dev/null 2>&1 && command -v dbus-run-session >/dev/null 2>&1; then
    # A display number of its own, so tests running side by side do not race for the same one.
    dbus-run-session -- xvfb-run -a -n $((100 + $$ % 5000)) -s "-screen 0 1280x1024x24" "$@"
else
    "$@"
fi
rc=$?
if [ "$rc" -eq 0 ]; then rm -rf "$tmp"; else echo "kept $tmp" >&2; fi
exit "$rc"
