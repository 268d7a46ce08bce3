#!/usr/bin/env bash
# Runs the end-to-end test files, several at once, each on a virtual display of its own with a
# window manager, so that one file's windows and input never meet another's.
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

# One file on a display of its own; its output goes to $out/<n>.log, its result to $out/<n>.rc
# and its time in seconds to $out/<n>.time.
run_file() {
  local n=$1 file=$2 start=$SECONDS rc=0
  (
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
