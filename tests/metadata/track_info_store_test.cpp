// track_info_store's storage: texts taken from the store itself while its buffer moves, the garbage that
// edits leave, large field and value counts, the heap blocks a typical info takes, and failing allocations.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/kpl/allocation_hooks.h"
#include "foundation/kpl/exceptions.h"
#include "metadata/track_info.h"
#include "tests/metadata/info_text.h"
#include "tests/support/typical_flac_info.h"

namespace {

using namespace metadata_test;

constexpr uint32_t track_info_store_npos = track_info::npos;

class select_indexes final : public kpl::bit_mask {
public:
    // The picks used in this file depend on the index alone, so the answer is the same however
    // often and in whatever order the store asks.
    explicit select_indexes(std::function<bool(uint32_t)> pick) : m_pick(std::move(pick)) {}
    bool get(uint32_t index) const override { return m_pick(index); }

private:
    std::function<bool(uint32_t)> m_pick;
};

// The bytes the store's live texts take: every non-empty name and value with its terminator.
uint32_t expected_live(const track_info& info) {
    uint32_t bytes = 0;
    // An empty text counts 0, not 1 for its terminator. "a=1,2,3;b=4" has six texts of one
    // character and so 12 bytes, while "a=" alone has 2.
    const auto add = [&](const char* t) { bytes += t[0] ? static_cast<uint32_t>(std::strlen(t)) + 1 : 0; };
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        add(info.meta_name(i));
        for (uint32_t j = 0; j < info.meta_value_count(i); ++j) add(info.meta_value(i, j));
    }
    for (uint32_t i = 0; i < info.info_count(); ++i) {
        add(info.info_name(i));
        add(info.info_value(i));
    }
    return bytes;
}

// Used minus live is the garbage, and capacity minus used is the room left. The live count is
// compared exactly, so an edit that forgets to add or subtract one text is found at the next call.
void check_accounting(const track_info_store& info) {
    CHECK(info.text_bytes_live() == expected_live(info));
    CHECK(info.text_bytes_used() >= info.text_bytes_live());
    CHECK(info.text_capacity() >= info.text_bytes_used());
}

// Counts the heap blocks taken while it lives (operator new and the base library's array blocks); with
// `fail_at` > 0 the fail_at-th one throws std::bad_alloc instead.
class block_counter {
public:
    // The counters are static because the hooks are plain functions without an object. A second
    // counter made while one lives would start the first one's count again, so use one at a time.
    explicit block_counter(long fail_at = 0) {
        s_count = 0;
        s_fail_at = fail_at;
        // Static, so that the table outlives this constructor for as long as the hooks are
        // installed.
        static const kpl::allocation_hooks hooks = {allocate, nullptr, check};
        m_before = kpl::set_allocation_hooks(&hooks);
    }
    // Puts back whatever hooks were there before, also when an exception leaves the scope.
    ~block_counter() { kpl::set_allocation_hooks(m_before); }
    long count() const { return s_count; }

private:
    static void check(size_t) {
        // The count goes up before the comparison, so 1 fails the very first block and 0 matches
        // none. Only one block fails: with 2, the first succeeds, the second throws and a third
        // would succeed again.
        if (++s_count == s_fail_at) kpl::throw_bad_alloc();
    }
    // Counts or throws, but hands out no memory of its own.
    static void* allocate(size_t size) {
        check(size);
        return nullptr;
    }
    static long s_count;
    static long s_fail_at;
    const kpl::allocation_hooks* m_before;
};
long block_counter::s_count = 0;
long block_counter::s_fail_at = 0;

// The fields after the first, or "" when there is only one.
std::string after_first(const std::string& meta) {
    // "name=a,b;filler=x,x" gives "filler=x,x".
    const size_t semicolon = meta.find(';');
    return semicolon == std::string::npos ? "" : meta.substr(semicolon + 1);
}

}  // namespace

