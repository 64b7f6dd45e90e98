// track_handle: one handle per location (also across threads), the cached browse record and its replace
// rule, loading records from streams, and the helpers over handles and their texts.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/fs/memory_sink.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/ref_list.h"
#include "foundation/tasks/thread.h"
#include "shell/text_crc.h"
#include "metadata/track_handle.h"
#include "tests/metadata/byte_fixtures.h"

namespace {

using namespace metadata_test;

using track_handle_bytes = std::vector<uint8_t>;

// The returned reference may be the only one to its handle, so the handle lives just as long as
// the caller keeps it. A call whose result is used inside one expression and not stored drops its
// reference at the end of that statement.
track_handle_ref track_handle_handle_of(const char* path, uint32_t subsong = 0) {
    track_handle_ref h;
    track_handle_registry::get().get_handle(h, track_location(path, subsong));
    return h;
}

// Sets just the title and the length, so a test can tell two records apart by either one.
// Everything else stays as the builder starts out.
browse_fields_builder record_with_title(const char* title, float length = 1) {
    browse_fields_builder b;
    b.set(browse_title, title);
    b.length = length;
    return b;
}

// A handle without a record gives "<no info>" instead of failing, so a table row can expect "no
// record" in the same comparison as a real title.
std::string title_of(const track_handle& h) {
    browse_fields_builder out;
    if (!h.copy_browse_fields(out)) return "<no info>";
    return out.get(browse_title);
}

// Uses the record's own write, so the bytes have the form load_info reads. The tests then append
// to them or cut them to get special cases.
track_handle_bytes stream_of(const browse_fields& record) {
    memory_sink sink;
    record.write(sink, abort_never);
    return track_handle_bytes(sink.data(), sink.data() + sink.size());
}

// Asks for the handles of many locations, keeping them until the test reads them.
class requester final : public kpl::thread {
public:
    requester(int id, int locations) : m_id(id), m_locations(locations) {}
    // Waits here because body() uses members of this class, and those are destroyed before the
    // base destructor runs. The tests also call wait_and_close before deleting a worker, so it has
    // to accept a second call.
    ~requester() override { wait_and_close(); }

    // Indexed by location number, not by order of request, so the same index in two workers names
    // the same location. Read it only after wait_and_close, since body() fills it without a lock.
    std::vector<track_handle_ref> handles;

protected:
    void body() override {
        // All slots exist before the first request, because the loop fills them out of order.
        handles.resize(m_locations);
        // Each thread walks the locations from a different starting point, so first requests collide.
        for (int k = 0; k < m_locations; ++k) {
            // Runs over m_locations consecutive values, so each location is asked for exactly
            // once. With id 2 and 300 locations the walk starts at 74, reaches 299 at k = 225 and
            // wraps to 0 at k = 226.
            int at = (k + m_id * 37) % m_locations;
            std::string path = "file://C:\\threads\\" + std::to_string(at) + ".flac";
            track_registry_request(path, handles[at]);
        }
    }

private:
    static void track_registry_request(const std::string& path, track_handle_ref& out) {
        track_handle_registry::get().get_handle(out, track_location(path.c_str()));
    }

    int m_id;
    int m_locations;
};

// Requests and releases a few locations over and over, each time checking the handle's path.
class churner final : public kpl::thread {
public:
    explicit churner(int id) : m_id(id) {}
    ~churner() override { wait_and_close(); }

    // A plain counter is enough: the worker's thread alone writes it, and the test reads it after
    // wait_and_close.
    long wrong = 0;

protected:
    void body() override {
        for (int round = 0; round < 3000; ++round) {
            // Five locations shared by all churners, so their requests meet as the threads drift
            // against each other. Round 7 of id 3 gives 10 % 5 = 0, which is path 0.ogg with
            // subsong 0.
            int at = (round + m_id) % 5;
            std::string path = "file://C:\\churn\\" + std::to_string(at) + ".ogg";
            // Declared inside the loop so that its reference is dropped each round. If no other
            // thread holds the location at that moment, the handle ends and a later round has to
            // create it again.
            track_handle_ref h;
            track_handle_registry::get().get_handle(h, track_location(path.c_str(), static_cast<uint32_t>(at)));
            track_handle_ref again = h;
            // Path and subsong both carry the same number, so a handle belonging to another
            // location, or one whose text was already replaced, shows up as a mismatch.
            if (path != h->get_location().get_path() || h->get_location().get_subsong() != static_cast<uint32_t>(at)) ++wrong;
            if (again.get() != h.get()) ++wrong;
        }
    }

private:
    int m_id;
};

// Copies a handle the test holds over and over, and takes and drops the only reference of a location that
// the other sharers take and drop too, so that last releases meet lookups of the same location.
class sharer final : public kpl::thread {
public:
    // Keeps a reference of its own in m_held until the sharer is deleted, not just until its
    // thread ends. The test must therefore delete the sharers before it expects to be the sole
    // holder.
    sharer(const track_handle_ref& held, int id) : m_held(held), m_id(id) {}
    ~sharer() override { wait_and_close(); }

