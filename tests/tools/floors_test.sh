# The product folders are floors (foundation, shell, metadata, inputs, playback, library, ui, compressed_inputs,
# properties): each includes only itself, the floors below it and resources/. The checkout passes the check
# with no exceptions; a tree with upward includes fails, naming each of them and nothing else.

source_dir=$VORN_SOURCE_DIR
if ! bash "$source_dir/tools/floors.sh" > out.txt 2> err.txt; then
    cat err.txt >&2
    fail "the checkout has includes that reach a higher floor"
fi

# A small tree: two upward includes (one in a header, one with blanks inside the directive), and includes the
# rule allows (same floor, lower floor, resources/, a system header, a library's own header).
tree="$VORN_TEST_TMP/tree"
for floor in foundation shell metadata inputs playback library ui compressed_inputs properties resources; do
    mkdir -p "$tree/$floor"
done
cat > "$tree/shell/a.cpp" <<'CPP'
#include "shell/a.h"
#include "foundation/b.h"
#include "resources/ids.h"
#include <windows.h>
#include "FLAC/stream_decoder.h"
CPP
printf '#pragma once\n#include "ui/main_window.h"\n' > "$tree/shell/a.h"
printf '  #  include   "properties/x.h"\n#include "foundation/c.h"\n' > "$tree/playback/p.cpp"
printf '#include "metadata/t.h"\n' > "$tree/properties/q.cpp"

if VORN_SOURCE_DIR="$tree" bash "$source_dir/tools/floors.sh" > out.txt 2> err.txt; then
    fail "a tree with upward includes passed"
fi
grep -v ' includes reach a higher floor' err.txt | sort > listed.txt
printf '%s\n' 'playback/p.cpp:1 -> properties/x.h' 'shell/a.h:2 -> ui/main_window.h' > expected.txt
if ! diff expected.txt listed.txt >&2; then
    fail "the check named other includes than the two upward ones"
fi
grep -q '^2 includes reach a higher floor' err.txt || fail "the count of upward includes is missing"