TEST_CASE("track_info_store: a text taken from the store itself survives the buffer's growth") {
    struct row {
        const char* what;
        std::function<void(track_info&)> edit;
        // The store's text after the edit, from its text before (meta fields, then "|" and the info fields).
        std::function<std::string(const std::string& meta, const std::string& info)> after;
    };
    // The edits run on "name=first value,second value" with the info field "codec=FLAC", and most
    // rows follow it with a filler field. Each edit passes pointers into the store's own buffer;
    // if the buffer were replaced before those texts were copied, the new text would be read from
    // memory already given up.
    const std::vector<row> rows = {
        {"meta_add with a field's own name and value",
         [](track_info& i) { i.meta_add(i.meta_name(0), track_info_store_npos, i.meta_value(0, 0), track_info_store_npos); },
         [](const std::string& m, const std::string& n) { return m + ";name=first value|" + n; }},
        {"meta_set with the name and value of the field it replaces",
         [](track_info& i) { i.meta_set(i.meta_name(0), track_info_store_npos, i.meta_value(0, 1), track_info_store_npos); },
         [](const std::string& m, const std::string& n) {
             // meta_set takes the old field away and adds the new one at the end, so the other
             // fields come first. Without a filler there are none, and no semicolon either.
             const std::string rest = after_first(m);
             return rest + (rest.empty() ? "" : ";") + "name=second value|" + n;
         }},
        {"meta_insert_value with a value of the same field",
         [](track_info& i) { i.meta_insert_value(0, 0, i.meta_value(0, 1), track_info_store_npos); },
         [](const std::string& m, const std::string& n) { return "name=second value," + m.substr(5) + "|" + n; }},
        {"meta_modify_value with the name of its field",
         [](track_info& i) { i.meta_modify_value(0, 1, i.meta_name(0), track_info_store_npos); },
         [](const std::string& m, const std::string& n) {
             // The length cut off is that of the whole first field, whose second value becomes
             // "name"; what is left is the filler field with its semicolon, or nothing.
             return "name=first value,name" + m.substr(std::strlen("name=first value,second value")) + "|" + n;
         }},
        {"info_set with an info field's own name and a meta value",
         [](track_info& i) { i.info_set(i.info_name(0), track_info_store_npos, i.meta_value(0, 0), track_info_store_npos); },
         [](const std::string& m, const std::string&) { return m + "|codec=first value"; }},
        {"info_add with an info field's own pair",
         [](track_info& i) { i.info_add(i.info_name(0), track_info_store_npos, i.info_value(0), track_info_store_npos); },
         [](const std::string& m, const std::string& n) { return m + "|" + n + ";" + n; }},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        // A field of one-byte values fills the buffer two bytes at a time up to and past its first sizes, so
        // that for some filler counts the edit itself finds no room and makes the buffer again elsewhere.
        bool moved = false;
        for (uint32_t filler = 0; filler < 600; ++filler) {
            track_info_store info = info_from_text("name=first value,second value");
            info.info_add("codec", track_info_store_npos, "FLAC", track_info_store_npos);
            if (filler) info.meta_add("filler", track_info_store_npos, "x", track_info_store_npos);
            // Starts at 1 because meta_add has already stored the first "x"; a filler of 0 leaves
            // the field out altogether. Index 1 is the filler field, after "name".
            for (uint32_t k = 1; k < filler; ++k) info.meta_add_value("x", 1);
            // Taken as separate strings before the edit, because the expected text is built from
            // the old content.
            const std::string meta = meta_text(info), infos = info_text(info);
            const uint32_t capacity = info.text_capacity();
            r.edit(info);
            // A changed capacity is the sign of a new buffer. The 30 allowed below is what the
            // largest replacement leaves, in the meta_set row: "name", "first value" and "second
            // value" with terminators, 5 + 12 + 13 bytes.
            moved = moved || info.text_capacity() != capacity;
            // A buffer made again holds the live texts and at most what the edit itself replaced.
            if (info.text_capacity() != capacity) CHECK(info.text_bytes_used() - info.text_bytes_live() <= 30);
            CHECK(meta_text(info) + "|" + info_text(info) == r.after(meta, infos));
            check_accounting(info);
        }
        // Without this the row could pass although no filler count had made the buffer move, and
        // would prove nothing about it.
        CHECK(moved);
    }
}

