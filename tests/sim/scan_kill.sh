#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Starts a scan, ends it with SIGKILL once it has written its first points,
# and tears the last line of its file as a kill in the middle of a write
# would.  Prints how many points the file held when the kill came.
#   scan_kill.sh SIM OUT [scan options...]
set -euo pipefail
sim=$1 out=$2
shift 2
csv=$out/scan.csv
"$sim" scan --out "$out" "$@" >/dev/null 2>&1 &
pid=$!
# The first line and the header, and four points.
for ((i = 0; i < 6000; ++i)); do
    if [ -f "$csv" ] && [ "$(grep -c '' "$csv")" -ge 6 ]; then break; fi
    sleep 0.01
done
kill -KILL "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "killed after $(($(grep -c '' "$csv") - 2)) points"
printf '9,1,2,0.3' >>"$csv"
