#!/usr/bin/env bash
# Runs the end-to-end test files, several at once, each on a virtual display of its own with a
# window manager, so that one file's windows and input never meet another's. A file may ask for
# a headless Wayland compositor instead (see display_of).
#   tests/e2e/run.sh [file or folder ...]   (default: every *.test.mjs in tests/e2e)
#   VERMOLE_E2E_JOBS=N                       files run at once (default: half the cores)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"

# The whole suite has a limit, so a run always ends; a test that hangs fails after its own
# (VERMOLE_E2E_TEST_LIMIT seconds, kept by the harness).
suite_limit=2700

if [[ "${1:-}" != --within-limit ]]; then
  exec timeout --kill-after=30 "$suite_limit" "$0" --within-limit "$@"
fi
shift

files=()
for arg in "${@:-tests/e2e}"; do
  if [[ -d "$arg" ]]; then
    while IFS= read -r f; do files+=("$f"); done < <(find "$arg" -maxdepth 1 -name '*.test.mjs' | sort)
  else
    files+=("$arg")
  fi
done
((${#files[@]})) || { echo "no end-to-end test files" >&2; exit 1; }

# Each app starts a web engine of several processes: half the cores keeps a busy machine usable.
cores=$(nproc)
jobs=${VERMOLE_E2E_JOBS:-$(((cores + 1) / 2))}
((jobs >= 1)) || jobs=1
((jobs <= ${#files[@]})) || jobs=${#files[@]}

out=$(mktemp -d "${TMPDIR:-/tmp}/vermole-e2e-XXXXXX")
cleanup() { rm -rf "$out"; }
trap cleanup EXIT

# The display a file asks for in a line "// e2e display: NAME": weston or sway (a headless
# Wayland compositor, the app a Wayland client of it); without one, X11.
display_of() {
  sed -n 's|^// e2e display: \([a-z0-9]*\)$|\1|p' "$1" | head -n 1
}

# Waits until the compositor's Wayland socket is in $1, or fails once the compositor $2 has gone.
wait_for_socket() {
  local socket
  for ((;;)); do
    socket=$(find "$1" -maxdepth 1 -type s -name 'wayland-*' -print -quit)
    [[ -n "$socket" ]] && { echo "$socket"; return 0; }
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
}

# The app as a Wayland client: the socket by its full path, since each app gets a
# XDG_RUNTIME_DIR of its own, and no X display to fall back on.
use_wayland() {
  export WAYLAND_DISPLAY=$1 GDK_BACKEND=wayland
  unset DISPLAY
}

# One file on a display of its own; its output goes to $out/<n>.log, its result to $out/<n>.rc
# and its time in seconds to $out/<n>.time.
run_file() {
  local n=$1 file=$2 start=$SECONDS rc=0
  (
    case $(display_of "$file") in
      weston)
        runtime=$(mktemp -d "${TMPDIR:-/tmp}/vermole-weston-XXXXXX")
        XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --no-config --socket=wayland-e2e --width=1600 \
          --height=1000 --idle-time=0 --log="$runtime/weston.log" </dev/null >/dev/null 2>&1 &
        compositor_pid=$!
        trap 'kill "$compositor_pid" 2>/dev/null || true; rm -rf "$runtime"' EXIT
        socket=$(wait_for_socket "$runtime" "$compositor_pid") || { echo "weston did not start"; cat "$runtime/weston.log"; exit 1; }
        use_wayland "$socket"
        ;;
      sway)
        # sway refuses to run as root: there it runs as nobody (the app, as root, still reaches
        # its socket). It decorates windows itself, as wlroots compositors do.
        runtime=$(mktemp -d "${TMPDIR:-/tmp}/vermole-sway-XXXXXX")
        printf 'xwayland disable\noutput * resolution 1600x1000\n' >"$runtime/config"
        as=()
        if [[ $(id -u) -eq 0 ]]; then
          chown nobody "$runtime"
          as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
        fi
        HOME=$runtime XDG_RUNTIME_DIR=$runtime WLR_BACKENDS=headless WLR_RENDERER=pixman \
          WLR_LIBINPUT_NO_DEVICES=1 "${as[@]}" sway -c "$runtime/config" </dev/null \
          >"$runtime/sway.log" 2>&1 &
        compositor_pid=$!
        trap 'kill "$compositor_pid" 2>/dev/null || true; rm -rf "$runtime"' EXIT
        socket=$(wait_for_socket "$runtime" "$compositor_pid") || { echo "sway did not start"; cat "$runtime/sway.log"; exit 1; }
        until SWAYSOCK=$(find "$runtime" -maxdepth 1 -type s -name 'sway-ipc.*' -print -quit) && [[ -n "$SWAYSOCK" ]]; do
          kill -0 "$compositor_pid" 2>/dev/null || { echo "sway did not start"; cat "$runtime/sway.log"; exit 1; }
          sleep 0.1
        done
        export SWAYSOCK
        use_wayland "$socket"
        ;;
      *)
        exec 3< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null)
        xvfb_pid=$!
        read -r -u 3 display
        export DISPLAY=":$display"
        openbox >/dev/null 2>&1 &
        wm_pid=$!
        trap 'kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true' EXIT
        # Let the window manager take the screen before the first window maps.
        until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; do
          kill -0 "$wm_pid" 2>/dev/null || { echo "openbox did not start"; exit 1; }
          sleep 0.1
        done
        ;;
    esac
    node --test --test-concurrency=1 "$file"
  ) >"$out/$n.log" 2>&1 || rc=$?
  echo $((SECONDS - start)) >"$out/$n.time"
  echo "$rc" >"$out/$n.rc"
}

# Each file's time and result; a file cut off by the suite's limit shows as not finished.
summary() {
  local n rc status failed=0
  echo "=== end-to-end times"
  for n in "${!files[@]}"; do
    rc=$(cat "$out/$n.rc" 2>/dev/null || echo none)
    case $rc in
      0) status=passed ;;
      none) status="NOT FINISHED"; failed=1 ;;
      *) status=FAILED; failed=1 ;;
    esac
    printf '%6s s  %-12s %s\n' "$(cat "$out/$n.time" 2>/dev/null || echo -)" "$status" "${files[$n]}"
  done
  echo "suite: $((SECONDS - suite_start)) s, $jobs files at a time"
  exit "$failed"
}
trap 'echo "the suite was stopped before its end (its limit is ${suite_limit} s)"; report_finished; summary' TERM

echo "end-to-end: ${#files[@]} files, $jobs at a time"
suite_start=$SECONDS
running=0
reported=()
# A finished file's output is printed whole, so the files' logs never interleave.
report_finished() {
  local n
  for n in "${!files[@]}"; do
    [[ -f "$out/$n.rc" && -z "${reported[$n]:-}" ]] || continue
    reported[$n]=1
    echo "=== ${files[$n]} ($(cat "$out/$n.time") s)"
    cat "$out/$n.log"
  done
}
for n in "${!files[@]}"; do
  while ((running >= jobs)); do
    wait -n || true
    running=$((running - 1))
    report_finished
  done
  run_file "$n" "${files[$n]}" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || true
  running=$((running - 1))
  report_finished
done
report_finished
summary
