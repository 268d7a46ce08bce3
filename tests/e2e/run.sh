#!/usr/bin/env bash
# Runs the end-to-end tests on a virtual display of their own with a window manager.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"

exec 3< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -u 3 display
export DISPLAY=":$display"
openbox >/dev/null 2>&1 &
wm_pid=$!
cleanup() { kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
# Let the window manager take the screen before the first window maps.
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done

# A test that hangs fails after its own limit; the whole suite has one too, so a run always ends.
timeout --kill-after=30 2700 node --test --test-concurrency=1 --test-timeout=300000 "${@:-tests/e2e/}"
