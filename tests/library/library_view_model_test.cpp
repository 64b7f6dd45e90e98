// The tag view over tracks whose browse records are set directly (no files): keys, pseudo items, order,
// albums, titles with their link targets, playback lists and rebuilds on library changes. Also the list
// texts and the markup escaping the titles rely on.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/kpl/codepage.h"
#include "foundation/tasks/leavable_thread.h"
#include "foundation/tasks/main_thread_queue.h"
#include "library/library_view_model.h"
#include "shell/localization.h"
#include "tests/support/string_lists.h"

namespace {

// The texts of one track's record, filled by position in the rows below: title, artist, album
// artist, genre, album, track number, date. An empty string stands for a missing value, and "; "
// inside a text separates several values, as in "Ann; Bob".
struct fields {
    const char* title;
    const char* artist;
    const char* album_artist;
    const char* genre;
    const char* album;
    const char* track;
    const char* date;
};

// Makes a track, or retags one: the registry gives the same handle for the same location, so a
// second call with a known path replaces the record of the track the library already holds. Tests
// use this to change tags without touching the library's list. `stamp` is the file time that
// playback lists compare when two files have equal formats.
track_handle_ref make_track(const std::string& path, const fields& f, uint64_t stamp = 1) {
    track_handle_ref out;
    // A path of its own ("file://...") or one under a folder that is not there.
    const std::string location = path.compare(0, 7, "file://") == 0 ? path : "file://C:\\vm\\" + path;
    track_handle_registry::get().get_handle(out, track_location(location.c_str(), 0));
    browse_fields_builder r;
    r.set(browse_title, f.title);
    r.set(browse_artist, f.artist);
    r.set(browse_album_artist, f.album_artist);
    r.set(browse_genre, f.genre);
    r.set(browse_album, f.album);
    r.set(browse_track_number, f.track);
    r.set(browse_date, f.date);
    out->set_info(r, stamp, 0, true);
    return out;
}

// A media library whose state the tests set directly. They change `tracks` and then call
// `listener` themselves, as a real library would after a scan, so nothing reaches the view until a
// test says so. It keeps one listener, which is why a second view for comparison needs a library
// of its own. Tests own it on their stack, so the reference counting does nothing.
class fake_library final : public media_library {
public:
    std::vector<track_handle_ref> tracks;
    library_change_listener* listener = nullptr;
    bool indexing = false;
    bool refuse_load = false;  // register_listener throws, as a library that cannot be loaded does
    // Whether it offers snapshots (the tracks as they are when one is taken), and how many were listed on the
    // thread that made the library and on others.
    bool snapshots = false;
    // `main_thread` is taken when the library is constructed, so the library must be made on the
    // thread that plays the main thread. The counters are raised with InterlockedIncrement,
    // because a worker and the main thread may both list.
    struct listings {
        DWORD main_thread = GetCurrentThreadId();
        volatile LONG on_main = 0, elsewhere = 0;
    };
    // Shared with the snapshots, which may still be counting on a worker while the test goes on.
    std::shared_ptr<listings> listed = std::make_shared<listings>();

    uint32_t release() override { return 1; }
    uint32_t add_ref() override { return 1; }
    bool query(service_ref&, const kpl::guid&) override { return false; }
    bool contains(const track_handle_ref&) override { return false; }
    void enumerate(library_enum_callback&) override {}
    // Replaces what `out` held and keeps the library's order. Tests on equal titles and on an
    // album's last track depend on that order.
    void list_all(library_track_list& out) override {
        kpl::list_remove_all(out);
        track_list all;
        for (const auto& t : tracks) all.append(t);
        out.insert_from(all, 0);
    }
    // Snapshots whose tracks are also read as bare pointers (`tracks`), and ordered_snapshot offered.
    bool bare = false;
    volatile LONG ordered_taken = 0;
    // Null means that no snapshot is offered, and the view then has to list the tracks another
    // way.
    std::shared_ptr<const library_track_snapshot> snapshot() override {
        if (!snapshots) return nullptr;
        return copy_now();
    }
    // Offered only together with bare reading. Each request is counted, which lets a test tell
    // from `ordered_taken` by which way the view read the library.
    std::shared_ptr<const library_track_snapshot> ordered_snapshot() override {
        if (!bare) return nullptr;
        InterlockedIncrement(&ordered_taken);
        return copy_now(ordered_listed);
    }
    std::shared_ptr<listings> ordered_listed = std::make_shared<listings>();  // the ordered snapshots' reads
    std::shared_ptr<const library_track_snapshot> copy_now() { return copy_now(listed); }
    // Copies the handles as they are now, so later changes to `tracks` do not reach the snapshot,
    // and the snapshot keeps its tracks alive by itself. `counts` says where its reads are
    // recorded: those of plain snapshots go to `listed`, those of ordered ones to
    // `ordered_listed`.
    std::shared_ptr<const library_track_snapshot> copy_now(const std::shared_ptr<listings>& counts) {
        struct copy final : library_track_snapshot {
            std::vector<track_handle_ref> held;
            std::shared_ptr<listings> listed;
            bool bare = false;
            uint32_t count() const override { return static_cast<uint32_t>(held.size()); }
            // Counted under the thread that calls, not the one that took the snapshot: a snapshot
            // taken on the main thread and listed on a worker raises `elsewhere`.
            void list(library_track_array& out) const override {
                InterlockedIncrement(GetCurrentThreadId() == listed->main_thread ? &listed->on_main : &listed->elsewhere);
                for (const auto& t : held) out.append(t);
            }
            // Null tells the caller to use list() instead. The pointers are borrowed from `held`
            // and hold no reference, so they are good only while the snapshot lives; whoever wants
            // a track for longer must take a handle of its own.
            const std::vector<track_handle*>* tracks(std::vector<track_handle*>& scratch) const override {
                if (!bare) return nullptr;
                InterlockedIncrement(GetCurrentThreadId() == listed->main_thread ? &listed->on_main : &listed->elsewhere);
                for (const auto& t : held) scratch.push_back(t.get());
                return &scratch;
            }
        };
        std::shared_ptr<copy> made = std::make_shared<copy>();
        made->held = tracks;
        made->listed = counts;
        made->bare = bare;
        return made;
    }
    void show_preferences() override {}
    // Throws before the listener is stored, so after a refused load `listener` is still null and a
    // later attempt starts from the same state.
    void register_listener(library_change_listener* l) override {
        if (refuse_load) throw std::runtime_error("cannot load");
        listener = l;
    }
    // Clears the entry only for the listener that holds it, so a view going away cannot take out
    // another one's registration.
    void unregister_listener(library_change_listener* l) override {
        if (listener == l) listener = nullptr;
    }
    bool is_indexing() override { return indexing; }
};

// Records what a view tells its host. The two reports about a lost place are kept in separate
// lists because they come at different times: the first during the library's change, the second
// when a worker has looked at the folder. `on_change` runs inside the notification, so it sees the
// view as it is at that moment.
struct library_view_model_host_log final : library_view_host {
    int changed = 0;
    std::vector<bool> indexing;
    std::vector<std::string> gone;     // the reasons of on_place_gone
    std::vector<std::string> reasons;  // those of on_place_gone_reason
    std::function<void()> on_change;   // called at each on_items_changed, when set
    void on_items_changed() override {
        ++changed;
        if (on_change) on_change();
    }
    void on_indexing_changed(bool on) override { indexing.push_back(on); }
    void on_place_gone(const char* reason) override { gone.push_back(reason); }
    void on_place_gone_reason(const char* reason) override { reasons.push_back(reason); }
};

// The choice made on one level. An empty list means that nothing was chosen there, which leaves
// that level open: path({keys({}), keys({L"Ann"})}) is any genre, then the artist Ann.
key_list keys(std::initializer_list<const wchar_t*> texts) {
    key_list out;
    for (const wchar_t* t : texts) out.append(list_text(t));
    return out;
}

// The number of lists is the level shown. path({}) is level 0, the genres; one list leads to the
// artists, two to the albums and three to the songs. So path({}) and path({keys({})}) are
// different places, although neither restricts anything.
node_path path(std::initializer_list<key_list> levels) { return node_path(levels); }

std::vector<std::string> library_view_model_item_texts(library_node& node) {
    std::vector<std::string> out;
    for (const list_text& t : node.items()) out.push_back(t.utf8());
    return out;
}

std::vector<std::string> track_names(const track_list& list) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.count(); ++i) {
        std::string p = list.items()[i]->get_location().get_path();
        out.push_back(p.substr(p.rfind('\\') + 1));
    }
    return out;
}

// The file names of the tracks of `item` (a key of the view's level), sorted.
std::vector<std::string> sorted_names_of(library_view_model& view, const std::string& item) {
    track_list t;
    view.get_tracks_of(keys({list_text::from_utf8(item.c_str()).text()}), t);
    std::vector<std::string> names = track_names(t);
    std::sort(names.begin(), names.end());
    return names;
}

// For expectations about which tracks an item has, where their order is not the point.
// sorted_names_of sorts the other side the same way.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Follows the cursors from first() until next() leaves a null one. Each step receives its result
// in a fresh cursor, so `at` stays valid while it is being asked for its successor.
std::vector<std::string> library_view_model_walk(item_enumerator& list) {
    std::vector<std::string> out;
    item_cursor_ref at;
    list.first(at);
    while (at) {
        track_handle_ref h;
        at->get_handle(h);
        std::string p = h->get_location().get_path();
        out.push_back(p.substr(p.rfind('\\') + 1));
        item_cursor_ref next;
        at->next(next);
        at = next;
    }
    return out;
}

// A path as "a|b/c": levels separated by '/', keys by '|'.
std::string path_text(const node_path& p) {
    // An open level leaves nothing between the slashes: no genre and the artist Ann give "/Ann".
    // The places path({}) and path({keys({})}) both give an empty text, so a test that must tell
    // them apart has to look at the size or the level as well.
    std::string out;
    for (size_t i = 0; i < p.size(); ++i) {
        if (i) out += "/";
        bool first = true;
        for (const list_text& k : p[i]) {
            if (!first) out += "|";
            first = false;
            out += k.utf8();
        }
    }
    return out;
}

std::wstring wide_of(const char* text) {
    kpl::wide_array w;
    kpl::utf8_to_wide_array(w, text);
    return w.c_str();
}

// Loads the US English table (0x409). The expected texts such as "[all genres]" and "All songs"
// come from it, so a test that compares them must call ensure_language first.
struct language_once {
    language_once() { load_language_table(0x409); }
};

// The static object is constructed on the first call only, so the table is loaded once however
// many tests ask for it.
void ensure_language() { static language_once once; }

using library_view_model_strings = std::vector<std::string>;

}  // namespace

TEST_CASE("list texts share one empty value and compare by code units; markup escapes only angle brackets") {
    list_text empty(L""), none;
    CHECK(empty.is_shared_empty());
    // A text made from L"" and a default one point at the same buffer, so empty texts need no
    // memory of their own.
    CHECK(none.marked() == empty.marked());
    // marked() is the text with one character in front of it, here a space; text() starts behind
    // that character. An empty text is therefore " " when marked.
    CHECK(std::wstring(empty.marked()) == L" ");
    list_text grown(L"");
    // Appending has to leave the shared empty buffer first, or every other empty text would change
    // too.
    grown.append(L"ab");
    grown.append(L"c");
    CHECK(std::wstring(grown.marked()) == L" abc");
    CHECK_FALSE(grown.is_shared_empty());
    // Logical order, code units breaking ties (Wine's StrCmpLogicalW calls these pairs equal).
    CHECK(list_text_compare_logical(list_text(L"x2"), list_text(L"x10")) < 0);
    // Case alone decides here: 'A' comes before 'a' by code unit. In the pair below, "x01y" and
    // "x1y" have the same number, so the code units must decide again; a result of 0 would merge
    // two different items into one.
    CHECK(list_text_compare_logical(list_text(L"ABC"), list_text(L"abc")) < 0);
    CHECK(list_text_compare_logical(list_text(L"x01y"), list_text(L"x1y")) != 0);

    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"a<b", "a < b"}, {"a < b", "a < b"}, {"<b", "< b"}, {"a>", "a >"}, {"a&b\"c'", "a&b\"c'"},
                 {"<<", "<  <"}};
    // A bracket gets a space on each side where the text has a neighbour that is not a space
    // already, and none at the ends of the text. In "<<" the first bracket adds a space after
    // itself and the second one before itself, which gives two spaces between them. "a < b" stays
    // as it is.
    for (const auto& c : cases) {
        syslink_text t;
        t.append_escaped(c.in);
        CHECK_MESSAGE(t.markup() == c.out, c.in);
    }
}

