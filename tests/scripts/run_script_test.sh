#!/usr/bin/env bash
# The run script, given programs already built, runs the program signed in to the demo account on its default
# engine, the real Kopia over the S3 server on loopback, without a display, and leaves nothing behind: no
# autostart entry or folder in the user's HOME, no demo folder beside the screenshot it points to, no process.
# Usage: run_script_test.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
home="$root/home"
tmp="$root/tmp"
mkdir -p "$home" "$tmp"
echo keep >"$home/own-file"

# A sanitizer build of the program reports what the GUI libraries do; that is not ours to report here.
shell_tests="$here/tests/integration/shell"
export UBSAN_OPTIONS="print_stacktrace=1:suppressions=$shell_tests/ubsan.supp"
export LSAN_OPTIONS="suppressions=$shell_tests/lsan.supp:print_suppressions=0"

out="$root/run.out"
env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME \
    -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS HOME="$home" TMPDIR="$tmp" \
    HOARDLINE_DEMO_BUILD_DIR="$build" HOARDLINE_DEMO_SECONDS=120 \
    bash "$here/scripts/run" --signed-in >"$out" 2>&1 &
run=$!
# While it runs: the vault's repository is connected to or made in the S3 server by the real Kopia, which logs
# each of its runs in the program's session folder, named by its command (the stand-in logs nothing there).
kopia_ran=""
sessions="$tmp/hoardline-demo.*/home/.local/share/Hoardline/kopia/repositories/*/session-*"
while kill -0 "$run" 2>/dev/null; do
    if [ -z "$kopia_ran" ] && compgen -G "$sessions/logs/cli-logs/kopia-*-repository-c*-s3.*" >/dev/null; then
        kopia_ran=1
    fi
    sleep 0.1
done
wait "$run" || { cat "$out" >&2; echo "the run script failed" >&2; exit 1; }
out="$(cat "$out")"
grep -q '^S3 server: *http://127.0.0.1:' <<<"$out" || { echo "$out" >&2; echo "no S3 server" >&2; exit 1; }
[ -n "$kopia_ran" ] || { echo "$out" >&2; echo "the real Kopia did not run" >&2; exit 1; }

shot="$(sed -n 's/^Screenshot: //p' <<<"$out")"
[ -n "$shot" ] && [ -s "$shot" ] || { echo "$out" >&2; echo "no screenshot" >&2; exit 1; }
# The program's window was on screen: an empty Xvfb screen is a single colour.
colours="$(convert "$shot" -format %k info:)"
[ "$colours" -gt 16 ] || { echo "$out" >&2; echo "the screenshot shows no window ($colours colours)" >&2; exit 1; }

left="$(cd "$home" && find . -mindepth 1 | sort)"
[ "$left" = "./own-file" ] || { echo "left in HOME:" >&2; echo "$left" >&2; exit 1; }
left="$(cd "$tmp" && find . -mindepth 1 | sort)"
[ "$left" = "./$(basename "$shot")" ] || { echo "left beside the screenshot:" >&2; echo "$left" >&2; exit 1; }
left="$(pgrep -af "$root" || true)"
[ -z "$left" ] || { echo "still running:" >&2; echo "$left" >&2; exit 1; }
echo "run script test passed"
