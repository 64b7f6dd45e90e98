# The floors of floors.txt (foundation/'s own, shell, metadata, the two format floors beside each other, playback,
# library, ui, properties): each includes only itself, the floors it may use and resources/, and an include
# without a folder names a file beside the including one. The checkout passes the check with no exceptions; a
# tree that breaks the rules fails, naming each offending include and nothing else; the same tree mended passes.

source_dir=$VORN_SOURCE_DIR
if ! bash "$source_dir/tools/floors.sh" > out.txt 2> err.txt; then
    cat err.txt >&2
    fail "the checkout has includes that reach a floor theirs may not use"
fi

# A small tree with includes the rules allow: same floor, lower floor (inner and outer), resources/, a system
# header, a library's own header, a file beside the including one without a folder.
tree="$VORN_TEST_TMP/tree"
for floor in $(sed -n 's/^\([a-z0-9_/]*\):.*/\1/p' "$source_dir/floors.txt") resources; do
    mkdir -p "$tree/$floor"
done
[ -d "$tree/compressed_inputs" ] && [ -d "$tree/foundation/win32" ] || fail "floors.txt names no floors"
cat > "$tree/shell/a.cpp" <<'CPP'
#include "shell/a.h"
#include "foundation/fs/b.h"
#include "resources/ids.h"
#include <windows.h>
#include "FLAC/stream_decoder.h"
#include "a.h"
CPP
printf '#pragma once\n#include "foundation/kpl/c.h"\n' > "$tree/shell/a.h"
printf '#include "foundation/kpl/c.h"\n#include "foundation/tasks/t.h"\n' > "$tree/foundation/win32/w.cpp"
printf '#include "foundation/services/s.h"\n' > "$tree/foundation/tasks/t.h"
printf '#include "foundation/kpl/c.h"\n' > "$tree/playback/p.cpp"
printf '#include "inputs/f.h"\n#include "metadata/m.h"\n' > "$tree/compressed_inputs/x.cpp"
printf '#include "compressed_inputs/x.h"\n#include "inputs/f.h"\n' > "$tree/playback/q.cpp"
printf '#pragma once\n' > "$tree/foundation/kpl/c.h"

if ! VORN_SOURCE_DIR="$tree" bash "$source_dir/tools/floors.sh" > out.txt 2> err.txt; then
    cat err.txt >&2
    fail "a tree whose includes all keep the rules failed"
fi

# Now break them: upward between product folders (one with blanks inside the directive), from a format floor
# into the window and into the format floor beside it, upward between foundation's floors (in a header and in a
# source), and folderless includes of files that live elsewhere.
cp -r "$tree" "$tree-broken"
broken="$tree-broken"
printf '#pragma once\n#include "ui/main_window.h"\n' > "$broken/shell/a.h"
printf '  #  include   "properties/x.h"\n#include "foundation/kpl/c.h"\n' > "$broken/playback/p.cpp"
printf '#pragma once\n#include "foundation/services/service_base.h"\n' > "$broken/foundation/kpl/c.h"
printf '#include "foundation/kpl/c.h"\n#include "foundation/fs/file_system.h"\n' > "$broken/foundation/win32/w.cpp"
printf '#include "metadata/t.h"\n#include "c.h"\n' > "$broken/properties/q.cpp"
printf '#include "inputs/f.h"\n#include "ui/main_window.h"\n' > "$broken/compressed_inputs/x.cpp"
printf '#include "compressed_inputs/mp4/mp4_input.h"\n' > "$broken/inputs/y.cpp"
printf '#include "s.h"\n' > "$broken/foundation/tasks/t.h"

if VORN_SOURCE_DIR="$broken" bash "$source_dir/tools/floors.sh" > out.txt 2> err.txt; then
    fail "a tree with upward and folderless includes passed"
fi
grep -vE ' includes (reach a floor|without a folder)' err.txt | sort > listed.txt
sort > expected.txt <<'LIST'
compressed_inputs/x.cpp:2 -> ui/main_window.h
foundation/kpl/c.h:2 -> foundation/services/service_base.h
foundation/tasks/t.h:1 -> s.h
foundation/win32/w.cpp:2 -> foundation/fs/file_system.h
inputs/y.cpp:1 -> compressed_inputs/mp4/mp4_input.h
playback/p.cpp:1 -> properties/x.h
properties/q.cpp:2 -> c.h
shell/a.h:2 -> ui/main_window.h
LIST
if ! diff expected.txt listed.txt >&2; then
    fail "the check named other includes than the six that reach too far and two folderless ones"
fi
grep -q '^6 includes reach a floor theirs may not use' err.txt || fail "the count of includes that reach too far is missing"
grep -q '^2 includes without a folder name no file of their own folder' err.txt ||
    fail "the count of folderless includes is missing"

# A floor folder of foundation that is missing is named rather than passed over.
rm -r "$tree/foundation/win32"
if VORN_SOURCE_DIR="$tree" bash "$source_dir/tools/floors.sh" > out.txt 2> err.txt; then
    fail "a tree without foundation/win32 passed"
fi
grep -q '^no folder foundation/win32/' err.txt || fail "the missing floor folder is not named"

# A GUID written out in two floors is named (whatever its spacing and letter case) with the floors holding it;
# one written twice within a floor, or once, is not.
cp -r "$tree" "$tree-guids"
guids="$tree-guids"
mkdir -p "$guids/foundation/win32"
printf 'const GUID a = {0x1234ABCD, 0x0001, 0x0002, {0xAA, 0xBB, 0, 0, 0, 0, 0, 1}};\n' > "$guids/shell/g.cpp"
printf 'const GUID a = {0x1234ABCD, 0x0001, 0x0002, {0xaa, 0xbb, 0, 0, 0, 0, 0, 1}};\n' > "$guids/shell/h.cpp"
printf 'const GUID b = {0x0BADF00D,0x7,0x7,{0x7,0x7,0x7,0x7,0x7,0x7,0x7,0x7}};\n' > "$guids/shell/i.cpp"
printf 'constexpr kpl::guid c = {0x0BADF00D, 0x7, 0x7, {0x7, 0x7, 0x7, 0x7, 0x7, 0x7, 0x7, 0x7}};\n' > "$guids/ui/u.h"
printf 'constexpr kpl::guid d = {0x0BADF00D, 0x7, 0x7, {0x7, 0x7, 0x7, 0x7, 0x7, 0x7, 0x7, 0x7}};\n' > "$guids/foundation/win32/w.h"
if VORN_SOURCE_DIR="$guids" bash "$source_dir/tools/floors.sh" > out.txt 2> err.txt; then
    fail "a tree with a GUID written out in three floors passed"
fi
grep -q '^{0x0BADF00D,0x7,0x7,{0x7,0x7,0x7,0x7,0x7,0x7,0x7,0x7}} in foundation/win32 shell ui$' err.txt ||
    fail "the GUID written out in three floors is not named with them: $(cat err.txt)"
grep -q '^1 GUIDs are written out in more than one floor$' err.txt || fail "the GUID count is wrong: $(cat err.txt)"
