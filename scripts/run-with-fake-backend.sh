#!/usr/bin/env bash
# make run FAKE_BACKEND=1: starts the fake backend on a free loopback port, runs the editor
# against it and stops the fake when the editor ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exe=$1

coproc FAKE { exec node "$top/tests/fixtures/backend/server.mjs"; }
fake_pid=$FAKE_PID
trap 'kill "$fake_pid" 2>/dev/null || true' EXIT
read -r line <&"${FAKE[0]}"
url=${line#listening }
echo "fake backend at $url (sign-in answers as tok-admin; see tests/fixtures/backend/seed.json)"
code=0
VERMOLE_SERVER_URL="$url" VERMOLE_UPDATE_ENDPOINT="$url/update.json" "$exe" || code=$?
exit "$code"
