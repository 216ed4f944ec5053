#!/bin/sh
# Runs the end-to-end suite of the real window: a private X display (Xvfb), a private session bus with a
# throwaway gnome-keyring unlocked on it, and fresh HOME and XDG folders, so nothing of the machine's own
# desktop, keyring or folders is touched. Usage: run_e2e.sh SUITE.js
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/hoardline-e2e-XXXXXX") || exit 1
mkdir -p "$tmp/home/.config" "$tmp/home/.local/share" "$tmp/home/.cache" "$tmp/run" "$tmp/logs"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/run" NO_AT_BRIDGE=1 HOARDLINE_E2E_ROOT="$tmp"
# The GUI libraries are not built with the sanitizers; what they keep or do is not ours to report.
shell_tests="$(cd "$(dirname "$0")/../integration/shell" && pwd)"
export LSAN_OPTIONS="suppressions=$shell_tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:suppressions=$shell_tests/ubsan.supp"
# The private desktop's GTK settings: the file chooser opens on the working folder, not on recent files (where
# its Select button stays off until a file is picked from the list).
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
printf "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n" >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
export GSETTINGS_BACKEND=keyfile
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS HOARDLINE_API_BASE_URL
HOARDLINE_E2E_KEYRING_PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
export HOARDLINE_E2E_KEYRING_PASSWORD
# The keyring password goes in on stdin and leaves the environment before the suite starts.
dbus-run-session -- sh -c '
    printf %s "$HOARDLINE_E2E_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    unset HOARDLINE_E2E_KEYRING_PASSWORD
    exec "$0" "$@"' \
    xvfb-run -a -n $((100 + $$ % 5000)) -e "$tmp/logs/xvfb.log" -s "-screen 0 1280x1024x24 -noreset" node --test --test-reporter=spec "$@"
rc=$?
if [ "$rc" -eq 0 ]; then rm -rf "$tmp"; else echo "kept $tmp (logs in $tmp/logs)" >&2; fi
exit "$rc"