    long wrong = 0;

protected:
    void body() override {
        // A separate copy of the text, so the lookups below don't pass the handle's own path back
        // to the registry.
        const std::string held_path = m_held->get_location().get_path();
        for (int round = 0; round < 4000; ++round) {
            track_handle_ref copy = m_held;
            track_handle_ref again = copy;
            track_handle_ref looked_up;
            track_handle_registry::get().get_handle(looked_up, track_location(held_path.c_str()));
            // The held handle cannot end while m_held exists, so looking up its location must give
            // that very handle in every round, whatever the other threads release.
            if (looked_up != m_held || again != m_held) ++wrong;
            // Three locations for ids 0 to 3: in round 0 the ids ask for 0, 1, 2 and 0, so at
            // least two sharers use the same path even when they run in step.
            const std::string path = "file://C:\\shared\\" + std::to_string((round + m_id) % 3) + ".mpc";
            track_handle_ref passing;
            track_handle_registry::get().get_handle(passing, track_location(path.c_str()));
            // Only the path is compared here. The handle itself may be a different one from round
            // to round, because it ends whenever its last holder lets go.
            if (path != passing->get_location().get_path()) ++wrong;
        }
    }

private:
    track_handle_ref m_held;
    int m_id;
};

}  // namespace

TEST_CASE("track handles: one handle per location") {
    // The registry serves the whole process, so handles may exist before the test starts. All
    // counts are therefore checked relative to this value.
    const uint32_t before = track_handle_registry::handle_count();
    {
        track_handle_ref a = track_handle_handle_of("file://C:\\Music\\a.flac");
        track_handle_ref same = track_handle_handle_of("file://C:\\Music\\a.flac");
        track_handle_ref other_case = track_handle_handle_of("file://C:\\MUSIC\\a.flac");
        track_handle_ref subsong = track_handle_handle_of("file://C:\\Music\\a.flac", 1);
        // The empty path is a location like any other and gets a handle that counts.
        track_handle_ref empty = track_handle_handle_of("");
        CHECK(a == same);
        CHECK(a != other_case);  // paths match byte for byte
        CHECK(a != subsong);
        CHECK(subsong != other_case);
        CHECK(std::string(empty->get_location().get_path()) == "");
        CHECK(std::string(subsong->get_location().get_path()) == "file://C:\\Music\\a.flac");
        CHECK(subsong->get_location().get_subsong() == 1);
        // Five references but four handles: a and same share one, while other_case, subsong and
        // empty have one each.
        CHECK(track_handle_registry::handle_count() == before + 4);
        CHECK_FALSE(a->is_sole_reference());
        same.reset();
        CHECK(a->is_sole_reference());

        // get_handle releases what the reference held.
        track_handle_ref moving = track_handle_handle_of("file://C:\\Music\\b.flac");
        CHECK(track_handle_registry::handle_count() == before + 5);
        // b.flac loses its only reference and c.flac gains one, so the count stays at before + 5
        // instead of rising to 6.
        track_handle_registry::get().get_handle(moving, track_location("file://C:\\Music\\c.flac"));
        CHECK(track_handle_registry::handle_count() == before + 5);
        // Asking for the location the reference already holds must neither end the handle nor
        // leave an extra reference behind, hence the check for a sole reference.
        track_handle_registry::get().get_handle(moving, track_location("file://C:\\Music\\c.flac"));
        CHECK(moving->is_sole_reference());
    }
    CHECK(track_handle_registry::handle_count() == before);

    // The registry answers as the service of its class; a handle answers its two interfaces.
    service_ref r;
    CHECK(track_handle_registry::get().query(r, track_handle_registry::class_guid));
    CHECK(r.get() == &track_handle_registry::get());
    track_handle_ref h = track_handle_handle_of("file://C:\\q.flac");
    service_ref as_interface;
    CHECK(h->query(as_interface, track_handle::interface_guid));
    CHECK(h->query(as_interface, track_handle::interface_guid_v2));
    // The refused query must leave as_interface as it was: the check after it still expects the
    // handle from the query before.
    CHECK_FALSE(h->query(as_interface, track_handle_registry::class_guid));
    CHECK(as_interface.get() == h.get());
}

