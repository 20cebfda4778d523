#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Two scans on one output folder: starts a scan, holds it (SIGSTOP) once it
# has taken the folder's lock, and runs a second scan there with the same
# options and one with other options and --restart; both must be refused at
# once, naming the first.  The first then goes on and must finish; a scan
# after it must be allowed, and find the lock file gone.  Prints what it saw.
#   scan_lock.sh SIM OUT [scan options...]
set -uo pipefail
sim=$1 out=$2
shift 2
lock=$out/scan.lock
"$sim" scan --out "$out" "$@" >"$out.first.log" 2>&1 &
pid=$!
for ((i = 0; i < 6000; ++i)); do
    if [ -f "$lock" ] && grep -q "^pid $pid\$" "$lock"; then break; fi
    sleep 0.01
done
kill -STOP "$pid"
"$sim" scan --out "$out" "$@" >"$out.same.log" 2>&1
echo "same options: exit $?"
cat "$out.same.log"
"$sim" scan --out "$out" "$@" --cells 10 --restart >"$out.other.log" 2>&1
echo "other options with --restart: exit $?"
cat "$out.other.log"
echo "holder: $pid"
kill -CONT "$pid"
wait "$pid"
echo "first: exit $?"
[ -e "$lock" ] && echo "the lock file is left" || echo "no lock file"
"$sim" scan --out "$out" "$@" >"$out.after.log" 2>&1
echo "after: exit $?"
cat "$out.after.log"
