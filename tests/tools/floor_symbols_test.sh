# Symbol references between floors in built objects: the build's own foundation objects take nothing from a
# floor they may not use; in a small build of made-up objects, a lower floor calling a higher one by name (a
# function, a vtable) and a format floor calling the window or the format floor beside it are named with their
# source and the floor defining the symbol, while calls downward, calls within a floor, inline functions emitted
# by both floors and calls into the system libraries are not.

source_dir=$VORN_SOURCE_DIR
build=$VORN_BUILD_DIR
if ! python3 "$source_dir/tools/floor_symbols.py" "$build" foundation > out.txt 2> err.txt; then
    cat err.txt >&2
    fail "foundation's objects take symbols from a higher floor"
fi
grep -q '^floor symbols: [0-9]* objects, every reference' out.txt || fail "no summary for the build's objects"

compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)
[ -x "$compiler" ] || fail "no C++ compiler named in $build/CMakeFiles/*/CMakeCXXCompiler.cmake"

# A made-up checkout (fake/src) and its build folder (fake), with the build's nm.
fake="$VORN_TEST_TMP/fake"
compile() {  # SOURCE_PATH (as the checkout names it), then the code on standard input
    local object="$fake/CMakeFiles/vorn_made.dir/$1.obj"
    mkdir -p "$(dirname "$object")" "$(dirname "$fake/src/$1")"
    cat > "$fake/src/$1"
    "$compiler" -c -O0 "$fake/src/$1" -o "$object" || fail "cannot compile the made-up $1"
}
mkdir -p "$fake/src"
{ grep '^CMAKE_NM:' "$build/CMakeCache.txt"; echo "CMAKE_HOME_DIRECTORY:INTERNAL=$fake/src"; } > "$fake/CMakeCache.txt"

compile foundation/kpl/base.cpp <<'CPP'
#include <cstring>
int base_length(const char* s) { return static_cast<int>(std::strlen(s)); }
inline int shared_inline(int v) { return v * 3; }
int kpl_uses_inline(int v) { return shared_inline(v); }
CPP
compile foundation/tasks/worker.cpp <<'CPP'
int base_length(const char* s);
int worker_posts(int v);
int worker_run(const char* s) { return base_length(s) + worker_posts(1); }
CPP
compile foundation/win32/window.cpp <<'CPP'
struct listener { virtual ~listener(); virtual void heard(); };
listener* window_make();
int window_count() { delete window_make(); return 0; }
listener* window_own() { return new listener; }
CPP
compile shell/queue.cpp <<'CPP'
int base_length(const char* s);
int worker_posts(int v) { return v + base_length("x"); }
inline int shared_inline(int v) { return v * 3; }
int shell_uses_inline(int v) { return shared_inline(v); }
CPP
compile playback/listener.cpp <<'CPP'
struct listener { virtual ~listener(); virtual void heard(); };
listener::~listener() {}
void listener::heard() {}
listener* window_make() { return new listener; }
CPP
compile inputs/reader.cpp <<'CPP'
int base_length(const char* s);
int reader_open(const char* s) { return base_length(s); }
int box_parse(int v);
int reader_boxes(int v) { return box_parse(v); }
CPP
compile compressed_inputs/box.cpp <<'CPP'
int reader_open(const char* s);
int window_show(int v);
int box_parse(int v) { return reader_open("x") + window_show(v); }
CPP
compile ui/window.cpp <<'CPP'
int window_show(int v) { return v; }
CPP
# The object of a source since removed: no longer linked, so passed over.
compile foundation/kpl/gone.cpp <<'CPP'
int worker_posts(int v);
int gone(int v) { return worker_posts(v); }
CPP
rm "$fake/src/foundation/kpl/gone.cpp"

if python3 "$source_dir/tools/floor_symbols.py" "$fake" > out.txt 2> err.txt; then
    fail "made-up objects with upward calls passed"
fi
grep -E '^[a-z0-9_/]+\.cpp -> ' err.txt | sort > listed.txt
sort > expected.txt <<'LIST'
compressed_inputs/box.cpp -> window_show(int) (ui)
foundation/tasks/worker.cpp -> worker_posts(int) (shell)
foundation/win32/window.cpp -> vtable for listener (playback)
foundation/win32/window.cpp -> window_make() (playback)
inputs/reader.cpp -> box_parse(int) (compressed_inputs)
LIST
if ! diff expected.txt listed.txt >&2; then
    fail "the references named are not the five made"
fi
grep -q '^foundation/tasks -> shell: 1$' err.txt || fail "no count for foundation/tasks -> shell"
grep -q '^foundation/win32 -> playback: 2$' err.txt || fail "no count for foundation/win32 -> playback"
grep -q '^compressed_inputs -> ui: 1$' err.txt || fail "no count for compressed_inputs -> ui"
grep -q '^inputs -> compressed_inputs: 1$' err.txt || fail "no count for inputs -> compressed_inputs"
grep -q 'symbol references reach a floor theirs may not use' err.txt || fail "no closing count"
if grep -q 'base_length\|shared_inline\|strlen\|gone' err.txt; then
    fail "a call downward, an inline function, a system call or a removed source's object was named"
fi

# Only the objects of the folders asked for are looked at (a removed source's object not among them).
if ! python3 "$source_dir/tools/floor_symbols.py" "$fake" foundation/kpl shell > out.txt 2> err.txt; then
    cat err.txt >&2
    fail "objects without upward calls failed when looked at alone"
fi
grep -q '^floor symbols: 2 objects' out.txt || fail "the folders asked for were not the only ones looked at"
