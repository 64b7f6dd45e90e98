# A script test that fails shows, below its own lines, the end of the newest log in its scratch folder (what the
# program it ran last said), whether it failed through a check or through a command outside one; an empty log is
# named as empty, and a script that passes shows none.

runner="$VORN_SOURCE_DIR/tests/support/run-script.sh"

# Stand-ins for script tests. Each leaves an older log beside the newest one, which ends with "line 40".
cat > logs.sh <<'SH'
echo "old line" > older.log; touch -d '1 minute ago' older.log
for i in $(seq 40); do echo "line $i"; done > child.log
SH
{ cat logs.sh; echo 'fail "the check failed"'; } > check.sh
{ cat logs.sh; echo 'false'; } > command.sh
{ cat logs.sh; echo ': > child.log; fail "nothing was said"'; } > empty.sh
{ cat logs.sh; echo 'true'; } > passes.sh

# name | status | expected lines (;-separated) | line that must not appear
cases=(
  "check|1|FAIL: the check failed;--- the newest log of the test, child.log (its last 30 lines):;line 11;line 40|old line"
  "command|1|FAIL: \"false\" ended with status 1;child.log (its last 30 lines):;line 40|old line"
  "empty|1|FAIL: nothing was said;--- the newest log of the test, child.log, is empty|line 40"
  "passes|0||newest log"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name status expected absent <<< "$row"
  set +e
  # (A build folder of its own: the failed stand-ins keep their scratch folders, inside this test's.)
  VORN_BUILD_DIR="$PWD/build" VORN_TEST_NAME="$name" bash "$runner" "$PWD/$name.sh" > "$name.out" 2>&1
  rc=$?
  set -e
  expect_eq "$rc" "$status" "$name: exit status"
  IFS=';' read -ra lines <<< "$expected"
  for line in "${lines[@]}"; do expect_contains "$name.out" "$line"; done
  if grep -qF -- "$absent" "$name.out"; then cat "$name.out" >&2; fail "$name: '$absent' in the output"; fi
  # Only the last 30 lines: the log's tenth line is left out.
  if grep -qx "line 10" "$name.out"; then fail "$name: more than the log's last 30 lines shown"; fi
done
