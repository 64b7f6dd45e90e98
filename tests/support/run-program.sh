#!/usr/bin/env bash
# Runs one unit-test program (under Wine: the first argument is the loader) with its output in a file, printed
# when the program has ended.
#
# Why not straight into the test runner's pipe: a program that makes a window while the prefix has no desktop
# process starts one, and Wine hands that process the program's standard error. The desktop lives as long as
# any program of the session has a window, so with tests running side by side it can hold the runner's pipe
# open long after the program ended, and the runner, waiting for the pipe to close, reports a time-out after a
# complete report. Holding a file open instead costs nothing. The file stays in the build tree
# (test-tmp/NAME/output.log), so a run the runner kills at its time-out leaves the output there.
set -u
name=$1
shift
log_dir="$VORN_BUILD_DIR/test-tmp/$name"
mkdir -p "$log_dir"
log="$log_dir/output.log"
echo "output: $log"
"$@" > "$log" 2>&1
rc=$?
cat "$log"
exit $rc