TEST_CASE("copies of a list text share its buffer; appending to one, assigning or dropping one leaves the others") {
    list_text first(L"Abbey Road");
    list_text copy(first);
    CHECK(copy.marked() == first.marked());  // one buffer for both
    list_text third;
    third = copy;
    CHECK(third.marked() == first.marked());
    // The buffer has three holders at this point. Appending must give `copy` a buffer of its own
    // first, or `first` and `third` would grow with it.
    copy.append(L" [1969]");
    CHECK(std::wstring(copy.text()) == L"Abbey Road [1969]");
    CHECK(std::wstring(first.text()) == L"Abbey Road");
    CHECK(std::wstring(third.text()) == L"Abbey Road");
    {
        list_text_list list;
        for (int i = 0; i < 3; ++i) list.append(first);
        list_text_list again(list);
        list.clear();
        // The texts of the copied list keep the buffer alive after the list they came from was
        // cleared.
        for (const list_text& t : again) CHECK(std::wstring(t.marked()) == L" Abbey Road");
    }
    first = list_text(L"Let It Be");  // the old buffer still belongs to `third`
    CHECK(std::wstring(third.marked()) == L" Abbey Road");
    const list_text& same = third;
    // `third` is the last holder of its buffer here, since `first` was given another text and the
    // lists are gone. An assignment that released the old buffer before taking the new one would
    // free the very text it is about to use.
    third = same;
    CHECK(std::wstring(third.text()) == L"Abbey Road");
    list_text moved(std::move(third));
    // A moved-from text must be a valid empty one, not a null, because it can still be read,
    // assigned and destroyed.
    CHECK(third.is_shared_empty());
    CHECK(std::wstring(moved.text()) == L"Abbey Road");
    CHECK(moved == list_text(L"Abbey Road"));
}

TEST_CASE("text lists swap whole, empty or not, and take moved texts") {
    // Gives a list's texts read forwards and checks them against the same list read backwards.
    // After a swap the first and last nodes must point at the sentinel of their new list; a link
    // left on the old one would lead the walk into the wrong list.
    const auto texts = [](const list_text_list& list) {
        std::vector<std::wstring> out;
        for (const list_text& t : list) out.push_back(t.text());
        // Walk back as well: the links of both ends must lead to this list's own sentinel.
        std::vector<std::wstring> back;
        for (list_text_list::node* n = list.sentinel()->previous; n != list.sentinel(); n = n->previous)
            back.insert(back.begin(), n->text.text());
        CHECK(back == out);
        return out;
    };
    list_text_list a, b, empty;
    a.append(list_text(L"one"));
    list_text moved(L"two");
    a.append(std::move(moved));
    CHECK(moved.empty());
    b.append(list_text(L"three"));
    a.swap(b);
    CHECK(texts(a) == std::vector<std::wstring>{L"three"});
    CHECK(texts(b) == std::vector<std::wstring>{L"one", L"two"});
    // The counts must change places along with the nodes, since they are kept apart from the links
    // that the walk checks.
    CHECK(a.count() == 1);
    CHECK(b.count() == 2);
    // The empty side is the special case: `b` must end with a sentinel linked to itself, not to
    // the nodes it gave away, and `empty` must take over both ends of the chain.
    b.swap(empty);
    CHECK(b.empty());
    CHECK(texts(b).empty());
    CHECK(texts(empty) == std::vector<std::wstring>{L"one", L"two"});
    // Swapping a list with itself must leave its links as they are and not lose the one node it
    // has.
    a.swap(a);
    CHECK(texts(a) == std::vector<std::wstring>{L"three"});
    b.append(list_text(L"four"));  // a list emptied by a swap takes items again
    CHECK(texts(b) == std::vector<std::wstring>{L"four"});
}

namespace {

// Where a list differs from the texts it should hold, walked forwards and backwards (both ends' links must
// lead to its own sentinel); empty when it holds them.
std::string list_mismatch(const list_text_list& list, const std::vector<std::wstring>& expected) {
    // Narrows for the message only; the comparison itself is made on the wide texts.
    const auto narrow = [](const std::wstring& w) { return std::string(w.begin(), w.end()); };
    // Returns at once when the counts differ. The walks that follow then check the links against a
    // count already known to be right.
    if (list.count() != expected.size())
        return "count " + std::to_string(list.count()) + ", expected " + std::to_string(expected.size());
    size_t i = 0;
    for (const list_text& t : list) {
        // Tested before indexing, so a chain with too many nodes ends in a message and not in a
        // read beyond `expected`.
        if (i == expected.size()) return "more items than the count";
        if (expected[i] != t.text()) return "item " + std::to_string(i) + " \"" + narrow(t.text()) + "\", expected \"" + narrow(expected[i]) + "\"";
        ++i;
    }
    if (i != expected.size()) return "fewer items than the count";
    // `i` holds the full count here and runs down as the walk goes back. Reaching 0 with a node
    // left means extra nodes; ending above 0 means that some are missing. With three items the
    // texts are compared at 2, 1 and 0.
    for (list_text_list::node* n = list.sentinel()->previous; n != list.sentinel(); n = n->previous) {
        if (i == 0) return "more items backwards than forwards";
        if (expected[--i] != n->text.text()) return "backwards, item " + std::to_string(i) + " differs";
    }
    return i == 0 ? std::string() : "fewer items backwards than forwards";
}

std::wstring item_text(const wchar_t* prefix, size_t i) { return prefix + std::to_wstring(i); }

}  // namespace

TEST_CASE("text lists over lengths that cross their node blocks: appends, inserts, copies, swaps, clears; node "
          "pointers stay valid") {
    // The lengths cross the blocks: the first four nodes are each on their own, then blocks of 4, 8, ... 4096.
    for (const size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u, 16u, 4095u, 4096u, 4097u, 8192u, 9000u}) {
        CAPTURE(length);
        list_text_list list;
        std::vector<std::wstring> expected;
        std::vector<list_text_list::node*> nodes;  // taken as they are made, checked after all the appends
        for (size_t i = 0; i < length; ++i) {
            expected.push_back(item_text(L"t", i));
            // Even positions append a moved text and odd ones a copied one, so both forms of
            // append meet the edges of the blocks.
            if (i % 2) {
                nodes.push_back(list.append(list_text(expected.back())));
            } else {
                list_text moved(expected.back());
                nodes.push_back(list.append(std::move(moved)));
            }
        }
        CHECK(list_mismatch(list, expected).empty());

        // Inserts at the head, in the middle and at the end.
        nodes.push_back(list.insert_before(list.head(), list_text(L"head")));
        expected.insert(expected.begin(), L"head");
        list_text_list::node* middle = list.head();
        // Both sides take the same index. For length 4 the list is head, t0, t1, t2, t3 at this
        // point; two steps (5 / 2) from the head lead to t1, and the vector also inserts at index
        // 2. For length 0 no step is taken and the text goes in before "head".
        for (size_t i = 0; i < expected.size() / 2; ++i) middle = middle->next;
        nodes.push_back(list.insert_before(middle, list_text(L"middle")));
        expected.insert(expected.begin() + expected.size() / 2, L"middle");
        nodes.push_back(list.insert_before(list.sentinel(), list_text(L"end")));
        expected.push_back(L"end");
        CHECK(list_mismatch(list, expected).empty());
        // Only the first `length` entries of `nodes` are appended ones; the three inserted nodes
        // follow them. The pointers must hold because a node is never moved when the list gets
        // another block.
        for (size_t i = 0; i < length; ++i) {
            if (nodes[i]->text.text() != item_text(L"t", i)) FAIL_CHECK("node " << i << " no longer holds its text");
        }

        // A copy holds its own nodes: appending to it leaves the original.
        list_text_list copy(list);
        CHECK(copy == list);
        copy.append(list_text(L"copy's"));
        CHECK(copy != list);
        CHECK(list_mismatch(list, expected).empty());
        std::vector<std::wstring> copy_expected = expected;
        copy_expected.push_back(L"copy's");
        CHECK(list_mismatch(copy, copy_expected).empty());

        // Assigned to a longer list, a shorter one and itself.
        list_text_list longer, shorter;
        // Gives the longer list length + 7 items against the length + 3 of `list`, so that
        // assignment has items to spare; the shorter one, with a single item, has to grow. `list`
        // has at least three items even for length 0.
        for (size_t i = 0; i < length + 7; ++i) longer.append(list_text(item_text(L"long", i)));
        shorter.append(list_text(L"short"));
        longer = list;
        shorter = list;
        const list_text_list& same = list;
        list = same;
        CHECK(list_mismatch(longer, expected).empty());
        CHECK(list_mismatch(shorter, expected).empty());
        CHECK(list_mismatch(list, expected).empty());
        // Shows that the assignment copied the nodes: an append to the target must not appear in
        // the source.
        longer.append(list_text(L"longer's"));
        CHECK(list_mismatch(list, expected).empty());

        // Equality looks at every text, the last too.
        shorter.append(list_text(L"x"));
        copy = list;
        copy.append(list_text(L"y"));
        // Both lists are `list` with one more text, "x" in one and "y" in the other. Counts and
        // all earlier texts agree, so a comparison that stopped before the last item would call
        // them equal.
        CHECK(shorter != copy);

        // A swap with a list of another length, then appends to both: each goes on with the other's blocks.
        list_text_list other;
        std::vector<std::wstring> other_expected;
        for (size_t i = 0; i < 6; ++i) {
            other_expected.push_back(item_text(L"o", i));
            other.append(list_text(other_expected.back()));
        }
        list.swap(other);
        // The expectations change places with the lists, so each vector still describes the
        // variable it is named for.
        std::swap(expected, other_expected);
        // With 4100 appends each list goes through at least one block of 4096 nodes after the
        // swap. A list that kept its old idea of the room left in its block would write into nodes
        // that now belong to the other.
        for (size_t i = 0; i < 4100; ++i) {
            expected.push_back(item_text(L"after", i));
            list.append(list_text(expected.back()));
            other_expected.push_back(item_text(L"more", i));
            other.append(list_text(other_expected.back()));
        }
        CHECK(list_mismatch(list, expected).empty());
        CHECK(list_mismatch(other, other_expected).empty());
        // The nodes went with the swap and stayed where they were.
        for (size_t i = 0; i < length; ++i) {
            // These nodes belong to `other` now, but their addresses must be the ones noted when
            // they were appended to `list`.
            if (nodes[i]->text.text() != item_text(L"t", i)) FAIL_CHECK("node " << i << " no longer holds its text");
        }

        // Cleared, a list takes items again.
        other.clear();
        CHECK(list_mismatch(other, {}).empty());
        other.append(list_text(L"again"));
        CHECK(list_mismatch(other, {L"again"}).empty());
        // The second clear is followed by a refill to the full length, so a cleared list is also
        // taken across the block edges again.
        other.clear();
        std::vector<std::wstring> refilled;
        for (size_t i = 0; i < length; ++i) {
            refilled.push_back(item_text(L"t", i));
            other.append(list_text(refilled.back()));
        }
        CHECK(list_mismatch(other, refilled).empty());
    }
}

