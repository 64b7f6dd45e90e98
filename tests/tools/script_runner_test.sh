# The runner of script tests (tests/support/run-script.sh): a script's status is the test's status whatever the
# runner does after it, and a script that passed or was skipped leaves no scratch folder behind (a whole suite's
# scratch once filled a nearly full disk), while a failed one keeps its folder for its logs. The script's own EXIT
# trap runs while its folder is still there, and a file system mounted inside the folder is not reached into.
# Each case runs the runner on a stand-in script, with a build folder of its own.
runner=$VORN_SOURCE_DIR/tests/support/run-script.sh
mkdir -p scripts
# name | the stand-in script | environment | the runner's status | the scratch folder left
cases=(
  "passed|echo made > made.txt||0|gone"
  "failed by name|echo made > made.txt; fail 'what went wrong'||1|kept"
  "failed by errexit|echo made > made.txt; false; echo never > never.txt||1|kept"
  "failed with another status|echo made > made.txt; exit 3||3|kept"
  "skipped|echo made > made.txt; skip 'not here'||77|gone"
  "kept for another run|keep_scratch; echo made > made.txt||0|kept"
  "kept on request|echo made > made.txt|VORN_KEEP_SCRATCH=1|0|kept"
  "an EXIT trap of its own|trap '[ -f made.txt ] && echo seen > \"\$VORN_BUILD_DIR/trap.txt\"' EXIT; echo made > made.txt||0|gone"
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name body extra status left <<< "$c"
  n=$((n + 1))
  build=$PWD/build$n
  mkdir -p "$build"
  printf '%s\n' "$body" > scripts/case$n.sh
  set +e
  env ${extra:+"$extra"} VORN_BUILD_DIR="$build" VORN_TEST_NAME=case$n VORN_SCRATCH_LOCKED= \
    bash "$runner" "$PWD/scripts/case$n.sh" > out$n.txt 2> err$n.txt
  rc=$?
  set -e
  expect_eq "$rc" "$status" "$name: the runner's status"
  scratch=$build/test-tmp/case$n
  if [ "$left" = gone ]; then
    [ ! -e "$scratch" ] || fail "$name: the scratch folder was left: $(ls -A "$scratch" | tr '\n' ' ')"
  else
    [ -f "$scratch/made.txt" ] || fail "$name: the scratch folder (or what the script made in it) is gone"
  fi
  echo "ok: $name"
done
expect_eq "$(cat build8/trap.txt 2>/dev/null)" seen "the script's EXIT trap ran before its folder went"
expect_contains err3.txt '"false" ended with status 1'
[ ! -e build3/test-tmp/case3/never.txt ] || fail "the failed script went on after its failing command"

# A file system mounted in the scratch folder of a script that passed (and left it mounted) is unmounted, not
# emptied, when the folder goes.
mkdir -p outside build-mount
echo precious > outside/keep.txt
cat > scripts/mount.sh <<'INNER'
mkdir -p mounted
mount --bind "$VORN_BUILD_DIR/../outside" mounted || skip "no bind mount here"
INNER
set +e
VORN_BUILD_DIR=$PWD/build-mount VORN_TEST_NAME=mount VORN_SCRATCH_LOCKED= \
  bash "$runner" "$PWD/scripts/mount.sh" > out-mount.txt 2>&1
rc=$?
set -e
if [ "$rc" = 77 ]; then
  echo "note: no bind mounts on this machine; the mounted case was not run"
else
  expect_eq "$rc" 0 "mounted: the runner's status"
  expect_eq "$(cat outside/keep.txt 2>/dev/null)" precious "mounted: the file system's own file"
  [ ! -e build-mount/test-tmp/mount ] || fail "mounted: the scratch folder was left"
  echo "ok: a file system mounted in the scratch folder"
fi