TEST_CASE("track_info_store: garbage from repeated edits is dropped, so the buffer stays bounded") {
    // Each edit leaves its old text behind; after tens of thousands of edits (megabytes of text written) the
    // buffer must still be about the size of the live text.
    struct row {
        const char* what;
        std::function<void(track_info_store&, uint32_t, const std::string&)> edit;
    };
    const std::vector<row> rows = {
        {"meta_modify_value", [](track_info_store& i, uint32_t, const std::string& v) {
             // Field 1 is "b", so the same single value is replaced every time.
             i.meta_modify_value(1, 0, v.c_str(), track_info_store_npos);
         }},
        {"meta_set of the same name", [](track_info_store& i, uint32_t, const std::string& v) {
             i.meta_set("b", track_info_store_npos, v.c_str(), track_info_store_npos);
         }},
        {"info_set of the same name", [](track_info_store& i, uint32_t, const std::string& v) {
             // The first call adds the field, since the info starts with codec only; the later
             // ones replace its value.
             i.info_set("bitrate", track_info_store_npos, v.c_str(), track_info_store_npos);
         }},
        {"values added and removed again", [](track_info_store& i, uint32_t n, const std::string& v) {
             // The three fields take turns, each starting with one value. Its third insertion
             // brings a field to four, and all but the value just put in front are then removed,
             // so the count runs 1, 2, 3, 4 and back to 1.
             i.meta_insert_value(n % 3, 0, v.c_str(), track_info_store_npos);
             if (i.meta_value_count(n % 3) > 3) i.meta_remove_values(n % 3, select_indexes([](uint32_t j) {
                 return j > 0;
             }));
         }},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        track_info_store info = info_from_text("a=1;b=2;c=3");
        info.info_add("codec", track_info_store_npos, "FLAC", track_info_store_npos);
        uint32_t largest_capacity = 0, largest_live = 0, largest_slots = 0;
        uint64_t written = 0;
        for (uint32_t n = 0; n < 20000; ++n) {
            // Lengths run from 1 to 200 and start over, so the 20,000 edits write 100 times
            // 20,100, or 2,010,000 characters, well over the million checked below.
            const std::string value(1 + n % 200, static_cast<char>('a' + n % 26));
            written += value.size();
            r.edit(info, n, value);
            // In the bound below, 210 is room for one value of up to 200 characters with its
            // terminator and a little more. With 100 live bytes the limit is 256 + 1,680, or
            // 1,936; with more than 256 live bytes it grows with them.
            const uint32_t garbage = info.text_bytes_used() - info.text_bytes_live();
            // Past the live text (and the smallest buffer), garbage goes at the next text stored; one edit
            // leaves at most four values' worth.
            REQUIRE(garbage <= std::max<uint32_t>(info.text_bytes_live(), 256) + 8 * 210);
            largest_capacity = std::max(largest_capacity, info.text_capacity());
            largest_live = std::max(largest_live, info.text_bytes_live());
            largest_slots = std::max(largest_slots, info.value_slots_used());
        }
        CHECK(written > 1000000);
        // The limit depends on the live text and not on the amount written: a largest live size of
        // 500 bytes allows 2,840.
        CHECK(largest_capacity <= std::max<uint32_t>(256, 4 * (largest_live + 210)));
        // Value slots are reused or dropped as well: no row keeps more than a few values at a
        // time, however many edits it makes.
        CHECK(largest_slots <= 64);
        check_accounting(info);
    }

    // Removing everything starts the buffer again from its beginning.
    track_info_store info = info_from_text("a=1,2,3;b=4");
    info.info_add("codec", track_info_store_npos, "x", track_info_store_npos);
    info.reset();
    CHECK(info.text_bytes_used() == 0);
    CHECK(info.value_slots_used() == 0);
    // The store must still be usable after the reset, not just empty.
    info.meta_add("c", track_info_store_npos, "5", track_info_store_npos);
    CHECK(meta_text(info) == "c=5");
    check_accounting(info);
}