TEST_CASE("a link key leads to the artists of a genre, the albums of an artist or the songs of an album") {
    const struct {
        key_list genres, artists;
        const wchar_t* album;
        const char* path;
    } cases[] = {
        {keys({}), keys({}), L"X", ""},
        {keys({L"Rock"}), keys({}), L"", "Rock"},
        {keys({L"Rock"}), keys({}), L"X", "Rock"},
        {keys({}), keys({L"A"}), L"", "[all genres]/A"},
        {keys({}), keys({L"A", L"B"}), L"X [1999]", "[all genres]/A|B/X [1999]"},
        {keys({L"Rock", L"Pop"}), keys({L"A"}), L"X", "Rock|Pop/A/X"},
    };
    // Shows what the path drops and adds. An album without an artist is ignored, so Rock with
    // album X gives just "Rock". An artist without a genre gets "[all genres]" in the first place,
    // because a level cannot be left out. Several genres or artists stay together on one level.
    for (const auto& c : cases) {
        library_view_key key;
        key.genres = c.genres;
        key.artists = c.artists;
        key.album = list_text(c.album);
        CHECK(path_text(key.to_path()) == c.path);
    }
}

TEST_CASE("levels: keys cut at \"; \", pseudo items, logical order with case kept apart") {
    ensure_language();
    // The same levels from a listed copy of the library and from its ordered snapshot read as bare tracks.
    bool bare = false;
    SUBCASE("listed") {}
    SUBCASE("bare") { bare = true; }
    fake_library lib;
    lib.bare = bare;
    // k1 has the two genres Rock and Pop, while k2 has the single genre "Rock;Pop", as the space
    // after the semicolon is missing. The artists "Bob" and "bob" and the titles "abc" and "ABC"
    // differ in case alone and must remain separate items.
    lib.tracks = {
        make_track("k1.flac", {"Track 10", "Ann", "", "Rock; Pop", "One", "10", "2001"}),
        make_track("k2.flac", {"Track 2", "Ann", "", "Rock;Pop", "One", "2", "2001"}),
        make_track("k3.flac", {"abc", "Bob", "", "Jazz", "Two", "1", "1990"}),
        make_track("k4.flac", {"ABC", "bob", "", "Jazz", "Two", "2", "1990"}),
    };
    library_view_model_host_log host;
    library_view_model view(host, path({}), &lib);
    // The constructor registers the view and tells the host the indexing state once, even though
    // nothing has changed yet.
    CHECK(lib.listener == &view);
    CHECK(host.indexing == std::vector<bool>{false});

    // What the lines show depends on the choices. With an artist chosen the album is "One [2001]";
    // with none chosen the artist stands in front, as in "Bob - Two [1990]". Songs of one album
    // carry their track number, 02 before 10, while songs of several albums show the title alone.
    const struct {
        node_path at;
        library_view_model_strings items;
    } cases[] = {
        {path({}), {"Jazz", "Pop", "Rock", "Rock;Pop"}},
        {path({keys({L"Rock"})}), {"[albums by all artists]", "Ann"}},
        {path({keys({L"[all genres]"})}), {"Ann", "Bob", "bob"}},
        {path({keys({L"Jazz"}), keys({})}), {"[songs from all albums]", "Bob - Two [1990]", "bob - Two [1990]"}},
        // One album: no "[songs from all albums]".
        {path({keys({L"Rock"}), keys({L"Ann"})}), {"One [2001]"}},
        {path({keys({}), keys({}), keys({L"Ann - One [2001]"})}), {"02. Track 2", "10. Track 10"}},
        // Several albums: titles only, logical order; "abc" and "ABC" adjacent and separate.
        {path({keys({}), keys({}), keys({L"[songs from all albums]"})}), {"ABC", "abc", "Track 2", "Track 10"}},
        // A pseudo item chosen with others lifts the restriction.
        {path({keys({L"Jazz", L"[all genres]"})}), {"Ann", "Bob", "bob"}},
        {path({keys({L"Jazz"}), keys({L"Bob", L"[albums by all artists]"})}), {"[songs from all albums]", "Bob - Two [1990]", "bob - Two [1990]"}},
    };
    for (const auto& c : cases) {
        view.set_path(c.at);
        CHECK_MESSAGE(library_view_model_item_texts(view) == c.items, path_text(c.at));
        node_path back;
        view.get_path(back);
        // Only the number of levels is compared.
        CHECK(back.size() == c.at.size());
    }

    view.set_path(path({keys({L"Rock"})}));
    CHECK(view.is_summary_item(list_text(L"[albums by all artists]")));
    CHECK_FALSE(view.is_summary_item(list_text(L"Ann")));
    CHECK(view.item_has_tracks(list_text(L"Ann")));
    CHECK_FALSE(view.item_has_tracks(list_text(L"Nobody")));
    track_list t;
    view.get_tracks_of(keys({L"Ann"}), t);
    CHECK(track_names(t) == library_view_model_strings{"k1.flac"});  // k2's genre is the one key "Rock;Pop"
    CHECK(library_view_model_item_texts(view) == library_view_model_strings{"[albums by all artists]", "Ann"});
    CHECK(view.level() == 1);
    view.set_path(path({keys({}), keys({L"Ann"}), keys({L"One [2001]"})}));
    // The tracks come in the order of the songs shown, number 2 before number 10, although k1
    // stands first in the library.
    view.get_all_tracks(t);
    CHECK(track_names(t) == library_view_model_strings{"k2.flac", "k1.flac"});
    // Makes sure that the two subcases really read the library in different ways; otherwise the
    // second would repeat the first.
    CHECK((lib.ordered_taken != 0) == bare);
}

TEST_CASE("genres and artists: each value of a track once, empty pieces left out, a track without a record in "
          "none; over more tracks than one run of the walk, each key gathers every track") {
    ensure_language();
    fake_library lib;
    // v1 repeats a value within one field and has an empty piece between two cuts; its genres are
    // Rock and Pop. v2 has cuts at both ends of its genre, which leaves Jazz, and names Bob in
    // both artist fields, which must list the track under Bob once.
    lib.tracks = {
        make_track("v1.flac", {"1", "Ann; Ann", "", "Rock; ; Rock; Pop", "A", "1", ""}),
        make_track("v2.flac", {"2", "Ann; Bob", "Bob; Cy", "; Jazz; ", "B", "1", ""}),
        // Only "; " cuts: "Pop;Jazz" and " Pop" (after a doubled space) are values of their own.
        make_track("v3.flac", {"3", "D\xC3\xA9j\xC3\xA0; \xF0\x9D\x84\x9E", "", "Pop;Jazz;  Pop", "C", "1", ""}),
    };
    track_handle_ref bare;  // no record: listed nowhere
    track_handle_registry::get().get_handle(bare, track_location("file://C:\\vm\\v4.flac", 0));
    lib.tracks.push_back(bare);
    library_view_model_host_log host;
    library_view_model view(host, path({}), &lib);
    const struct {
        node_path at;
        library_view_model_strings items;
        std::map<std::string, library_view_model_strings> tracks;  // of some items
    } cases[] = {
        {path({}),
         {" Pop", "Jazz", "Pop", "Pop;Jazz", "Rock"},
         {{"Rock", {"v1.flac"}}, {"Jazz", {"v2.flac"}}, {"Pop", {"v1.flac"}}, {" Pop", {"v3.flac"}}}},
        {path({keys({L"[all genres]"})}),
         {"Ann", "Bob", "Cy", "D\xC3\xA9j\xC3\xA0", "\xF0\x9D\x84\x9E"},
         {{"Ann", {"v1.flac", "v2.flac"}}, {"Bob", {"v2.flac"}}, {"Cy", {"v2.flac"}},
          {"\xF0\x9D\x84\x9E", {"v3.flac"}}}},
    };
    for (const auto& c : cases) {
        view.set_path(c.at);
        CHECK_MESSAGE(library_view_model_item_texts(view) == c.items, path_text(c.at));
        for (const auto& e : c.tracks) CHECK_MESSAGE(sorted_names_of(view, e.first) == e.second, e.first);
    }

    // 700 tracks, the walk's lock taken anew every 256: genre "G<i % 7>", artists "P<i % 5>" and album artists
    // "P<i % 3>" (both fields give one key once).
    fake_library many;
    for (int i = 0; i < 700; ++i) {
        // Track 8 has genre G1, artist P3 and album artist P2, so it belongs to both P3 and P2.
        // Track 15 has P0 in both fields and must appear under P0 once.
        const std::string genre = "G" + std::to_string(i % 7), artist = "P" + std::to_string(i % 5),
                          album_artist = "P" + std::to_string(i % 3), name = "m" + std::to_string(i) + ".flac";
        many.tracks.push_back(make_track(name, {"t", artist.c_str(), album_artist.c_str(), genre.c_str(), "A", "1", ""}));
    }
    library_view_model big(host, path({}), &many);
    CHECK(library_view_model_item_texts(big) == library_view_model_strings{"G0", "G1", "G2", "G3", "G4", "G5", "G6"});
    for (int g = 0; g < 7; ++g) {
        library_view_model_strings want;
        // Starting at g and stepping by 7 gives the 100 tracks of that genre, spread over all
        // three runs of the walk (256, 256 and 188 tracks).
        for (int i = g; i < 700; i += 7) want.push_back("m" + std::to_string(i) + ".flac");
        CHECK_MESSAGE(sorted_names_of(big, "G" + std::to_string(g)) == sorted(want), g);
    }
    big.set_path(path({keys({L"[all genres]"})}));
    CHECK(library_view_model_item_texts(big) == library_view_model_strings{"P0", "P1", "P2", "P3", "P4"});
    for (int p = 0; p < 5; ++p) {
        library_view_model_strings want;
        // P3 and P4 come from the artist field alone, since i % 3 stays below 3. P0 gathers 140
        // tracks by artist and 234 by album artist, 47 of them by both, which makes 327.
        for (int i = 0; i < 700; ++i)
            if (i % 5 == p || i % 3 == p) want.push_back("m" + std::to_string(i) + ".flac");
        CHECK_MESSAGE(sorted_names_of(big, "P" + std::to_string(p)) == sorted(want), p);
    }
}

TEST_CASE("a level read from the library's ordered snapshot holds its own tracks: one the library lets go of "
          "stays while the level shows it, and goes with the level") {
    ensure_language();
    const struct {
        node_path at;
        library_view_model_strings items;
        const wchar_t* item;  // whose tracks are looked at
        library_view_model_strings tracks;
    } cases[] = {
        {path({}), {"Jazz", "Pop"}, L"Pop", {"h1.flac", "h2.flac"}},
        {path({keys({})}), {"Ann", "Bob"}, L"Ann", {"h1.flac", "h2.flac"}},
        {path({keys({}), keys({})}), {"[songs from all albums]", "Ann - One", "Bob - Two"}, L"Ann - One", {"h1.flac", "h2.flac"}},
        {path({keys({}), keys({}), keys({L"[songs from all albums]"})}), {"Blue", "Green", "Red"}, L"Green", {"h2.flac"}},
    };
    for (const auto& c : cases) {
        CAPTURE(path_text(c.at));
        fake_library lib;
        lib.bare = true;
        lib.tracks = {
            make_track("h1.flac", {"Red", "Ann", "", "Pop", "One", "1", ""}),
            make_track("h2.flac", {"Green", "Ann", "", "Pop", "One", "2", ""}),
            make_track("h3.flac", {"Blue", "Bob", "", "Jazz", "Two", "1", ""}),
        };
        // The number of handles alive in the process, with the three tracks included. The test
        // compares against it because a track goes when its last holder does.
        const uint32_t with_them = track_handle_registry::handle_count();
        library_view_model_host_log host;
        {
            library_view_model view(host, c.at, &lib);
            CHECK(lib.ordered_taken != 0);
            // The level is read in the view's constructor, on this thread, and by way of the
            // ordered snapshot.
            CHECK(lib.ordered_listed->on_main != 0);
            CHECK(library_view_model_item_texts(view) == c.items);
            // The library lets them go, its change not told yet: the snapshot the level was read from is gone
            // too, and the level's tracks are still there to play.
            lib.tracks.clear();
            // The count is unchanged although library and snapshot have given up their references,
            // so the level itself must be holding the three tracks. Keeping the snapshot's bare
            // pointers would not be enough.
            CHECK(track_handle_registry::handle_count() == with_them);
            track_list t;
            view.get_tracks_of(keys({c.item}), t);
            library_view_model_strings names = track_names(t);
            std::sort(names.begin(), names.end());
            CHECK(names == c.tracks);
        }
        // The view was the last holder: with it gone, all three tracks go, none kept by mistake.
        CHECK(track_handle_registry::handle_count() == with_them - 3);
    }
}

