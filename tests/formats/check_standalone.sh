#!/usr/bin/env bash
# The standalone application starts under a virtual X server, stays up, and quits on request
# without crashing.
set -euo pipefail
app="$1"

xvfb-run -a bash -c '
    "$1" > /dev/null 2>&1 &
    pid=$!
    sleep 4
    kill -0 "$pid"
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    # Quitting on SIGTERM ends with 0 or with the signal status 143; a crash would be 134 or 139.
    [ "$status" -eq 0 ] || [ "$status" -eq 143 ]
' check "$app"
