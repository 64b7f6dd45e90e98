# run_logged (tests/support/script_lib.sh): a program run into its log is started once more only when it failed
# with nothing said (Wine's own start failure); a failure with anything said, a pass, and a second silent failure
# stand as they are.

# A stand-in program: counts its starts in runs.txt, then does what its script says for that start.
# behaviour per start (space-separated, one word a start): "silent1" exits 1 printing nothing, "says3" prints a
# complaint and exits 3, "ok" prints a line and exits 0.
cat > program.sh <<'SH'
echo x >> runs.txt
set -- $BEHAVIOUR
shift $(( $(wc -l < runs.txt) - 1 ))
case "$1" in
  silent1) exit 1 ;;
  says3) echo "a complaint"; exit 3 ;;
  ok) echo "ran"; exit 0 ;;
esac
SH

# name | behaviour of each start | status | starts | text in the log | said once more
cases=(
  "silent then ok|silent1 ok|0|2|ran|yes"
  "says and fails|says3 ok|3|1|a complaint|no"
  "silent twice|silent1 silent1 ok|1|2||yes"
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
