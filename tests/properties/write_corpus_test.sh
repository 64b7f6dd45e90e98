# A write changes only what the user changed, over a corpus: write_corpus.py makes, per format, files carrying
# every kind of field the format holds (ID3v1 beside ID3v2.2/2.3/2.4 and APEv2, every frame kind mutagen writes,
# Vorbis comments of unusual names and repeated keys, pictures, cue sheets, chained Ogg links, ...). Every file
# gets, on fresh copies, per subsong: a title write, an album write and "Remove tags", through the program's tag
# task (vorn-inspect tag-update / tag-remove, one Wine process for all the copies of one operation and subsong).
# The oracle is the whole view other readers have (mutagen's every key and value, a raw ID3v1, APEv2 and each
# Ogg link's comments, ffprobe's tags, streams and chapters, ffmpeg's decode): before and after differ exactly in
# what was asked, in the chosen subsong only; no new ffprobe error; no removed text stays in the file's bytes.
# A difference the program makes unasked by its rules, or a fault found and not yet mended, is in write_corpus.py's
# EXPECTED table with its reason.
# VORN_CORPUS_FORMATS="mp3 flac" chooses the formats (all by default).
PY=/usr/bin/python3   # Debian's interpreter, the one python3-mutagen belongs to
for tool in sox flac oggenc opusenc lame ffmpeg ffprobe mpcenc mpcchap mpcgain wavpack mkvmerge mkvinfo; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
"$PY" -c 'import mutagen' 2>/dev/null || fail "python3-mutagen is not installed"
started=$(date +%s)
corpus=$VORN_SOURCE_DIR/tests/properties/write_corpus.py
formats=${VORN_CORPUS_FORMATS:-mp3 flac ogg m4a wav musepack matroska wma wavpack}

# shellcheck disable=SC2086  # one word per format
"$PY" "$corpus" make "$PWD/corpus" $formats > manifest.txt || fail "making the corpus"

inspect() {
  local rc=0
  wine "$VORN_INSPECT" "$@" > inspect.out 2> err.txt < /dev/null || rc=$?
  tr -d '\r' < inspect.out
  return $rc
}

# The subsongs of each file as the player lists them (the files' info in one run of the console tool); a copy
# per file, subsong and operation.
while read -r name file declared; do
  [ "$declared" = 0 ] || batch_add "info_$name" info "$PWD/corpus/$file"
done < manifest.txt
[ ! -s batch/list ] || batch_run
mkdir -p work
declare -A group
: > jobs.txt
files=0 copies=0
while read -r name file declared; do
  files=$((files + 1))
  if [ "$declared" = 0 ]; then
    subsongs=0
  else
    batch_result "info_$name" > info.txt || { cat err.txt >&2; fail "info $name"; }
    subsongs=$(tr -d '\r' < info.txt | awk '/^subsong / {printf "%s ", $2}')
  fi
  for s in $subsongs; do
    for op in title album remove; do
      copy="work/$name.$op.$s.${file##*.}"
      cp "corpus/$file" "$copy"
      group["$op $s"]+=" $PWD/$copy"
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$op" "$s" "$declared" "corpus/$file" "$copy" >> jobs.txt
      copies=$((copies + 1))
    done
  done
done < manifest.txt

# The value each write sets.
declare -A value=([title]="Corpus New Title" [album]="Corpus New Album" [remove]="")
for key in "${!group[@]}"; do
  read -r op s <<< "$key"
  # shellcheck disable=SC2086  # one word per path
  case $op in
    title | album) inspect tag-update ${group[$key]} --subsong "$s" --set "$op=${value[$op]}" --flags 2 ;;
    remove) inspect tag-remove ${group[$key]} --subsong "$s" --flags 2 ;;
  esac > "out.$op.$s.txt" || { cat err.txt >&2; fail "$op on subsong $s"; }
done

# The views of the originals and of every copy, then the judgement.
cut -f5 jobs.txt | sort -u > originals.txt
# shellcheck disable=SC2046  # one word per path
"$PY" "$corpus" view $(cat originals.txt) $(cut -f6 jobs.txt) || fail "views"
: > judge.txt
while IFS=$'\t' read -r name op s declared original copy; do
  if cmp -s "$original" "$copy"; then
    refusal=$(grep -h -A1 "$(basename "$copy")" out.*.txt | tr -d '\r' | head -c 300)
    echo "PROBLEM $name $op subsong $s: refused, the file unchanged: $refusal"
  else
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$op" "$s" "$declared" "$original.json" "$copy.json" "$copy" \
      "${value[$op]}" >> judge.txt
  fi
done < jobs.txt > problems.txt
"$PY" "$corpus" judge judge.txt >> problems.txt || fail "judge"
problems=$(grep -c '^PROBLEM' problems.txt || true)
cat problems.txt
for f in $formats; do
  echo "corpus $f: $(awk -v f="$f" '$1 ~ "^" f "-"' manifest.txt | wc -l) files," \
    "$(awk -F'\t' -v f="$f" '$1 ~ "^" f "-"' jobs.txt | wc -l) writes"
done
echo "write corpus: $files files, $copies writes judged, $(grep -c '^KNOWN' problems.txt) known differences" \
  "waiting for a mend, $problems problems, $(( $(date +%s) - started )) s"
[ "$problems" -eq 0 ] || fail "$problems problems (the PROBLEM lines above)"
