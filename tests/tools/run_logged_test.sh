# run_logged (tests/support/script_lib.sh): a program run into its log is started once more only when it failed
# with nothing said or with Wine's desktop process not started (Wine's own failures); a failure with anything else
# said, a pass, and a second such failure stand as they are.

# A stand-in program: counts its starts in runs.txt, then does what its script says for that start.
# behaviour per start (space-separated, one word a start): "silent1" exits 1 printing nothing, "says3" prints a
# complaint and exits 3, "nodesk" prints Wine's complaint of a desktop that did not start and exits 60, "ok" prints
# a line and exits 0.
cat > program.sh <<'SH'
echo x >> runs.txt
set -- $BEHAVIOUR
shift $(( $(wc -l < runs.txt) - 1 ))
case "$1" in
  silent1) exit 1 ;;
  says3) echo "a complaint"; exit 3 ;;
  nodesk) echo "0478:err:win:get_desktop_window failed to start explorer c00000e5"; exit 60 ;;
  ok) echo "ran"; exit 0 ;;
esac
SH

# name | behaviour of each start | status | starts | text in the log | said once more
cases=(
  "silent then ok|silent1 ok|0|2|ran|yes"
  "says and fails|says3 ok|3|1|a complaint|no"
  "silent twice|silent1 silent1 ok|1|2||yes"
  "no desktop then ok|nodesk ok|0|2|ran|yes"
  "no desktop twice|nodesk nodesk ok|60|2|failed to start explorer|yes"
  "passes|ok ok|0|1|ran|no"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name behaviour status starts text again <<< "$row"
  rm -f runs.txt
  rc=0
  BEHAVIOUR=$behaviour run_logged program.log bash program.sh 2> said.txt || rc=$?
  expect_eq "$rc" "$status" "$name: status"
  expect_eq "$(wc -l < runs.txt)" "$starts" "$name: starts"
  [ -z "$text" ] || expect_contains program.log "$text"
  if [ "$again" = yes ]; then expect_contains said.txt "once more"; else expect_eq "$(cat said.txt)" "" "$name: said"; fi
done