TEST_CASE("all songs over more tracks than the build takes at a time: each title once, with all its tracks") {
    // A title comes back across the build's batches of tracks; a track without one is listed by its file name.
    ensure_language();
    fake_library lib;
    std::map<std::string, std::vector<std::string>> expected;  // title: its tracks' names
    // Titles repeat at a distance: tracks 2 and 15 both get "Song 1" (14 % 13 and 105 % 13).
    // Tracks 9, 19 and so on have no title and are expected under "b9", "b19", their file names
    // without the extension.
    for (int i = 0; i < 100; ++i) {
        const std::string name = "b" + std::to_string(i) + ".flac";
        const std::string title = i % 10 == 9 ? "" : "Song " + std::to_string(i * 7 % 13);
        const std::string album = "A" + std::to_string(i % 3), number = std::to_string(i + 1);
        lib.tracks.push_back(make_track(name, {title.c_str(), "Ann", "", "Pop", album.c_str(), number.c_str(), ""}));
        expected[title.empty() ? "b" + std::to_string(i) : title].push_back(name);
    }
    library_view_model_host_log host;
    library_view_model view(host, path({keys({}), keys({}), keys({L"[songs from all albums]"})}), &lib);
    // The ten untitled tracks come first, since "b" sorts before "Song". With the thirteen song
    // titles that makes 23 items for 100 tracks.
    library_view_model_strings titles;
    for (int n = 9; n < 100; n += 10) titles.push_back("b" + std::to_string(n));
    for (int n = 0; n < 13; ++n) titles.push_back("Song " + std::to_string(n));  // logical order: 2 before 10
    CHECK(library_view_model_item_texts(view) == titles);
    for (const auto& e : expected) {
        CHECK_MESSAGE(sorted_names_of(view, e.first) == sorted(e.second), e.first);
    }
}

TEST_CASE("albums of the chosen artist by date, others after them with the artist suffix") {
    ensure_language();
    fake_library lib;
    // Two albums are Kim's own, as they have no other album artist. On the other two Kim is the
    // artist but the album belongs to someone else, so they are listed behind hers with that name
    // added.
    lib.tracks = {
        make_track("a1.flac", {"s1", "Kim", "", "Pop", "Late", "1", "2005"}),
        make_track("a2.flac", {"s2", "Kim", "", "Pop", "Early", "1", "1999"}),
        make_track("a3.flac", {"s3", "Kim", "Various", "Pop", "Hits", "1", "2001"}),
        make_track("a4.flac", {"s4", "Kim", "Duo", "Pop", "Guest", "1", "2003"}),
    };
    library_view_model_host_log host;
    library_view_model view(host, path({keys({}), keys({L"Kim"})}), &lib);
    CHECK(library_view_model_item_texts(view) == library_view_model_strings{"[songs from all albums]", "Early [1999]", "Late [2005]",
                                      "Guest [2003] // Duo", "Hits [2001] // Various"});
}

TEST_CASE("title lines and their link targets") {
    ensure_language();
    fake_library lib;
    lib.tracks = {
        make_track("t1.flac", {"Song", "Earth, Wind & Fire", "", "Funk", "Gratitude", "1", "1975"}),
        make_track("t2.flac", {"Duet", "Ann; Bob", "", "Funk", "Both", "1", "1980"}),
        make_track("t3.flac", {"Lost", "", "", "Funk", "Nobody's", "1", ""}),
        make_track("t4.flac", {"a<b", "Ann", "", "Soul", "Less<More", "1", "1990"}),
    };
    library_view_model_host_log host;
    // Each link in the markup has one entry in `targets`, in the same order. A title link to an
    // album leads to it by artist with the genre lifted, so the genre chosen on the way does not
    // restrict it. The target keeps the album's own text, "Less<More [1990]", while the markup
    // shows it with spaces around the bracket.
    const struct {
        node_path at;
        const char* markup;
        library_view_model_strings targets;
    } cases[] = {
        {path({}), "All genres", {}},
        {path({keys({L"[all genres]"})}), "All artists", {}},
        {path({keys({L"Funk", L"Soul"})}), "All artists in <a>Funk</a>, <a>Soul</a>", {"Funk", "Soul"}},
        {path({keys({L"Funk"}), keys({L"Ann"})}), "<a>Funk</a> albums, artist: <a>Ann</a>",
         {"Funk", "[all genres]/Ann"}},
        {path({keys({}), keys({}), keys({L"[songs from all albums]"})}), "All songs", {}},
        // One artist whose name holds ", ": one link, leading to that artist's albums.
        {path({keys({}), keys({L"Earth, Wind & Fire"}), keys({L"Gratitude [1975]"})}),
         "Album: <a>Gratitude [1975]</a>, artist: <a>Earth, Wind & Fire</a>",
         {"[all genres]/Earth, Wind & Fire/Gratitude [1975]", "[all genres]/Earth, Wind & Fire"}},
        // Two values: two links.
        {path({keys({}), keys({}), keys({L"Ann, Bob - Both [1980]"})}),
         "Album: <a>Both [1980]</a> // <a>Ann</a>, <a>Bob</a>",
         {"[all genres]/Ann|Bob/Both [1980]", "[all genres]/Ann", "[all genres]/Bob"}},
        // No album artist and no artist: plain text, no link.
        {path({keys({L"Funk"}), keys({}), keys({L"? - Nobody's"})}), "Album: Nobody's, genre: <a>Funk</a>", {"Funk"}},
        // '<' in a title gets its spaces.
        {path({keys({L"Soul"}), keys({L"Ann"}), keys({L"Less<More [1990]"})}),
         "Album: <a>Less < More [1990]</a>, artist: <a>Ann</a>, genre: <a>Soul</a>",
         {"[all genres]/Ann/Less<More [1990]", "[all genres]/Ann", "Soul"}},
    };
    library_view_model view(host, path({}), &lib);
    for (const auto& c : cases) {
        view.set_path(c.at);
        navigation_text title;
        view.get_title(title);
        CHECK_MESSAGE(title.markup() == c.markup, path_text(c.at));
        library_view_model_strings targets;
        // The targets are compared as path texts, so a key made of two artists appears as
        // "Ann|Bob" and differs from two separate links.
        for (const view_path& v : title.targets()) {
            CHECK(v.kind == 0);
            targets.push_back(path_text(v.path));
        }
        CHECK_MESSAGE(targets == c.targets, path_text(c.at));
    }
}

TEST_CASE("an album's title line takes its details from the album's last track in the library's order") {
    ensure_language();
    // Two tracks giving one album line under the chosen artists (the same set of artists, in another order):
    // the title names the artists as the last of them does, also where another album comes between.
    const track_handle_ref forward = make_track("o1.flac", {"One", "Ann; Bob", "", "Funk", "Both", "1", "1980"});
    // The same two artists as in `forward`, named the other way round. Both are chosen in the
    // path, so the two tracks give one album line, and only the title can show which track it was
    // taken from.
    const track_handle_ref backward = make_track("o2.flac", {"Two", "Bob; Ann", "", "Funk", "Both", "2", "1980"});
    const track_handle_ref between = make_track("o3.flac", {"Other", "Ann", "", "Funk", "Else", "1", "1981"});
    const struct {
        const char* name;
        std::vector<track_handle_ref> order;
        const char* markup;
    } cases[] = {
        {"o1 o2", {forward, backward}, "Album: <a>Both [1980]</a>, artist: <a>Bob</a>, <a>Ann</a>"},
        {"o2 o1", {backward, forward}, "Album: <a>Both [1980]</a>, artist: <a>Ann</a>, <a>Bob</a>"},
        {"o2 o3 o1", {backward, between, forward}, "Album: <a>Both [1980]</a>, artist: <a>Ann</a>, <a>Bob</a>"},
        {"o1 o3 o2", {forward, between, backward}, "Album: <a>Both [1980]</a>, artist: <a>Bob</a>, <a>Ann</a>"},
    };
    // The tracks are made once and only their order in the library changes from case to case, so a
    // different title can come from nothing but that order.
    for (const auto& c : cases) {
        fake_library lib;
        lib.tracks = c.order;
        library_view_model_host_log host;
        library_view_model view(host, path({keys({}), keys({L"Ann", L"Bob"}), keys({L"Both [1980]"})}), &lib);
        navigation_text title;
        view.get_title(title);
        CHECK_MESSAGE(title.markup() == c.markup, c.name);
    }
}

TEST_CASE("playback lists keep FLAC over OGG over MP3, and of equal scores the newer file") {
    ensure_language();
    // The score depends on the extension after the last dot, in either case. What follows a
    // question mark does not count, so "x.flac?1" is still 6, and a dot in a folder's name is no
    // extension: "a.flac\b" has 0. An unknown extension gets 0 as well, below MP3.
    const struct {
        const char* path;
        int score;
    } scores[] = {{"x.FLAC", 6}, {"x.wv", 5}, {"x.mpc", 4}, {"x.m4a", 3}, {"x.Ogg", 2}, {"x.mp3", 1}, {"x.wav", 0},
                  {"x", 0}, {"x.flac?1", 6}, {"a.flac\\b", 0}};
    for (const auto& s : scores) CHECK_MESSAGE(library_view_model::extension_score(s.path) == s.score, s.path);

    fake_library lib;
    const fields same = {"Same", "Ann", "", "Pop", "Dup", "1", "2000"};
    // For "Same" the FLAC file has the oldest stamp, 5 against 10 and 50, and must win all the
    // same: the format decides first. The three MP3 files of "Other" have equal scores, so the
    // stamp 30 decides; it belongs to the middle one, which neither "first" nor "last" would pick.
    lib.tracks = {
        make_track("d.mp3", same, 50), make_track("d.ogg", same, 10), make_track("d.flac", same, 5),
        make_track("e1.mp3", {"Other", "Ann", "", "Pop", "Dup", "2", "2000"}, 10),
        make_track("e2.mp3", {"Other", "Ann", "", "Pop", "Dup", "2", "2000"}, 30),
        make_track("e3.mp3", {"Other", "Ann", "", "Pop", "Dup", "2", "2000"}, 20),
    };
    library_view_model_host_log host;
    library_view_model view(host, path({keys({}), keys({}), keys({L"Ann - Dup [2000]"})}), &lib);
    CHECK(library_view_model_item_texts(view) == library_view_model_strings{"01. Same", "02. Other"});
    CHECK(library_view_model_walk(*view.create_track_list()) == library_view_model_strings{"d.flac", "e2.mp3"});
    // A list for one chosen item goes through the same selection as the list of the whole level.
    CHECK(library_view_model_walk(*view.create_item_track_list(keys({L"02. Other"}))) == library_view_model_strings{"e2.mp3"});
    track_list all;
    view.get_all_tracks(all);
    // Duplicates are left out of playback lists only. All six files still belong to the level, for
    // commands that must reach each of them.
    CHECK(all.count() == 6);
}

