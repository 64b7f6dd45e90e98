# The product folders are floors (foundation, shell, metadata, inputs, playback, library, ui, compressed_inputs,
# properties), and foundation/ has floors of its own (kpl, services, tasks, win32, fs): each includes only
# itself, the floors below it and resources/, and an include without a folder names a file beside the including
# one. The checkout passes the check with no exceptions; a tree that breaks the rules fails, naming each
# offending include and nothing else; the same tree mended passes.

source_dir=$VORN_SOURCE_DIR
if ! bash "$source_dir/tools/floors.sh" > out.txt 2> err.txt; then
    cat err.txt >&2
    fail "the checkout has includes that reach a higher floor"
fi

# A small tree with includes the rules allow: same floor, lower floor (inner and outer), resources/, a system
# header, a library's own header, a file beside the including one without a folder.
tree="$VORN_TEST_TMP/tree"
for floor in foundation/kpl foundation/services foundation/tasks foundation/win32 foundation/fs shell metadata \
             inputs playback library ui compressed_inputs properties resources; do
    mkdir -p "$tree/$floor"
done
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
printf '#pragma once\n' > "$tree/foundation/kpl/c.h"

if ! VORN_SOURCE_DIR="$tree" bash "$source_dir/tools/floors.sh" > out.txt 2> err.txt; then
    cat err.txt >&2
    fail "a tree whose includes all keep the rules failed"
fi

# Now break them: upward between product folders (one with blanks inside the directive), upward between
# foundation's floors (in a header and in a source), and folderless includes of files that live elsewhere.
cp -r "$tree" "$tree-broken"
broken="$tree-broken"
printf '#pragma once\n#include "ui/main_window.h"\n' > "$broken/shell/a.h"
printf '  #  include   "properties/x.h"\n#include "foundation/kpl/c.h"\n' > "$broken/playback/p.cpp"
printf '#pragma once\n#include "foundation/services/service_base.h"\n' > "$broken/foundation/kpl/c.h"
printf '#include "foundation/kpl/c.h"\n#include "foundation/fs/file_system.h"\n' > "$broken/foundation/win32/w.cpp"
printf '#include "metadata/t.h"\n#include "c.h"\n' > "$broken/properties/q.cpp"
printf '#include "s.h"\n' > "$broken/foundation/tasks/t.h"

if VORN_SOURCE_DIR="$broken" bash "$source_dir/tools/floors.sh" > out.txt 2> err.txt; then
    fail "a tree with upward and folderless includes passed"
fi
grep -vE ' includes (reach a higher floor|without a folder)' err.txt | sort > listed.txt
sort > expected.txt <<'LIST'
foundation/kpl/c.h:2 -> foundation/services/service_base.h
foundation/tasks/t.h:1 -> s.h
foundation/win32/w.cpp:2 -> foundation/fs/file_system.h
playback/p.cpp:1 -> properties/x.h
properties/q.cpp:2 -> c.h
shell/a.h:2 -> ui/main_window.h
LIST
if ! diff expected.txt listed.txt >&2; then
    fail "the check named other includes than the four upward and two folderless ones"
fi
grep -q '^4 includes reach a higher floor' err.txt || fail "the count of upward includes is missing"
grep -q '^2 includes without a folder name no file of their own folder' err.txt ||
    fail "the count of folderless includes is missing"

# A floor folder of foundation that is missing is named rather than passed over.
rm -r "$tree/foundation/win32"
if VORN_SOURCE_DIR="$tree" bash "$source_dir/tools/floors.sh" > out.txt 2> err.txt; then
    fail "a tree without foundation/win32 passed"
fi
grep -q '^no folder foundation/win32/' err.txt || fail "the missing floor folder is not named"