TEST_CASE("track handles: the last release ends the handle; asking again gives a fresh one") {
    const char* path = "file://C:\\Music\\fresh.flac";
    {
        track_handle_ref h = track_handle_handle_of(path);
        CHECK(h->set_info(record_with_title("Cached"), 100, 0, false));
        CHECK(h->has_info());
    }
    // The closing brace above dropped the last reference, and the cached record went with the
    // handle. The checks look at the state and not at the address, since a new handle may well get
    // the old one's memory.
    track_handle_ref h = track_handle_handle_of(path);
    CHECK_FALSE(h->has_info());
    CHECK(h->get_file_stamp() == 0);
    const browse_fields_packed* record = nullptr;
    CHECK_FALSE(h->get_browse_fields(record));
    CHECK(track_handle::get_length(*h) == 0);
}

TEST_CASE("track handles: one handle per location across threads") {
    const int threads = 6, locations = 300;
    const uint32_t before = track_handle_registry::handle_count();
    {
        std::vector<requester*> workers;
        for (int t = 0; t < threads; ++t) workers.push_back(new requester(t, locations));
        for (requester* w : workers) w->start();
        for (requester* w : workers) w->wait_and_close();
        // Six workers hold 300 references each, 1800 in all, yet only 300 handles may exist. If
        // two colliding first requests had each created a handle, the count would be higher.
        CHECK(track_handle_registry::handle_count() == before + locations);
        long mismatches = 0;
        for (int at = 0; at < locations; ++at) {
            track_handle_ref mine = track_handle_handle_of(("file://C:\\threads\\" + std::to_string(at) + ".flac").c_str());
            // Each worker's reference must be the handle a new lookup finds. The comparison gives
            // 0 or 1, so the sum is the number of references that differ.
            for (requester* w : workers) mismatches += w->handles[at] != mine;
        }
        CHECK(mismatches == 0);
        // Deleted only after the comparison, because the workers' vectors are what keeps the
        // handles alive until then.
        for (requester* w : workers) delete w;
    }
    CHECK(track_handle_registry::handle_count() == before);

    // Handles appearing and disappearing on several threads at once.
    std::vector<churner*> churners;
    for (int t = 0; t < 4; ++t) churners.push_back(new churner(t));
    for (churner* c : churners) c->start();
    for (churner* c : churners) c->wait_and_close();
    long wrong = 0;
    for (churner* c : churners) {
        wrong += c->wrong;
        delete c;
    }
    CHECK(wrong == 0);
    // A reference lost or released twice in the churning would leave this count off, even if no
    // round saw a wrong path.
    CHECK(track_handle_registry::handle_count() == before);
}

TEST_CASE("track handles: references taken and dropped on several threads at once, last ones included") {
    const uint32_t before = track_handle_registry::handle_count();
    // Taken after the count was read, so it is the one handle in the before + 1 expected below.
    track_handle_ref held = track_handle_handle_of("file://C:\\shared\\held.flac");
    {
        std::vector<sharer*> sharers;
        for (int t = 0; t < 4; ++t) sharers.push_back(new sharer(held, t));
        for (sharer* s : sharers) s->start();
        for (sharer* s : sharers) s->wait_and_close();
        long wrong = 0;
        for (sharer* s : sharers) {
            wrong += s->wrong;
            delete s;
        }
        CHECK(wrong == 0);
    }
    // Every copy the threads made is gone again, and so is every handle only they held.
    CHECK(held->is_sole_reference());
    CHECK(track_handle_registry::handle_count() == before + 1);
    held.reset();
    CHECK(track_handle_registry::handle_count() == before);
}

