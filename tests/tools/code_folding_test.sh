# The 32-bit flavour's code generation keeps functions of the same code apart where their callers clean the
# stack differently: an empty method (thiscall: it pops its argument itself) and the std::function invoker of an
# empty lambda with the same parameter (cdecl: its caller pops it) compiled in one unit with the flags the build
# gives the i686 flavour (VORN_I686_CODE_FLAGS) stay two bodies, the method's ending "ret $4" and the
# invoker's a plain "ret". With the compiler's -O2 alone, GCC 12 made them one (the library test program, run
# as 32 bits, lost four bytes of stack on every such call and crashed some twenty calls later); the test says
# whether this compiler still does.

compiler=i686-w64-mingw32-g++
command -v "$compiler" > /dev/null || skip "no $compiler"
command -v i686-w64-mingw32-objdump > /dev/null || skip "no i686-w64-mingw32-objdump"

cat > fold.cpp <<'CPP'
#include <functional>
struct enum_callback { int x; };
struct fixture { int x; };
struct library_base {
    virtual ~library_base() {}
    virtual void enumerate(enum_callback&) = 0;
};
namespace {
struct quiet_library final : library_base {
    void enumerate(enum_callback&) override {}
};
}  // namespace
library_base* make_library() { return new quiet_library; }
void change(fixture& f) {
    const std::function<void(fixture&)> none = [](fixture&) {};
    none(f);
}
CPP

# Prints "METHOD_ADDRESS METHOD_RETURN INVOKER_ADDRESS INVOKER_RETURN" for the object compiled with the flags
# given: each function's address from its symbol (a folded pair is two symbols at one address), and the first
# return instruction of the code there.
bodies() {
    "$compiler" -O2 "$@" -c fold.cpp -o fold.o || fail "cannot compile the fixture with: -O2 $*"
    local method invoker
    method=$(i686-w64-mingw32-nm -C fold.o | awk 'index($0, "quiet_library::enumerate(") { print $1 }')
    invoker=$(i686-w64-mingw32-nm -C fold.o | awk 'index($0, "_M_invoke(") { print $1 }')
    echo "$method $(first_return "$method") $invoker $(first_return "$invoker")"
}
first_return() {  # ADDRESS (hex, of the object's .text)
    [ -n "$1" ] || { echo none; return; }
    i686-w64-mingw32-objdump -d --no-show-raw-insn --start-address=$((16#$1)) fold.o |
        awk '!found && /\tret/ { sub(/.*\tret/, "ret"); gsub(/ +/, ""); print; found = 1 }'
}

# shellcheck disable=SC2086  # the flags are words
read -r method_at method_ret invoker_at invoker_ret <<< "$(bodies $VORN_I686_CODE_FLAGS)"
echo "with the build's flags ($VORN_I686_CODE_FLAGS): method at $method_at ($method_ret), invoker at $invoker_at ($invoker_ret)"
[ -n "$method_at" ] && [ -n "$invoker_at" ] || fail "the fixture's method or invoker is missing from the object"
[ "$method_at" != "$invoker_at" ] || fail "the method and the invoker share one body at $method_at"
[ "$method_ret" = 'ret$0x4' ] || fail "the method ends with '$method_ret', not 'ret \$0x4'"
[ "$invoker_ret" = ret ] || fail "the invoker ends with '$invoker_ret', not a plain 'ret'"

read -r method_at _ invoker_at _ <<< "$(bodies)"
if [ "$method_at" = "$invoker_at" ]; then
    echo "with -O2 alone this compiler folds them into one body at $method_at"
else
    echo "with -O2 alone this compiler keeps them apart"
fi