TEST_CASE("albums level over more lines than its table first has room for, each album's tracks far apart") {
    // 150 albums of two tracks, the second track of each 150 tracks after the first: the lines' table grows
    // while the first tracks come, and the second ones find their lines in the grown table.
    ensure_language();
    fake_library lib;
    library_view_model_strings expected = {"[songs from all albums]"};
    // All 150 albums come once before any of them comes again, which puts 149 other albums between
    // the two tracks of one.
    for (int half = 0; half < 2; ++half)
        for (int a = 0; a < 150; ++a) {
            const std::string album = "Album " + std::to_string(a), name = "m" + std::to_string(half) + "-" + std::to_string(a) + ".flac";
            lib.tracks.push_back(make_track(name, {"t", "Ann", "", "Pop", album.c_str(), "1", ""}));
            if (!half) expected.push_back("Ann - " + album);
        }
    // Compares the number behind the last space, so that "Album 2" stands before "Album 10" as in
    // the view's logical order. The first entry is left out of the sort because the summary item
    // stands on top.
    std::sort(expected.begin() + 1, expected.end(), [](const std::string& x, const std::string& y) {
        return std::stoi(x.substr(x.rfind(' ') + 1)) < std::stoi(y.substr(y.rfind(' ') + 1));
    });
    library_view_model_host_log host;
    library_view_model view(host, path({keys({}), keys({})}), &lib);
    CHECK(library_view_model_item_texts(view) == expected);
    // Takes the first lines, one from the middle and the last, so lines entered before and after
    // the table grew are both looked up.
    for (const int a : {0, 1, 77, 149}) {
        track_list t;
        view.get_tracks_of(keys({wide_of(("Ann - Album " + std::to_string(a)).c_str()).c_str()}), t);
        CHECK(track_names(t) == library_view_model_strings{"m0-" + std::to_string(a) + ".flac", "m1-" + std::to_string(a) + ".flac"});
    }
}

TEST_CASE("one view's levels built one after another, the library growing and shrinking between, show what a view "
          "made afresh shows") {
    // A view keeps the room its builds work in from one build to the next: a build after a larger one (more
    // tracks, lines and keys) or after another level must find none of what the last one left there.
    ensure_language();
    // Makes a library of `count` tracks whose albums and titles repeat in a mixed order: 700
    // tracks give 141 albums and 351 possible titles. `variant` shifts the pattern and goes into
    // the file names, so the tracks of one step are never those of another. The "+ 1" keeps the
    // divisors above zero for small counts.
    const auto tracks_for = [](int count, int variant) {
        std::vector<track_handle_ref> tracks;
        for (int i = 0; i < count; ++i) {
            const int album = (i * 7 + variant) % (count / 5 + 1), artist = album % 4;
            const std::string title = "Song " + std::to_string((i * 13 + variant) % (count / 2 + 1));
            const std::string artist_name = "Artist " + std::to_string(artist);
            const std::string album_name = "Album " + std::to_string(album);
            const std::string date = std::to_string(1990 + album % 3);
            tracks.push_back(make_track("v" + std::to_string(variant) + "-" + std::to_string(i) + ".flac",
                                        {title.c_str(), artist_name.c_str(), i % 3 ? "" : artist_name.c_str(),
                                         i % 2 ? "Pop" : "Rock; Jazz", album_name.c_str(), "1", date.c_str()}));
        }
        return tracks;
    };
    const node_path albums = path({keys({}), keys({})}), songs = path({keys({}), keys({}), keys({L"[songs from all albums]"})});
    const node_path genres = path({}), artists = path({keys({})});
    // Large and small libraries alternate, as do the levels: 700 tracks are followed by 5 and then
    // by none, and the songs level goes from 500 to 20. A build thus often finds more left from
    // the one before than it will fill itself.
    const struct {
        int tracks;
        const node_path* at;
    } steps[] = {{700, &albums}, {5, &albums}, {0, &albums}, {300, &songs}, {400, &albums}, {60, &genres},
                 {500, &songs}, {20, &songs}, {200, &artists}, {90, &albums}};
    fake_library lib;
    lib.tracks = tracks_for(steps[0].tracks, 0);
    library_view_model_host_log host;
    library_view_model view(host, *steps[0].at, &lib);
    for (size_t k = 0; k < sizeof steps / sizeof steps[0]; ++k) {
        CAPTURE(k);
        if (k) {
            lib.tracks = tracks_for(steps[k].tracks, static_cast<int>(k));
            // The library must report the change before the path is set: the view rebuilds from
            // the library when told, and would otherwise go on with the tracks it had read before.
            lib.listener->on_items_modified(track_list());
            view.set_path(*steps[k].at);
        }
        fake_library fresh_lib;  // a library hears one view
        fresh_lib.tracks = lib.tracks;
        library_view_model_host_log fresh_host;
        // Built with nothing left from earlier builds, so its result is what the reused view has
        // to match, in items and in the tracks of each item.
        library_view_model fresh(fresh_host, *steps[k].at, &fresh_lib);
        const library_view_model_strings items = library_view_model_item_texts(view);
        CHECK(items == library_view_model_item_texts(fresh));
        // Guards against both views being equally empty. Only the step without tracks may show
        // nothing.
        CHECK((steps[k].tracks == 0 || items.size() > 1));
        for (const std::string& item : items) CHECK_MESSAGE(sorted_names_of(view, item) == sorted_names_of(fresh, item), item);
    }
}

TEST_CASE("an album gathers every track whose texts give its line, each track once; deep paths follow their choices") {
    ensure_language();
    fake_library lib;
    // The same handle stands in the library twice and must be counted once. Its artist is Guest,
    // but the album artist Kim puts it on the album line of g1.
    const track_handle_ref twice = make_track("g3.flac", {"s3", "Guest", "Kim", "Pop", "Hits", "3", "2001"});
    lib.tracks = {
        make_track("g1.flac", {"s1", "Kim", "", "Pop", "Hits", "1", "2001"}),
        make_track("g2.flac", {"s2", "Kim", "Kim", "Pop", "Hits", "2", "2001"}),
        twice,
        make_track("g4.flac", {"s4", "Kim", "", "Rock", "Hits", "4", "2001"}),
        make_track("g5.flac", {"s5", "Lee", "", "Pop", "Hits", "5", "2001"}),
        twice,
        make_track("g6.flac", {"s6", "Kim", "", "Pop", "Hits", "6", "2002"}),
    };
    library_view_model_host_log host;
    library_view_model view(host, path({keys({}), keys({})}), &lib);
    CHECK(library_view_model_item_texts(view) ==
          library_view_model_strings{"[songs from all albums]", "Kim - Hits [2001]", "Kim - Hits [2002]", "Lee - Hits [2001]"});
    track_list t;
    view.get_tracks_of(keys({L"Kim - Hits [2001]"}), t);
    // g1 gives the line by its artist, g2 and g3 by their album artist, and g4 does so in another
    // genre, as no genre is chosen. g5 belongs to Lee, and g6 has another year and so a line of
    // its own.
    CHECK(track_names(t) == library_view_model_strings{"g1.flac", "g2.flac", "g3.flac", "g4.flac"});

    // Genre Pop chosen, artists and albums left open: the songs follow the genre through a change.
    view.set_path(path({keys({L"Pop"}), keys({}), keys({L"[songs from all albums]"})}));
    CHECK(library_view_model_item_texts(view) == library_view_model_strings{"s1", "s2", "s3", "s5", "s6"});
    // Changes the record of the track that the library already holds. The view keeps its old songs
    // until the listener is called.
    make_track("g5.flac", {"s5", "Lee", "", "Jazz", "Hits", "5", "2001"});
    lib.listener->on_items_modified(track_list());
    CHECK(library_view_model_item_texts(view) == library_view_model_strings{"s1", "s2", "s3", "s6"});
    view.go_up();
    // Going up keeps the genre Pop. Lee's album is missing because his one track is now Jazz.
    CHECK(library_view_model_item_texts(view) == library_view_model_strings{"[songs from all albums]", "Kim - Hits [2001]", "Kim - Hits [2002]"});
    view.go_up();
    // Guest appears here through the artist field of g3, although the album line names Kim. The
    // artists level takes names from both fields.
    CHECK(library_view_model_item_texts(view) == library_view_model_strings{"[albums by all artists]", "Guest", "Kim"});
}

TEST_CASE("album lines over runs of one album's tracks: each line gathers its own, where an album comes back too") {
    ensure_language();
    fake_library lib;
    // In the library's order: runs of one album, another album between, other texts giving the same line.
    const struct {
        const char* name;
        fields texts;
    } rows[] = {
        {"r-a1.flac", {"a1", "Kim", "", "Pop", "Hits", "1", "2001"}},
        {"r-a2.flac", {"a2", "Kim", "", "Pop", "Hits", "2", "2001"}},
        {"r-a3.flac", {"a3", "Kim", "", "Pop", "Hits", "3", "2001"}},
        {"r-b1.flac", {"b1", "Lee", "", "Pop", "Blue", "1", "1999"}},
        {"r-b2.flac", {"b2", "Lee", "", "Pop", "Blue", "2", "1999"}},
        {"r-a4.flac", {"a4", "Kim", "", "Pop", "Hits", "4", "2001"}},
        {"r-c1.flac", {"c1", "Kim", "Kim", "Pop", "Hits", "5", "2001"}},
        {"r-c2.flac", {"c2", "Kim", "Kim", "Pop", "Hits", "6", "2001"}},
        {"r-b3.flac", {"b3", "Lee", "", "Pop", "Blue", "3", "1999"}},
    };
    // Kim's album comes in two runs with Lee's between them, and its last two tracks also carry an
    // album artist. All six tracks must still end on one line, so a build may not rely on a line
    // being the one it used last.
    for (const auto& row : rows) lib.tracks.push_back(make_track(row.name, row.texts));
    library_view_model_host_log host;
    library_view_model view(host, path({keys({}), keys({})}), &lib);
    // Not sorted, so the order of the tracks is checked as well: it follows the track numbers.
    const auto tracks_of = [&](const wchar_t* line) {
        track_list t;
        view.get_tracks_of(keys({line}), t);
        return track_names(t);
    };
    const struct {
        const char* step;
        library_view_model_strings kim, lee;
    } steps[] = {
        {"built", {"r-a1.flac", "r-a2.flac", "r-a3.flac", "r-a4.flac", "r-c1.flac", "r-c2.flac"},
         {"r-b1.flac", "r-b2.flac", "r-b3.flac"}},
        {"a track inside a run retagged", {"r-a1.flac", "r-a3.flac", "r-a4.flac", "r-c1.flac", "r-c2.flac"},
         {"r-b1.flac", "r-b2.flac", "r-b3.flac", "r-a2.flac"}},
    };
    for (const auto& step : steps) {
        INFO(step.step);
        // The first step checks the view as built, and the second retags r-a2 before checking.
        // With number 4 on Lee's album it comes behind r-b3, although it is the second track in
        // the library.
        if (&step != steps) {
            make_track("r-a2.flac", {"a2", "Lee", "", "Pop", "Blue", "4", "1999"});
            lib.listener->on_items_modified(track_list());
        }
        CHECK(library_view_model_item_texts(view) == library_view_model_strings{"[songs from all albums]", "Kim - Hits [2001]", "Lee - Blue [1999]"});
        CHECK(tracks_of(L"Kim - Hits [2001]") == step.kim);
        CHECK(tracks_of(L"Lee - Blue [1999]") == step.lee);
    }
}

