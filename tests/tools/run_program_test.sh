# The script that runs each unit-test program: a program that never writes is killed after the silence limit, one
# that started but runs past the run limit is killed with the case it was in named (its last "case:" line), and
# one that ends in time has its output shown and its own exit status passed on, with no word from the script,
# unless it ends with status 0 but without the test framework's summary (cut short from outside).

runner="$VORN_SOURCE_DIR/tests/support/run-program.sh"

# Stand-ins for a test program: what each writes, then how long it stays, then its status.
cat > silent.sh <<'EOF'
sleep 30
EOF
cat > hangs.sh <<'EOF'
echo "test program started"; echo "case: first"; echo "  subcase: one"; echo "case: the stuck one"
sleep 30
EOF
cat > ends.sh <<'EOF'
echo "test program started"; echo "case: only"; exit 3
EOF
cat > passes.sh <<'EOF'
echo "test program started"; echo "case: only"; echo "[doctest] Status: SUCCESS!"; exit 0
EOF
cat > cut.sh <<'EOF'
echo "test program started"; echo "case: only"; exit 0
EOF

# name | silence limit | run limit | status | expected line | line that must not appear
cases=(
  "silent|2|20|1|wrote nothing in 2 s|still running"
  "hangs|20|3|1|still running after 3 s (killed), in case: the stuck one|wrote nothing"
  "ends|20|20|3|case: only|run-program:"
  "passes|20|20|0|Status: SUCCESS|run-program:"
  "cut|20|20|1|ended with status 0 but without its summary|still running"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name silence limit status expected absent <<< "$row"
  started=$(date +%s)
  set +e
  VORN_SILENT_SECONDS=$silence VORN_PROGRAM_SECONDS=$limit \
    bash "$runner" "run_program_$name" bash "$PWD/$name.sh" > "$name.out" 2>&1
  rc=$?
  set -e
  took=$(( $(date +%s) - started ))
  expect_eq "$rc" "$status" "$name: exit status"
  expect_contains "$name.out" "$expected"
  if grep -qF -- "$absent" "$name.out"; then fail "$name: '$absent' in the output"; fi
  # Killed programs are stopped at their limit, not left to the 30 s they would run.
  [ "$took" -lt 20 ] || fail "$name: the script took $took s"
done