TEST_CASE("track handles: paths of any length live with their handle; copies of a location own theirs") {
    // Lengths around the steps of the handles' block sizes, and past the longest kept in a pool.
    const size_t lengths[] = {0, 1, 7, 31, 32, 33, 95, 96, 97, 300, 600, 700, 1000, 5000};
    const uint32_t before = track_handle_registry::handle_count();
    for (size_t length : lengths) {
        CAPTURE(length);
        std::string path = length ? "file://C:\\" : "";
        while (path.size() < length) path += static_cast<char>('a' + path.size() % 26);
        path.resize(length);
        // Declared outside the inner scope so that it outlives the handle it is copied from.
        track_location copied;
        {
            track_handle_ref h = track_handle_handle_of(path.c_str(), 2);
            CHECK(std::string(h->get_location().get_path()) == path);
            CHECK(h->get_location().get_subsong() == 2);
            // The second lookup passes text of the same content, so a match shows that paths are
            // compared by content. The next check adds a single character, which must be enough to
            // make another location.
            CHECK(track_handle_handle_of(path.c_str(), 2) == h);
            CHECK(track_handle_handle_of((path + "x").c_str(), 2) != h);
            // The assignment has to duplicate the text. A copy that only pointed at the handle's
            // path would be left dangling once h is released at the closing brace.
            copied = h->get_location();
            track_location moved(track_location(h->get_location()));
            CHECK(std::string(moved.get_path()) == path);
        }
        // The handle is gone and its block taken by another of the same size; the copy still holds the text.
        std::string other_path(path.size(), 'z');
        track_handle_ref other = track_handle_handle_of(other_path.c_str(), 2);
        CHECK(std::string(copied.get_path()) == path);
        CHECK(copied.get_subsong() == 2);
        CHECK_FALSE(track_handle_handle_of(path.c_str(), 2)->has_info());
    }
    CHECK(track_handle_registry::handle_count() == before);

    // A location's own operations: copies, moves, self-assignment and a new path.
    track_location a("file://C:\\one.flac", 1);
    track_location b = a;
    // Changing b must not reach a, which shows that the two don't share their text after the copy.
    b.set_path("file://C:\\two.flac");
    CHECK(std::string(a.get_path()) == "file://C:\\one.flac");
    CHECK(std::string(b.get_path()) == "file://C:\\two.flac");
    const track_location& same = a;
    // Goes through a reference to a itself. An assignment that freed the old text before copying
    // the new one would lose the path here.
    a = same;
    CHECK(std::string(a.get_path()) == "file://C:\\one.flac");
    track_location c(std::move(b));
    CHECK(std::string(c.get_path()) == "file://C:\\two.flac");
    // A moved-from location must stay readable and give the empty path, not a null pointer, which
    // std::string could not take.
    CHECK(std::string(b.get_path()).empty());
    // Moving into a location that was itself moved from makes it usable again.
    b = std::move(c);
    CHECK(std::string(b.get_path()) == "file://C:\\two.flac");
    b.set_path("");
    CHECK(std::string(b.get_path()).empty());
    CHECK(std::string(track_location().get_path()).empty());
}