TEST_CASE("album lines that show one text are one item, and \"[songs from all albums]\" stands above more than "
          "one line") {
    // A line is "sort text\tshown text": the same album in two forms of its texts gives one line, texts that
    // differ only in the sort part give two lines that show one item.
    ensure_language();
    // In the fourth case one track has the album "Hits" with the date 2001, and the other an album
    // named "Hits [2001]" without a date. Both are shown as "Kim - Hits [2001]", but they sort by
    // different texts. The result is one item holding both tracks, with the summary above it
    // because there are two lines.
    const struct {
        const char* what;
        std::vector<fields> tracks;
        library_view_model_strings items;
        library_view_model_strings last_items_tracks;
    } cases[] = {
        {"no tracks", {}, {}, {}},
        {"one album", {{"s1", "Kim", "", "Pop", "Hits", "1", "2001"}}, {"Kim - Hits [2001]"}, {"one-0.flac"}},
        {"one album in two forms of its texts, one line",
         {{"s1", "Kim", "", "Pop", "Hits", "1", "2001"}, {"s2", "Kim", "Kim", "Pop", "Hits", "2", "2001"}},
         {"Kim - Hits [2001]"}, {"one-0.flac", "one-1.flac"}},
        {"two lines sorted apart that show one text",
         {{"s1", "Kim", "", "Pop", "Hits", "1", "2001"}, {"s2", "Kim", "", "Pop", "Hits [2001]", "2", ""}},
         {"[songs from all albums]", "Kim - Hits [2001]"}, {"one-0.flac", "one-1.flac"}},
        {"two albums, the second first in the library",
         {{"s1", "Lee", "", "Pop", "Blue", "1", "1999"}, {"s2", "Kim", "", "Pop", "Hits", "1", "2001"}},
         {"[songs from all albums]", "Kim - Hits [2001]", "Lee - Blue [1999]"}, {"one-0.flac"}},
    };
    for (const auto& c : cases) {
        INFO(c.what);
        fake_library lib;
        for (size_t i = 0; i < c.tracks.size(); ++i)
            lib.tracks.push_back(make_track("one-" + std::to_string(i) + ".flac", c.tracks[i]));
        library_view_model_host_log host;
        library_view_model view(host, path({keys({}), keys({})}), &lib);
        CHECK(library_view_model_item_texts(view) == c.items);
        // The last item is looked at because the summary, when there is one, stands first. Without
        // tracks there is no last item to ask for.
        if (!c.items.empty()) CHECK(sorted_names_of(view, c.items.back()) == c.last_items_tracks);
    }
}

TEST_CASE("the songs level rebuilt after a change takes the old level's texts and tracks over: it shows what a "
          "view made afresh shows, and holds no track the library let go of") {
    // The old level's entry of a text made again gives its text, and its one track when that is the same
    // track: a title that came back, went to another track, was shared or given up must still list exactly
    // the library's tracks.
    ensure_language();
    const node_path songs = path({keys({}), keys({}), keys({L"[songs from all albums]"})});
    // Used with a new name it makes a track, with a known one it retags that track. All songs
    // share artist and album, so the title is the one thing that changes.
    const auto song = [](const char* name, const char* title) {
        return make_track(name, {title, "Ann", "", "Pop", "One", "1", ""});
    };
    // Beside five tracks, a library longer than a batch of the build's and its walk's look ahead, its titles
    // mostly met again in order: runs gone, moved, retitled, a title twice in a row.
    const auto long_library = [&] {
        std::vector<track_handle_ref> t;
        // Every thirteenth track repeats the title before it: track 12 is "Song 11" again, and
        // "Song 12" does not exist. Shared titles are therefore spread over the whole length.
        for (int i = 0; i < 150; ++i) {
            const std::string name = "l" + std::to_string(i) + ".flac";
            t.push_back(song(name.c_str(), ("Song " + std::to_string(i % 13 == 12 ? i - 1 : i)).c_str()));
        }
        return t;
    };
    // `change` edits the library's list, retags tracks through song(), or both. Cases that only
    // retag leave the parameter unused, since the handles in the list are the ones being changed.
    const struct {
        const char* what;
        std::function<void(std::vector<track_handle_ref>&)> change;
        bool long_one = false;
    } cases[] = {
        {"nothing changes", [](std::vector<track_handle_ref>&) {}},
        {"a title goes to another track", [&](std::vector<track_handle_ref>& t) { t[0] = song("s9.flac", "Red"); }},
        {"a track takes another track's title", [&](std::vector<track_handle_ref>&) { song("s2.flac", "Red"); }},
        {"a shared title's first track goes", [](std::vector<track_handle_ref>& t) { t.erase(t.begin() + 2); }},
        {"a shared title's last track goes", [](std::vector<track_handle_ref>& t) { t.erase(t.begin() + 3); }},
        {"the tracks come in the other order", [](std::vector<track_handle_ref>& t) { std::reverse(t.begin(), t.end()); }},
        {"a title given up: the file's name shown", [&](std::vector<track_handle_ref>&) { song("s1.flac", ""); }},
        {"a track comes twice", [](std::vector<track_handle_ref>& t) { t.push_back(t[1]); }},
        {"every track goes", [](std::vector<track_handle_ref>& t) { t.clear(); }},
        {"long: nothing changes", [](std::vector<track_handle_ref>&) {}, true},
        {"long: a run of forty tracks goes", [](std::vector<track_handle_ref>& t) { t.erase(t.begin() + 30, t.begin() + 70); }, true},
        {"long: the last track comes first",
         [](std::vector<track_handle_ref>& t) { std::rotate(t.begin(), t.end() - 1, t.end()); }, true},
        {"long: a new track with a later track's title comes first",
         [&](std::vector<track_handle_ref>& t) { t.insert(t.begin(), song("l-new.flac", "Song 60")); }, true},
        {"long: a new track with the title of a track a few on comes first",
         [&](std::vector<track_handle_ref>& t) { t.insert(t.begin(), song("l-new.flac", "Song 5")); }, true},
        {"long: a run retitled, one of them to a title further on",
         [&](std::vector<track_handle_ref>&) {
             for (int i = 40; i < 50; ++i)
                 song(("l" + std::to_string(i) + ".flac").c_str(), ("Other " + std::to_string(i)).c_str());
             // l45 was "Song 45", became "Other 45" in the loop and now takes the title of l100.
             // It has to be found under the shared "Song 100" with that track, and "Other 45" must
             // not show up.
             song("l45.flac", "Song 100");
         },
         true},
        {"long: every other track goes",
         [](std::vector<track_handle_ref>& t) {
             std::vector<track_handle_ref> kept;
             for (size_t i = 0; i < t.size(); i += 2) kept.push_back(t[i]);
             t = kept;
         },
         true},
        {"long: the tracks come in the other order",
         [](std::vector<track_handle_ref>& t) { std::reverse(t.begin(), t.end()); }, true},
    };
    // Taken before any track of this test exists, so it is the number that must be reached again
    // after each case.
    const uint32_t before = track_handle_registry::handle_count();
    for (const auto& c : cases) {
        INFO(std::string(c.what));
        {
            fake_library lib;
            if (c.long_one)
                lib.tracks = long_library();
            else
                lib.tracks = {song("s1.flac", "Red"), song("s2.flac", "Green"), song("s3.flac", "Blue"),
                              song("s4.flac", "Blue"), song("s5.flac", "Gold")};
            library_view_model_host_log host;
            library_view_model view(host, songs, &lib);
            const library_view_model_strings shown = library_view_model_item_texts(view);
            // Taken before the change, because the host's counter runs on through the test.
            const int told = host.changed;
            c.change(lib.tracks);
            lib.listener->on_items_modified(track_list());
            fake_library fresh_lib;
            fresh_lib.tracks = lib.tracks;
            library_view_model fresh(host, songs, &fresh_lib);
            const library_view_model_strings items = library_view_model_item_texts(fresh);
            // Items first, then below the tracks of each item in order. Entries taken over from
            // the old level must not differ from new ones in either.
            CHECK(library_view_model_item_texts(view) == items);
            // The host hears of the change exactly when the items differ from those shown before.
            CHECK((host.changed != told) == (items != shown));
            for (const list_text& item : fresh.items()) {
                CAPTURE(item.utf8());
                track_list shown, made;
                view.get_tracks_of(keys({item.text()}), shown);
                fresh.get_tracks_of(keys({item.text()}), made);
                CHECK(track_names(shown) == track_names(made));
            }
        }
        // Views and libraries of the case are gone here. A track still counted would be one that
        // an old entry kept after the rebuild.
        CHECK(track_handle_registry::handle_count() == before);
    }
}

TEST_CASE("library changes rebuild the levels; the host hears only when the items changed") {
    ensure_language();
    fake_library lib;
    lib.tracks = {make_track("r1.flac", {"One", "Ann", "", "Pop", "A", "1", ""})};
    library_view_model_host_log host;
    library_view_model view(host, path({keys({L"Pop"})}), &lib);
    CHECK(library_view_model_item_texts(view) == library_view_model_strings{"[albums by all artists]", "Ann"});
    // The tests report changes with an empty list; the view shows the new state all the same,
    // because it reads the library again.
    track_list none;

    // A track of another genre: level 1 of Pop does not change.
    lib.tracks.push_back(make_track("r2.flac", {"Two", "Zed", "", "Jazz", "B", "1", ""}));
    lib.listener->on_items_added(none);
    CHECK(host.changed == 0);
    // A new artist in Pop.
    lib.tracks.push_back(make_track("r3.flac", {"Three", "Bea", "", "Pop", "C", "1", ""}));
    lib.listener->on_items_added(none);
    CHECK(host.changed == 1);
    CHECK(library_view_model_item_texts(view) == library_view_model_strings{"[albums by all artists]", "Ann", "Bea"});
    // Modified, as many artists as before: a title changed shows nothing new; Bea renamed Cid does, in her place.
    make_track("r3.flac", {"Tres", "Bea", "", "Pop", "C", "1", ""});
    lib.listener->on_items_modified(none);
    // r3 has another title, but the artists of Pop are the same texts as before, so the host is
    // not asked to redraw.
    CHECK(host.changed == 1);
    make_track("r3.flac", {"Tres", "Cid", "", "Pop", "C", "1", ""});
    lib.listener->on_items_modified(none);
    // The number of items is the same as before, so the view must compare the texts and not just
    // their count.
    CHECK(host.changed == 2);
    CHECK(library_view_model_item_texts(view) == library_view_model_strings{"[albums by all artists]", "Ann", "Cid"});
    // Modified: Cid's track moves to Jazz.
    make_track("r3.flac", {"Tres", "Cid", "", "Jazz", "C", "1", ""});
    lib.listener->on_items_modified(none);
    CHECK(host.changed == 3);
    CHECK(library_view_model_item_texts(view) == library_view_model_strings{"[albums by all artists]", "Ann"});
    // Removed.
    lib.tracks.erase(lib.tracks.begin());
    lib.listener->on_items_removed(none);
    CHECK(host.changed == 4);
    // No track of Pop is left, yet the view stays on the chosen genre and shows the summary item
    // alone.
    CHECK(library_view_model_item_texts(view) == library_view_model_strings{"[albums by all artists]"});
    lib.listener->on_indexing_changed(true);
    CHECK(host.indexing == std::vector<bool>{false, true});
}