TEST_CASE("track_info_store: a thousand fields and ten thousand values") {
    SUBCASE("1,000 fields: found by name, replaced, removed, reordered and copied") {
        track_info_store info;
        for (uint32_t i = 0; i < 1000; ++i) {
            const std::string name = "field " + std::to_string(i), value = "value " + std::to_string(i);
            // meta_add returns the index of the new field, which is the number of fields before
            // it.
            CHECK(info.meta_add(name.c_str(), track_info_store_npos, value.c_str(), track_info_store_npos) == i);
        }
        for (uint32_t i = 0; i < 1000; i += 37) {
            CHECK(info.meta_find(("FIELD " + std::to_string(i)).c_str()) == int32_t(i));
        }
        // Every tenth field replaced: it moves to the end, the others close up.
        for (uint32_t i = 0; i < 1000; i += 10) {
            // The name differs in case from the stored one and must still replace it. The new
            // spelling is kept, which lets the checks below tell replaced fields from untouched
            // ones.
            info.meta_set(("Field " + std::to_string(i)).c_str(), track_info_store_npos, "new", track_info_store_npos);
        }
        CHECK(std::string(info.meta_name(0)) == "field 1");
        // 100 fields have moved, so the 900 untouched ones fill positions 0 to 899 in their old
        // order, and "Field 0" to "Field 990" follow from 900 on.
        CHECK(std::string(info.meta_name(899)) == "field 999");
        CHECK(std::string(info.meta_name(900)) == "Field 0");
        CHECK(std::string(info.meta_value(999, 0)) == "new");
        // The even positions go; the rest reversed.
        CHECK(info.meta_remove_mask(select_indexes([](uint32_t i) { return i % 2 == 0; })) == 500);
        // The 500 fields left are those from the odd positions: "field 2", once at position 1, is
        // now first, and "Field 990", once at 999, is last.
        std::vector<size_t> order(500);
        for (size_t k = 0; k < 500; ++k) order[k] = 499 - k;
        const std::string before = meta_text(info);
        info.meta_reorder(order.data());
        CHECK(std::string(info.meta_name(0)) == "Field 990");
        CHECK(std::string(info.meta_name(499)) == "field 2");
        // A reversal undoes itself, so the same order applied again must bring back the text saved
        // before.
        info.meta_reorder(order.data());
        CHECK(meta_text(info) == before);
        check_accounting(info);
        track_info_store copy(info);
        CHECK(meta_text(copy) == before);
        check_accounting(copy);
    }
    SUBCASE("10,000 values in each of two fields added in turn, then some inserted in front and removed") {
        // Fields 0 and 2 grow while "between" at index 1 keeps its one value, which shows whether
        // growth on either side disturbs a neighbour.
        track_info_store info = info_from_text("a=a0;between=x;b=b0");
        std::vector<std::string> a = {"a0"}, b = {"b0"};
        for (uint32_t n = 1; n < 10000; ++n) {
            // The two vectors repeat every edit made to the store and are the expected content at
            // the end.
            a.push_back("a" + std::to_string(n));
            b.push_back("b" + std::to_string(n));
            info.meta_add_value(a.back().c_str(), 0);
            info.meta_add_value(b.back().c_str(), 2);
        }
        // Fields that take turns growing leave their old runs behind; no more garbage than values.
        CHECK(info.value_slots_used() <= 4 * (a.size() + b.size()));
        for (uint32_t n = 0; n < 100; ++n) {
            const std::string v = "front" + std::to_string(n);
            info.meta_insert_value(2, 0, v.c_str(), track_info_store_npos);
            // Each insertion goes in front of the one before, so "front99" ends up first and field
            // b has 10,100 values.
            b.insert(b.begin(), v);
        }
        // Values 0, 3, 6 and so on up to 9,999 stay, 3,334 in all. The loop below must keep the
        // same ones.
        info.meta_remove_values(0, select_indexes([](uint32_t j) { return j % 3 != 0; }));
        std::vector<std::string> kept;
        for (size_t j = 0; j < a.size(); j += 3) kept.push_back(a[j]);
        a = kept;
        // Holds the vectors by reference, so it compares with their content at the time of the
        // call, after the removal above.
        const auto check_values = [&](const track_info& i) {
            // The counts have to be right before the loops start, or they would ask for values
            // that do not exist; REQUIRE ends the test here instead.
            REQUIRE(i.meta_value_count(0) == a.size());
            REQUIRE(i.meta_value_count(2) == b.size());
            // The results are gathered into one check rather than making one for each of more than
            // 13,000 values.
            bool same = true;
            for (uint32_t j = 0; j < a.size(); ++j) same = same && a[j] == i.meta_value(0, j);
            for (uint32_t j = 0; j < b.size(); ++j) same = same && b[j] == i.meta_value(2, j);
            CHECK(same);
            CHECK(std::string(i.meta_value(1, 0)) == "x");
        };
        check_values(info);
        check_accounting(info);
        track_info_store copy(info);
        check_values(copy);
        // A field's first value takes no slot, so "between" adds nothing and the others one less
        // than their count: 3,333 + 10,099. The equality also shows that a copy takes over none of
        // the source's abandoned runs.
        CHECK(copy.value_slots_used() == a.size() - 1 + b.size() - 1);
        check_accounting(copy);
    }
}