TEST_CASE("track handles: set_info follows the replace rule") {
    struct row {
        const char* what;
        // Without force, a new stamp of 0 is refused outright. Any other is accepted if either it
        // or override_time is later than the stored stamp: 500 with override time 1500 beats 1000,
        // but 500 with override time 1000 does not.
        uint64_t new_stamp, override_time;
        bool force;
        bool stored;
        // The stored stamp becomes the new record's own stamp, never the override time, so it can
        // go backwards from 1000 to 500. A forced stamp of 0 is the exception and leaves the 1000
        // in place.
        uint64_t stamp_after;
    };
    // The handle holds a record stamped 1000.
    const row rows[] = {
        {"a later stamp replaces", 2000, 0, false, true, 2000},
        {"an equal stamp does not", 1000, 0, false, false, 1000},
        {"an older stamp does not", 500, 0, false, false, 1000},
        {"an older stamp with a later override time does", 500, 1500, false, true, 500},
        {"an older stamp with an override time not later than the stored stamp does not", 500, 1000, false, false, 1000},
        {"a zero stamp never replaces", 0, 5000, false, false, 1000},
        {"forced, a zero stamp replaces the record and keeps the stamp", 0, 0, true, true, 1000},
        {"forced, an older stamp is stored", 10, 0, true, true, 10},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        track_handle_ref h = track_handle_handle_of("file://C:\\Music\\rule.flac");
        // Works on the fresh handle because it has no info yet. The row means nothing without the
        // old record, so a failure ends the test case here.
        REQUIRE(h->set_info(record_with_title("old", 10), 1000, 0, false));
        CHECK(h->set_info(record_with_title("new", 20), r.new_stamp, r.override_time, r.force) == r.stored);
        CHECK(title_of(*h) == (r.stored ? "new" : "old"));
        // The length must change together with the title or not at all. 10 and 20 are exact as
        // floats, so comparing with == is sound.
        CHECK(track_handle::get_length(*h) == (r.stored ? 20.0f : 10.0f));
        CHECK(h->get_file_stamp() == r.stamp_after);
        h.reset();  // the next row starts from a fresh handle
    }

    // Without info any record is stored, even with stamp 0.
    track_handle_ref h = track_handle_handle_of("file://C:\\Music\\zero.flac");
    CHECK(h->set_info(record_with_title("first"), 0, 0, false));
    CHECK(h->has_info());
    CHECK(h->get_file_stamp() == 0);
    // Having info with stamp 0 is not the same as having none: the replace rule applies now, and 7
    // is accepted because it is later than 0.
    CHECK(h->set_info(record_with_title("second"), 7, 0, false));  // the stored stamp is 0
    CHECK(title_of(*h) == "second");

    // A handle's own record may be handed back to it.
    const browse_fields_packed* own = nullptr;
    REQUIRE(h->get_browse_fields(own));
    // The argument is the very record being replaced, so its content must not be lost before the
    // new record is complete. Stamp 9 is later than the stored 7, so the replacement really takes
    // place.
    CHECK(h->set_info(*own, 9, 0, false));
    CHECK(title_of(*h) == "second");
    CHECK(h->copy_browse_fields(const_cast<browse_fields_packed&>(*own)));
}

TEST_CASE("track handles: load_info from a stream") {
    const track_handle_bytes stored = stream_of(record_with_title("Stored", 5));
    struct row {
        const char* what;
        // When false, the handle is fresh, so the record must load whatever its stamp is.
        bool has_info;        // before loading: a record stamped 1000
        uint64_t new_stamp;
        bool loaded;
        const char* title_after;
        uint64_t stamp_after;
    };
    const row rows[] = {
        {"no info: loaded, even with stamp 0", false, 0, true, "Stored", 0},
        {"a later stamp: loaded", true, 2000, true, "Stored", 2000},
        {"an equal stamp: stepped over", true, 1000, false, "Old", 1000},
        {"a zero stamp: stepped over", true, 0, false, "Old", 1000},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        track_handle_ref h = track_handle_handle_of("file://C:\\Music\\load.flac");
        if (r.has_info) REQUIRE(h->set_info(record_with_title("Old"), 1000, 0, false));
        track_handle_bytes data = stored;
        // The extra byte shows whether load_info reads too far: the position must end at
        // stored.size(), one byte before the end of the data.
        data.push_back(0x5A);  // whatever follows the record in the stream
        bytes_source in(data);
        CHECK(h->load_info(r.new_stamp, in, abort_never) == r.loaded);
        // A record that is not wanted must still be read to its end, otherwise a caller reading
        // several records in a row would start the next one in the middle of this one.
        CHECK(in.position() == stored.size());  // the record is consumed either way
        CHECK(title_of(*h) == r.title_after);
        CHECK(h->get_file_stamp() == r.stamp_after);
        h.reset();
    }
}