TEST_CASE("a chain of lists walks its members forwards and backwards, skipping empty ones") {
    fake_library lib;
    const fields f = {"t", "a", "", "g", "b", "1", ""};
    track_list one, two;
    one.append(make_track("c1.flac", f));
    two.append(make_track("c2.flac", f));
    two.append(make_track("c3.flac", f));
    item_enumerator_ref empty = track_list_create(track_list());
    // Empty lists stand at the start, between the two filled ones and at the end, so walking in
    // either direction has to pass over one at each border.
    item_enumerator_ref chain =
        track_list_chain({empty, track_list_create(one), empty, track_list_create(two), empty});
    CHECK(library_view_model_walk(*chain) == library_view_model_strings{"c1.flac", "c2.flac", "c3.flac"});
    item_cursor_ref at;
    chain->last(at);
    library_view_model_strings back;
    while (at) {
        track_handle_ref h;
        at->get_handle(h);
        back.push_back(h->get_location().get_path());
        item_cursor_ref p;
        at->previous(p);
        at = p;
    }
    CHECK(back.size() == 3);
    CHECK(back.front().find("c3.flac") != std::string::npos);
    // The cursor found must belong to the chain and not to the inner list, so that next() goes on
    // from there to c3.
    chain->find(at, two.items()[0].get());
    REQUIRE(at);
    item_cursor_ref next;
    at->next(next);
    REQUIRE(next);
    track_handle_ref h;
    next->get_handle(h);
    CHECK(h.get() == two.items()[1].get());
    item_cursor_ref none;
    // A chain made of nothing but empty lists has no first item and leaves the cursor null.
    track_list_chain({empty})->first(none);
    CHECK_FALSE(none);
}

TEST_CASE("an album view whose album left the library goes back to the view it was chosen on, naming a folder that went") {
    ensure_language();
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring kept_folder = std::wstring(temp) + L"vorn-album-kept";
    // This folder really exists, unlike "C:\vm\gone". The view has to find out from the disk which
    // of the two cases it is in.
    CreateDirectoryW(kept_folder.c_str(), nullptr);
    const std::string kept = "file://" + std::string(kpl::utf8_string_from_utf16(kept_folder.c_str()).c_str());
    // Makes the album's two tracks in `folder`, or retags them when they exist: the call with "A2"
    // further down moves both to another album, with their files where they were.
    const auto album_a = [&](const std::string& folder, const char* album) {
        return std::vector<track_handle_ref>{make_track(folder + "\\a1.flac", {"a1", "Ann", "", "Pop", album, "1", ""}),
                                             make_track(folder + "\\a2.flac", {"a2", "Ann", "", "Pop", album, "2", ""})};
    };
    struct row {
        const char* what;
        const char* artist;          // chosen on level 1 ("": all artists)
        std::string folder;          // of album A's tracks
        int removed;                 // of A's two tracks, how many leave the library (0: both are retagged)
        const char* shown;           // the path shown afterwards
        const char* reason;          // the start of the host's reason (null: not told)
    };
    const row rows[] = {
        {"its folder went", "", "gone", 2, "/", "C:\\vm\\gone: "},
        {"its tracks were tagged with another album, the folder stays", "", kept, 0, "/", ""},
        {"the artist's only album went", "Ann", "gone", 2, "", "C:\\vm\\gone: "},
        {"one of its tracks went: the album stays", "", "gone", 1, "//Ann - A", nullptr},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        fake_library lib;
        std::vector<track_handle_ref> a = album_a(r.folder, "A");
        lib.tracks = a;
        lib.tracks.push_back(make_track("other\\b1.flac", {"b1", "Bob", "", "Pop", "B", "1", ""}));
        library_view_model_host_log host;
        const std::wstring artist = wide_of(r.artist);
        library_view_model view(host, path({keys({}), *r.artist ? keys({artist.c_str()}) : keys({})}), &lib);
        const std::vector<std::string> albums = library_view_model_item_texts(view);
        std::string album_key;
        // The line is "A" when the artist was chosen and "Ann - A" when all artists are shown, so
        // the key is taken from what the view shows.
        for (const std::string& each : albums)
            if (each == "A" || each == "Ann - A") album_key = each;
        REQUIRE_FALSE(album_key.empty());
        view.open(keys({wide_of(album_key.c_str()).c_str()}));
        REQUIRE(view.level() == 3);
        // In the retagging case the library keeps both tracks; only their album text changes, and
        // album A is empty all the same.
        if (r.removed == 0) {
            album_a(r.folder, "A2");
        } else {
            for (int i = 0; i < r.removed; ++i)
                lib.tracks.erase(std::find(lib.tracks.begin(), lib.tracks.end(), a[static_cast<size_t>(i)]));
        }
        lib.listener->on_items_removed(track_list());
        node_path here;
        view.get_path(here);
        CHECK(path_text(here) == r.shown);
        // One track is left on the album, so the view stays where it is. It lost a song, which is
        // an ordinary change of items.
        if (r.reason == nullptr) {
            CHECK(host.gone.empty());
            CHECK(host.changed == 1);
            continue;
        }
        // The view moves at once; its folder is looked at on a worker, whose answer the main thread hands on.
        REQUIRE(host.gone.size() == 1);
        // The first report comes without a reason, because looking at a folder can take long and
        // must not hold up the main thread. It replaces the report of changed items, so `changed`
        // stays at 0.
        CHECK(host.gone[0].empty());
        CHECK(host.changed == 0);
        CHECK(host.reasons.empty());
        // Waits up to 5 seconds (500 times 10 ms). The worker's answer arrives through the main
        // thread's queue, which has to be drained here because no message loop is running.
        for (int i = 0; i < 500 && host.reasons.empty(); ++i) {
            Sleep(10);
            main_thread_queue::drain(true);
        }
        REQUIRE(host.reasons.size() == 1);
        // rfind with position 0 tests for a prefix. What follows "gone: " is not compared, only
        // required to be there.
        CHECK(host.reasons[0].rfind(r.reason, 0) == 0);
        if (*r.reason) CHECK(host.reasons[0].size() > std::strlen(r.reason));
        // Its items are those of the place it shows (no empty album, no "???").
        navigation_text title;
        view.get_title(title);
        CHECK(title.markup().find("???") == std::string::npos);
        CHECK_FALSE(view.items().empty());
    }
    RemoveDirectoryW(kept_folder.c_str());
}

namespace {

// The stored items a test hands a model made before the library's first load.
struct stored_items_seam {
    using answer = library_view_model::preview_answer;
    // Static, because the model takes its source as a plain function that cannot carry an object.
    // So one seam can be in use at a time.
    static std::vector<std::wstring> items;
    static bool give;
    static int asked;  // the level asked for, -1 when not asked
    static int later;  // how many times the source answers that the items are still being read
    static std::vector<std::wstring> first;  // answered once before the items when not empty
    // Answers in a fixed order: "still being read" as long as `later` lasts, then the first screen
    // once, then the items or none. Each call takes one step, so a test decides by these values
    // how often the view has to ask. A view that never asks leaves `asked` at -1.
    static answer source(int level, list_text_list& out, bool) {
        asked = level;
        if (later > 0) {
            --later;
            return answer::later;
        }
        if (!first.empty()) {
            for (const auto& t : first) out.append(list_text(t.c_str()));
            // Emptied so that the next call goes on to the full items and does not give the first
            // screen again.
            first.clear();
            return answer::first;
        }
        if (!give) return answer::none;
        for (const auto& t : items) out.append(list_text(t.c_str()));
        return answer::items;
    }
    stored_items_seam(std::vector<std::wstring> texts, bool answer = true, int later_answers = 0) {
        items = std::move(texts);
        give = answer;
        asked = -1;
        later = later_answers;
        // The constructor clears `first`, so a test that wants a first screen must set it after
        // the seam is made and before the view is.
        first.clear();
        library_view_model::preview_source = source;
    }
    // Takes the source away again, or views in later tests would start with stored items.
    ~stored_items_seam() { library_view_model::preview_source = nullptr; }
};
std::vector<std::wstring> stored_items_seam::items;
bool stored_items_seam::give = true;
int stored_items_seam::asked = -1;
int stored_items_seam::later = 0;
std::vector<std::wstring> stored_items_seam::first;

// Runs the thread's messages (timers included) until `done` or `ms` milliseconds passed.
void pump_until(const std::function<bool()>& done, DWORD ms = 2000) {
    // The difference of two unsigned tick counts stays right when the counter wraps. With a
    // condition that is never true the function simply runs for the whole time, which is how tests
    // check that nothing happens.
    const DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < ms) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(1);
    }
}

}  // namespace

TEST_CASE("a view made before the library loads shows the stored items, then loads at its timer or the first call that needs tracks") {
    ensure_language();
    fake_library lib;
    lib.tracks = {make_track("p1.flac", {"One", "Ann", "", "Pop", "Blue", "1", "1999"}),
                  make_track("p2.flac", {"Two", "Ann", "", "Pop", "Blue", "2", "1999"}),
                  make_track("p3.flac", {"Three", "Bea", "Bea", "Jazz", "Red", "1", ""})};
    const node_path albums = path({keys({}), keys({})});
    struct trigger {
        const char* name;
        std::function<void(library_view_model&)> act;
    };
    // Each entry is one way to end the preview. The calls inside check their own results, so they
    // also show that the library was loaded before the answer was given and not after it.
    const trigger triggers[] = {
        {"timer", [](library_view_model& v) { pump_until([&] { return !v.previewing(); }); }},
        {"open", [](library_view_model& v) { v.open(keys({L"Ann - Blue [1999]"})); }},
        {"go_up", [](library_view_model& v) { v.go_up(); }},
        {"set_path", [](library_view_model& v) { v.set_path(path({keys({L"Pop"})})); }},
        {"item_has_tracks", [](library_view_model& v) { CHECK(v.item_has_tracks(list_text(L"Bea - Red"))); }},
        {"get_all_tracks", [](library_view_model& v) { track_list all; v.get_all_tracks(all); CHECK(all.count() == 3); }},
        {"create_track_list", [](library_view_model& v) { CHECK(library_view_model_walk(*v.create_track_list()).size() == 3); }},
    };
    // What a view made over the loaded library shows, before and after each call.
    library_view_model_strings loaded_items;
    {
        library_view_model_host_log host;
        // No seam is set here, so this view loads at once and gives the items that the stored ones
        // are modelled on.
        library_view_model reference(host, albums, &lib);
        loaded_items = library_view_model_item_texts(reference);
    }
    CHECK(loaded_items == library_view_model_strings{"[songs from all albums]", "Ann - Blue [1999]", "Bea - Red"});
    for (const trigger& t : triggers)
        for (bool stale : {false, true}) {
            CAPTURE(t.name);
            CAPTURE(stale);
            library_view_model_strings expected;
            {
                library_view_model_host_log host;
                library_view_model reference(host, albums, &lib);
                // The same call on a loaded view gives the items to expect afterwards. Whatever
                // was stored, the call must end in the same place.
                t.act(reference);
                expected = library_view_model_item_texts(reference);
            }
            std::vector<std::wstring> stored;
            // Stored either as the library's own items or as one item the library does not have,
            // so the change from preview to loaded is seen both with and without a difference.
            for (const auto& text : stale ? library_view_model_strings{"Old - Gone"} : loaded_items) stored.push_back(wide_of(text.c_str()));
            stored_items_seam seam(stored);
            library_view_model_host_log host;
            {
                library_view_model view(host, albums, &lib);
                CHECK(seam.asked == 2);
                CHECK(view.previewing());
                // While stored items are shown the library has not been asked for anything, not
                // even to register the view.
                CHECK(lib.listener == nullptr);
                CHECK(library_view_model_item_texts(view) == (stale ? library_view_model_strings{"Old - Gone"} : loaded_items));
                CHECK(view.level() == 2);
                // The host still gets a first indexing state, as from a view that loads at once.
                CHECK(host.indexing == std::vector<bool>{false});
                t.act(view);
                CHECK_FALSE(view.previewing());
                CHECK(lib.listener == &view);
                CHECK(library_view_model_item_texts(view) == expected);
                // The host hears of the load only when the stored items were not the library's.
                if (std::string(t.name) == "timer") CHECK(host.changed == (stale ? 1 : 0));
            }
            // The view has unregistered itself, so the next round starts with a library that
            // nobody listens to.
            CHECK(lib.listener == nullptr);
        }
}