TEST_CASE("track_info_store: a typical file's info takes a handful of heap blocks, and a copy fewer") {
    // With every text in a block of its own this info took 49 blocks and a copy 46.
    track_info_store source;
    // Filled before any counter exists, so these blocks are not part of any count.
    fill_typical_flac_info(source);
    REQUIRE(source.meta_count() == 13);
    long build_blocks = 0, copy_blocks = 0, read_blocks = 0;
    {
        track_info_store built;
        // Made after the empty store, so only the filling is counted and not the store's
        // construction.
        block_counter counter;
        fill_typical_flac_info(built);
        build_blocks = counter.count();
    }
    {
        block_counter counter;
        // Made after the counter, unlike above, because here the construction is the copy being
        // measured.
        track_info_store copy(source);
        copy_blocks = counter.count();
    }
    {
        block_counter counter;
        for (uint32_t i = 0; i < source.meta_count(); ++i) (void)source.meta_value(i, 0);
        (void)source.meta_find("TITLE");
        (void)source.info_get_by_name("codec");
        // Looking up and reading must take no block at all, so the limit below is exactly 0.
        read_blocks = counter.count();
    }
    CAPTURE(build_blocks);
    CAPTURE(copy_blocks);
    CHECK(build_blocks <= 5);
    CHECK(copy_blocks <= 3);
    CHECK(read_blocks == 0);
}

TEST_CASE("track_info_store: an edit whose allocation fails leaves the store as it was") {
    // Differs from the store under test in both its meta and its info fields, so a copy that
    // stopped halfway would show in either part.
    track_info_store other = info_from_text("x=1,2,3;y=4");
    other.info_add("codec", track_info_store_npos, "Opus", track_info_store_npos);
    struct row {
        const char* what;
        std::function<void(track_info_store&)> edit;
    };
    // Longer than the room left in the buffer below.
    static const char* const long_text = "a text of more than fifty bytes, longer than any room left behind";
    // meta_add takes its value from the store itself, so that case also covers a failure while one
    // of the store's own texts is in use. "A" names the existing field "a" in another case, which
    // makes meta_set a replacement.
    const std::vector<row> rows = {
        {"meta_add", [](track_info_store& i) { i.meta_add(long_text, track_info_store_npos, i.meta_value(2, 0), track_info_store_npos); }},
        {"meta_set", [](track_info_store& i) { i.meta_set("A", track_info_store_npos, long_text, track_info_store_npos); }},
        {"meta_insert_value", [](track_info_store& i) { i.meta_insert_value(2, 0, long_text, track_info_store_npos); }},
        {"meta_modify_value", [](track_info_store& i) { i.meta_modify_value(0, 0, long_text, track_info_store_npos); }},
        {"info_set", [](track_info_store& i) { i.info_set("bitrate", track_info_store_npos, long_text, track_info_store_npos); }},
        {"copy", [&](track_info_store& i) { i.copy(other); }},
        {"copy_meta", [&](track_info_store& i) { i.copy_meta(other); }},
        {"copy_info", [&](track_info_store& i) { i.copy_info(other); }},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        bool done = false;
        // Fails the first block, then the second, and so on, each on a newly built store, until
        // the edit gets through without reaching the failing one. An edit that takes two blocks
        // fails at 1 and 2 and succeeds at 3; one needing 39 or more would leave done false.
        for (long fail_at = 1; fail_at < 40 && !done; ++fail_at) {
            CAPTURE(fail_at);
            // Filled until the long text no longer fits, so the edit must make the buffer again.
            track_info_store info = info_from_text("a=1,2;b=2;c=3");
            // The loop below adds two bytes at a time to field 1 until at most 50 are free, fewer
            // than long_text needs.
            info.info_add("codec", track_info_store_npos, "FLAC", track_info_store_npos);
            while (info.text_capacity() - info.text_bytes_used() > 50) info.meta_add_value("x", 1);
            const std::string before = meta_text(info) + "|" + info_text(info);
            try {
                // Lives inside the try block, so it is gone and the old hooks are back before the
                // handler runs. The texts built there for the comparison can then allocate without
                // being counted or failed.
                block_counter failing(fail_at);
                r.edit(info);
                // Reached only when the edit did not throw.
                done = true;
            } catch (const std::bad_alloc&) {
                CHECK(meta_text(info) + "|" + info_text(info) == before);
            }
            // Runs after failures too: the byte counts must match the unchanged texts, not just
            // the texts themselves.
            check_accounting(info);
        }
        // Shows that the edit can succeed at all, so the row did not consist of failures only.
        CHECK(done);
    }
}