TEST_CASE("track handles: a malformed cached record leaves the handle as it was") {
    const std::string eight(8, '\0');
    track_handle_bytes seven_texts;
    // A record starts with its length as a float and a 32-bit size in bytes, followed by the
    // texts, each ended by a zero byte.
    put_f32(seven_texts, 1);
    put_u32(seven_texts, 8);
    // The explicit count of 8 is needed, as the string would otherwise stop at the first zero
    // byte. It takes "a", "b", "c" and "d" with their terminators, so the size is right but the
    // number of texts is not.
    for (char c : std::string("a\0b\0c\0d\0e\0f\0g\0h", 8)) seven_texts.push_back(static_cast<uint8_t>(c));
    track_handle_bytes small_size;
    put_f32(small_size, 1);
    // Eight texts need at least their eight terminators, so a size of 7 cannot be valid even if
    // all of them are empty.
    put_u32(small_size, 7);
    track_handle_bytes truncated = stream_of(record_with_title("Cut short"));
    // The size in the record still promises the full texts, but the stream ends three bytes before
    // that.
    truncated.resize(truncated.size() - 3);
    struct row {
        const char* what;
        track_handle_bytes data;
    } rows[] = {{"four texts where eight belong", seven_texts}, {"size below 8", small_size}, {"cut short", truncated}};

    for (const row& r : rows) {
        CAPTURE(r.what);
        for (bool had_info : {true, false}) {
            CAPTURE(had_info);
            track_handle_ref h = track_handle_handle_of("file://C:\\Music\\damaged.flac");
            if (had_info) REQUIRE(h->set_info(record_with_title("Kept", 3), 1000, 0, false));
            bytes_source in(r.data);
            // Stamp 2000 is later than 1000, so a well-formed record would be stored in both
            // cases. Only the bad data keeps the handle unchanged.
            CHECK_THROWS_AS(h->load_info(2000, in, abort_never), ketrel_io::exception_io_data);
            CHECK(h->has_info() == had_info);
            CHECK(title_of(*h) == (had_info ? "Kept" : "<no info>"));
            CHECK(h->get_file_stamp() == (had_info ? 1000u : 0u));
            if (had_info) {
                CHECK(track_handle::get_length(*h) == 3.0f);
                const browse_fields_packed* record = nullptr;
                // Reads the record through the pointer as well as through the copy made by
                // title_of, since both ways must still give the old one.
                REQUIRE(h->get_browse_fields(record));
                CHECK(std::string(record->get(browse_title)) == "Kept");
            }
            h.reset();
        }
    }

    // An abort while the record arrives leaves it as it was too.
    track_handle_ref h = track_handle_handle_of("file://C:\\Music\\damaged.flac");
    REQUIRE(h->set_info(record_with_title("Kept"), 1000, 0, false));
    bytes_source aborting(stream_of(record_with_title("New")), 8);
    // The abort comes from the source, as the callback passed here never asks for one. Stamp 2000
    // would otherwise have replaced the record.
    CHECK_THROWS_AS(h->load_info(2000, aborting, abort_never), ketrel_io::exception_aborted);
    CHECK(title_of(*h) == "Kept");
    CHECK(h->get_file_stamp() == 1000);

    // A record that would be stepped over must still be well formed.
    bytes_source skipped(small_size);
    // Stamp 0 never replaces a record stamped 1000, so this one would only be skipped. Its size is
    // checked all the same, because a wrong size would also make the skip end in the wrong place.
    CHECK_THROWS_AS(h->load_info(0, skipped, abort_never), ketrel_io::exception_io_data);
    CHECK(title_of(*h) == "Kept");
}

TEST_CASE("track handles: staleness of the cached record") {
    struct row {
        // Without exact, only a file stamp later than the stored 1000 makes the record stale, so
        // 500 and 0 do not. With exact, any difference does, including an older stamp or 0.
        uint64_t file_stamp;
        bool exact;
        bool stale;
    } rows[] = {
        {1000, false, false}, {1000, true, false}, {2000, false, true}, {2000, true, true},
        {500, false, false},  {500, true, true},   {0, false, false},   {0, true, true},
    };
    track_handle_ref h = track_handle_handle_of("file://C:\\Music\\stale.flac");
    // Without a record the answer is stale for every stamp tried, even 0, which equals the stamp a
    // fresh handle reports.
    CHECK(track_handle::info_is_stale(*h, 1000, false));  // no info
    CHECK(track_handle::info_is_stale(*h, 0, false));
    REQUIRE(h->set_info(record_with_title("x"), 1000, 0, false));
    for (const row& r : rows) {
        CAPTURE(r.file_stamp);
        CAPTURE(r.exact);
        CHECK(track_handle::info_is_stale(*h, r.file_stamp, r.exact) == r.stale);
    }
}