TEST_CASE("stored items still being read: the view shows none, or their first screen, and paints, then shows them "
          "when they come, then loads") {
    ensure_language();
    fake_library lib;
    lib.tracks = {make_track("w1.flac", {"One", "Ann", "", "Pop", "Blue", "1", "1999"})};
    const node_path albums = path({keys({}), keys({})});
    using seen_list = std::vector<std::pair<library_view_model_strings, bool>>;  // the items at each change, and whether loaded then
    const library_view_model_strings loaded = {"Ann - Blue [1999]"};
    // `seen` leaves out what the constructor showed, which is in `shown`. In the fourth row
    // nothing is shown at first; the first screen "Old" follows, then all stored items, then the
    // library's, and only that last step has the library loaded.
    const struct {
        const char* what;
        bool come;
        int later;  // answers "still being read" first
        std::vector<std::wstring> first;
        library_view_model_strings shown;  // at once
        seen_list seen;
    } rows[] = {
        {"they come", true, 3, {}, {}, {{{"Old - Gone"}, false}, {loaded, true}}},
        {"none come", false, 3, {}, {}, {{loaded, true}}},
        {"the first screen at once, the rest later", true, 0, {L"Old"}, {"Old"}, {{{"Old - Gone"}, false}, {loaded, true}}},
        {"the first screen later, then the rest", true, 2, {L"Old"}, {},
         {{{"Old"}, false}, {{"Old - Gone"}, false}, {loaded, true}}},
        {"the first screen, then none", false, 0, {L"Old"}, {"Old"}, {{loaded, true}}},
    };
    for (const auto& r : rows) {
        CAPTURE(r.what);
        // The stored items differ from the library's, so that each step shows; or none come at all.
        stored_items_seam seam({L"Old - Gone"}, r.come, r.later);
        stored_items_seam::first = r.first;
        library_view_model_host_log host;
        library_view_model view(host, albums, &lib);
        seen_list seen;
        // Set after the view is made, as it reads the view. A registered listener is taken as the
        // sign that the library was loaded by then.
        host.on_change = [&] { seen.push_back({library_view_model_item_texts(view), lib.listener != nullptr}); };
        CHECK(view.previewing());
        // Also true with a first screen already shown, since the rest of the items has yet to
        // come.
        CHECK(view.awaiting_stored_items());
        CHECK(library_view_model_item_texts(view) == r.shown);
        CHECK(view.level() == 2);
        CHECK(lib.listener == nullptr);
        pump_until([&] { return !view.previewing(); });
        CHECK_FALSE(view.awaiting_stored_items());
        CHECK(lib.listener == &view);
        CHECK(seen == r.seen);
        // `seen` is destroyed before the view, so the callback that refers to it is taken off
        // first.
        host.on_change = nullptr;
    }
}

TEST_CASE("stored items are not used for a level with a choice, when there are none, or after the view is gone") {
    ensure_language();
    fake_library lib;
    lib.tracks = {make_track("q1.flac", {"One", "Ann", "", "Pop", "Blue", "1", ""})};
    // Stored items belong to a whole level, so they fit only where no choice restricts it. A
    // summary item counts as no choice, which is why "[all genres]" still asks for level 1.
    struct row {
        node_path where;
        bool give;
        int asked;  // the level the source was asked for, -1: not asked
    } rows[] = {
        {path({keys({}), keys({L"Ann"})}), true, -1},    // albums of a chosen artist
        {path({keys({L"Pop"}), keys({})}), true, -1},    // albums of a chosen genre
        {path({keys({}), keys({}), keys({})}), true, -1},  // all songs: not drawn from stored items
        {path({keys({L"[all genres]"})}), true, 1},      // the summary lifts the choice: all artists
        {path({}), false, 0},                             // nothing stored: loaded at once
    };
    for (const row& r : rows) {
        CAPTURE(path_text(r.where));
        stored_items_seam seam({L"Stored"}, r.give);
        library_view_model_host_log host;
        library_view_model view(host, r.where, &lib);
        CHECK(seam.asked == r.asked);
        // Asking alone does not start a preview: in the last row the source is asked for level 0,
        // has nothing, and the view loads in its constructor.
        CHECK(view.previewing() == (r.asked >= 0 && r.give));
        CHECK(lib.listener == (view.previewing() ? nullptr : &view));
    }

    // A view gone before its timer: the timer does nothing, the library is never asked.
    {
        stored_items_seam seam({L"Stored"});
        library_view_model_host_log host;
        { library_view_model view(host, path({}), &lib); }
        // Runs the messages for the full 200 ms, time enough for a timer left behind to fire and
        // register a view that no longer exists.
        pump_until([] { return false; }, 200);
        CHECK(lib.listener == nullptr);
    }

    // A library that cannot be loaded: the timer leaves the stored items; the next call that needs tracks
    // fails as the load did, and succeeds once the library loads.
    {
        stored_items_seam seam({L"Stored"});
        library_view_model_host_log host;
        lib.refuse_load = true;
        library_view_model view(host, path({}), &lib);
        pump_until([] { return false; }, 200);
        // The timer's attempt failed without an exception leaving the message loop, and the stored
        // items stay on screen.
        CHECK(view.previewing());
        CHECK(library_view_model_item_texts(view) == library_view_model_strings{"Stored"});
        // A direct call passes the library's own exception on to its caller. It must leave the
        // view able to try again, which the second open() does.
        CHECK_THROWS_AS(view.open(keys({L"Pop"})), std::runtime_error);
        lib.refuse_load = false;
        view.open(keys({L"Pop"}));
        CHECK_FALSE(view.previewing());
        CHECK(library_view_model_item_texts(view) == library_view_model_strings{"[albums by all artists]", "Ann"});
    }
}

TEST_CASE("after a library change the shown level is built on a worker: the rows shown stay until one message takes "
          "the build, a change meanwhile starts it again, a call that needs the levels builds at once") {
    ensure_language();
    // The switch is static and so affects all views; the destructor turns it off again even when a
    // REQUIRE leaves the test early.
    struct on_worker {
        on_worker() { library_view_model::changes_on_worker = true; }
        ~on_worker() { library_view_model::changes_on_worker = false; }
    } seam;
    // Over a library that offers snapshots, the worker lists the tracks itself, or reads them as bare tracks
    // (`bare`); the view is the same.
    for (const int mode : {0, 1, 2}) {
        const bool snapshots = mode != 0;
        CAPTURE(mode);
        fake_library lib;
        lib.snapshots = snapshots;
        lib.bare = mode == 2;
        lib.tracks = {make_track("w1.flac", {"One", "Ann", "", "Pop", "Blue", "1", ""})};
        library_view_model_host_log host;
        const node_path albums = path({key_list(), key_list()});
        // Runs messages and the main thread's queue until the view has taken its build, for at
        // most 10 seconds. The result says whether it did, so a build that never arrives fails the
        // REQUIRE and does not hang the test.
        const auto taken = [](library_view_model& view) {
            pump_until([&] {
                main_thread_queue::drain(true);
                return !view.switching();
            }, 10000);
            return !view.switching();
        };
        track_list none;
        {
            library_view_model view(host, albums, &lib);
            CHECK(library_view_model_item_texts(view) == library_view_model_strings{"Ann - Blue"});
            CHECK_FALSE(view.switching());

            // Added: the old rows until the build is taken, then the new ones, the host told once.
            lib.tracks.push_back(make_track("w2.flac", {"Two", "Bea", "", "Pop", "Red", "1", ""}));
            lib.listener->on_items_added(none);
            CHECK(view.switching());
            CHECK(library_view_model_item_texts(view) == library_view_model_strings{"Ann - Blue"});
            // The host has nothing to redraw yet, because the rows on screen are still the old
            // ones.
            CHECK(host.changed == 0);
            REQUIRE(taken(view));
            CHECK(library_view_model_item_texts(view) ==
                  library_view_model_strings{"[songs from all albums]", "Ann - Blue", "Bea - Red"});
            CHECK(host.changed == 1);
            CHECK(view.item_has_tracks(list_text(L"Bea - Red")));

            // Two changes in a row: the view ends on the library as the last one left it, never on the first's.
            lib.tracks.push_back(make_track("w3.flac", {"Three", "Cid", "", "Pop", "Green", "1", ""}));
            lib.listener->on_items_added(none);
            lib.tracks.erase(lib.tracks.begin());
            lib.listener->on_items_removed(none);
            REQUIRE(taken(view));
            main_thread_queue::drain(true);
            const library_view_model_strings after = {"[songs from all albums]", "Bea - Red", "Cid - Green"};
            CHECK(library_view_model_item_texts(view) == after);
            // Waits until no abandoned build is running. The drain that follows delivers anything
            // such a build may have posted, and the rows must not change by it.
            pump_until([] { return kpl::leavable_thread::left_running() == 0; }, 10000);
            main_thread_queue::drain(true);
            CHECK(library_view_model_item_texts(view) == after);

            // A call that needs the levels while the build runs: built at once, the worker's build never taken.
            make_track("w3.flac", {"Three", "Cid", "", "Pop", "Teal", "1", ""});
            lib.listener->on_items_modified(none);
            // Asks for an album that exists only after the change. The right answer shows that the
            // level was built within this call and not read from the old rows.
            CHECK(view.item_has_tracks(list_text(L"Cid - Teal")));
            CHECK_FALSE(view.switching());
            // The counter is read before the worker's late build can report, so a second
            // notification for the same change would show up in the comparison below.
            const int changed = host.changed;
            pump_until([] { return kpl::leavable_thread::left_running() == 0; }, 10000);
            main_thread_queue::drain(true);
            CHECK(host.changed == changed);
            CHECK(library_view_model_item_texts(view) ==
                  library_view_model_strings{"[songs from all albums]", "Bea - Red", "Cid - Teal"});

            // A level below a choice is rebuilt in the change's call.
            view.set_path(path({key_list(), keys({L"Bea"})}));
            lib.tracks.push_back(make_track("w4.flac", {"Four", "Bea", "", "Pop", "Gold", "1", ""}));
            lib.listener->on_items_added(none);
            // With an artist chosen no worker is used, and the new rows are there as soon as the
            // listener returns.
            CHECK_FALSE(view.switching());
            CHECK(library_view_model_item_texts(view) ==
                  library_view_model_strings{"[songs from all albums]", "Gold", "Red"});
            view.set_path(albums);

            // Gone while its build runs: nothing reaches the host afterwards.
            lib.tracks.push_back(make_track("w5.flac", {"Five", "Dee", "", "Pop", "Plum", "1", ""}));
            lib.listener->on_items_added(none);
            // The build must still be under way when the view is destroyed at the end of this
            // block; otherwise the checks after it would prove nothing.
            CHECK(view.switching());
        }
        const int changed = host.changed;
        pump_until([] { return kpl::leavable_thread::left_running() == 0; }, 10000);
        main_thread_queue::drain(true);
        CHECK(host.changed == changed);
        // The main thread never reads a plain snapshot, in any mode. In mode 2 its own reads go
        // through ordered snapshots, which are counted in `ordered_listed`.
        CHECK(lib.listed->on_main == 0);
        // Five changes above start a build on the worker, and at least four listings there are
        // asked for. Without snapshots the count must stay below that.
        CHECK((lib.listed->elsewhere >= 4) == snapshots);
    }
}