TEST_CASE("track handles: location texts") {
    // The same string is used for all calls, so each one must replace the earlier text and not
    // append to it.
    kpl::utf8_string_pow2 text;
    track_handle::location_text(nullptr, text);
    CHECK(text == "[invalid location]");

    // No file system is asked for "unknown://" paths: the path is shown as it is.
    track_handle_ref single = track_handle_handle_of("unknown://a/b.flac");
    track_handle::location_text(single.get(), text);
    // Subsong 0 is left out of the text; the index appears only for other values, as in the next
    // case.
    CHECK(text == "\"unknown://a/b.flac\"");
    track_handle_ref third = track_handle_handle_of("unknown://a/b.flac", 3);
    track_handle::location_text(third.get(), text);
    CHECK(text == "\"unknown://a/b.flac\" / index: 3");
    // The largest 32-bit value must be printed unsigned, not as -1. An empty path still gets its
    // quotes.
    format_location_text(track_location("", 4294967295u), text);
    CHECK(text == "\"\" / index: 4294967295");
}

TEST_CASE("track handles: removing duplicates from a list") {
    track_handle_ref a = track_handle_handle_of("file://C:\\d\\a"), b = track_handle_handle_of("file://C:\\d\\b"), c = track_handle_handle_of("file://C:\\d\\c");
    struct row {
        std::vector<track_handle_ref> items;
        size_t expected;
    } rows[] = {
        {{}, 0}, {{a}, 1}, {{a, a}, 1}, {{a, b, c}, 3}, {{a, b, a, c, b, a}, 3}, {{c, c, c, c}, 1},
    };
    for (const row& r : rows) {
        CAPTURE(r.items.size());
        kpl::array_list<track_handle_ref> list;
        for (const track_handle_ref& h : r.items) list.append(h);
        handle_list_remove_duplicates(list);
        REQUIRE(list.count() == r.expected);
        // The result is ordered by the handles' addresses, not by path or by original position.
        // Strictly rising neighbours also prove that no handle is left twice. Starting at 1 lets
        // empty and single-item lists pass without a comparison.
        for (uint32_t i = 1; i < list.count(); ++i) CHECK(list.get_item(i - 1).get() < list.get_item(i).get());
        // Together with the count and the order, this shows that the list holds exactly the
        // distinct input handles: {a, b, a, c, b, a} must shrink from six items to a, b and c.
        for (const track_handle_ref& h : r.items) {
            bool found = false;
            for (uint32_t i = 0; i < list.count(); ++i) found = found || list.get_item(i) == h;
            CHECK(found);
        }
    }
}

TEST_CASE("text checksums") {
    CHECK(utf8_crc32("") == 0);
    CHECK(utf8_crc32("abc") == 0x352441C2);
    // This is the well-known check value of the common CRC-32, so the result can be compared with
    // other implementations.
    CHECK(utf8_crc32("123456789") == 0xCBF43926);
    struct row {
        const char* text;
        // Counts bytes, not characters. In "AB\xC3\x89" a limit of 3 ends inside the two-byte
        // character, which is then dropped whole, leaving the checksum of "ab".
        uint32_t max;
        const char* same_as;  // the lower-case text with the same checksum
    } rows[] = {
        {"ABC", UINT32_MAX, "abc"},
        {"Hello World", UINT32_MAX, "hello world"},
        {"\xC3\x89T\xC3\x89", UINT32_MAX, "\xC3\xA9t\xC3\xA9"},            // ÉTÉ -> été
        {"\xD0\x96", UINT32_MAX, "\xD0\xB6"},                              // Ж -> ж
        {"\xF0\x90\x90\x80", UINT32_MAX, "\xF0\x90\x90\x80"},              // U+10400 stays
        {"ABCDEF", 3, "abc"},                                             // the byte count ends it
        {"AB\xC3\x89", 3, "ab"},                                          // a character cut by it is left out
        {"AB\xFFQ", UINT32_MAX, "ab"},                                    // so is everything from a bad byte on
        {"", UINT32_MAX, ""},
    };
    for (const row& r : rows) {
        CAPTURE(r.text);
        // The expected value comes from the case-sensitive function applied to the lower-case
        // text. The case-insensitive checksum must therefore equal the plain one over the lowered
        // UTF-8 bytes, and text that is already lower case gives the same value in both.
        CHECK(utf8_crc32_nocase(r.max, r.text) == utf8_crc32(r.same_as));
    }
}
