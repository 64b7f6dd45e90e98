/*
 * Runs the ID3v1, APE and ID3v2 readers and writers over small files built byte by byte in memory,
 * then compares the outcome with expected bytes or with the fields printed as text. The helpers
 * first build audio and tags; the tests join these with cat, wrap the bytes in a stream and read
 * the whole stream back afterwards. Wrapper streams stand in for a disk that fills up or count the
 * bytes read, a rewriter catches output that cannot go in place, and a counting abort signal stops
 * a write at a chosen point. Most of the write tests also check that a refused or failed write
 * leaves the old bytes.
 */
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/fs/file_system.h"
#include "foundation/fs/memory_file.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "metadata/tags/ape_tag.h"
#include "metadata/tags/id3_tag.h"
#include "metadata/tags/id3_text.h"
#include "metadata/tags/id3v1_tag.h"
#include "metadata/tags/id3v2_mapping.h"
#include "metadata/tags/id3v2_tag_io.h"
#include "metadata/tags/picture_kinds.h"
#include "metadata/tags/leading_id3v2.h"
#include "metadata/tags/tag_exceptions.h"
#include "metadata/tags/tag_file_ops.h"
#include "metadata/tags/trailing_tag_io.h"
#include "tests/metadata/tags/tag_bytes.h"
#include "tests/metadata/tags/tag_info_text.h"

using namespace tag_bytes;
using tag_test::info_from;
using tag_test::info_text;
using tag_test::meta_text;

namespace {

// Passed wherever a test is not about aborting; the abort test hands in abort_after instead.
const abort_signal& never = abort_never;

// The service table is shared by the whole process, so the class count serves as the "already
// built" mark: the first test to ask for a service builds the table and later calls find it
// filled.
void ensure_services() {
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
}

// Looks the single implementation of T up in the service table. The table has to be built before
// get_single, which is why every lookup goes through ensure_services and test cases can run alone
// or in any order.
template <class T>
service_ptr<T> service() {
    ensure_services();
    service_ptr<T> s;
    service_class::get_single(s);
    return s;
}

file_stream_ref memory(const bytes& content) {
    file_stream_ref f = memory_file::create();
    // An empty vector may have a null data pointer, so nothing is written for it and the file
    // keeps length 0.
    if (!content.empty()) f->write(content.data(), content.size(), never);
    // Writing leaves the position at the end; the readers under test expect to start from the
    // front.
    f->seek(0, never);
    return f;
}

// Reads the whole stream and leaves its position at the end. A test that checks the position has
// to do so before calling this, and one that reads on must seek or open a new memory file.
bytes contents(file_stream& f) {
    bytes out(static_cast<size_t>(f.get_size(never)));
    f.seek(0, never);
    if (!out.empty()) f.read_exact(out.data(), out.size(), never);
    return out;
}

// Bytes that never look like a tag.
bytes audio(size_t n) {
    // The seed is fixed, so two calls with the same n give the same bytes and a test can rebuild
    // the audio it expects.
    bytes out(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The top bit is set in every byte, so the ASCII letters of "ID3", "TAG" or "APETAGEX"
        // cannot occur by chance. For example a high byte of 0x41 becomes 0xC1.
        out[i] = uint8_t(0x80 | (x >> 24));
    }
    return out;
}

// Serializes the items as a full tag with header and footer, then patches the bytes for the
// variants the serializer is not asked for: another version number, or no header. The version is
// patched first, because out[8] is in the header only while the header is still there.
bytes ape(std::initializer_list<std::pair<const char*, std::string>> items, bool header = true, uint32_t version = 2000) {
    ape_item_list list;
    for (const auto& i : items) ape_list_append(list, i.first, 0, 0, i.second.data(), uint32_t(i.second.size()));
    kpl::array<uint8_t> tag;
    ape_serialize(list, true, tag);
    bytes out(tag.begin(), tag.end());
    if (version != 2000) {
        // The version is a little-endian number 8 bytes into the header and 8 bytes into the
        // 32-byte footer, which is size - 32 + 8 = size - 24. Version 1000 is 0x03E8 and is stored
        // as E8 03.
        out[8] = uint8_t(version), out[9] = uint8_t(version >> 8);
        out[out.size() - 24] = uint8_t(version), out[out.size() - 23] = uint8_t(version >> 8);
    }
    if (!header) {
        // The size field in the footer needs no change: it counts the items and the footer, not
        // the header.
        out.erase(out.begin(), out.begin() + 32);
        // The flags start 20 bytes into the footer, at size - 12, and are little-endian, so the
        // byte at + 3 holds the top bits, among them the one that announces a header.
        out[out.size() - 12 + 3] = 0;  // footer flags: no header
    }
    return out;
}

// Builds the 128-byte tag with just a title and a genre; the zeros left elsewhere are empty
// fields. The title field begins at byte 3 and is 30 bytes long, so a longer title would run into
// the artist. Genre 255 means none.
bytes id3v1(const char* title, uint8_t genre = 255) {
    bytes out(128, 0);
    std::memcpy(out.data(), "TAG", 3);
    std::memcpy(out.data() + 3, title, std::strlen(title));
    out[127] = genre;
    return out;
}

// The id must have at least four characters; they are packed with the first one highest, so "TIT2"
// becomes 0x54495432. Encoding 3 is UTF-8.
id3parser::frame text_frame(const char* id, const std::string& value, uint8_t encoding = 3) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | uint8_t(id[i]);
    id3parser::frame f(v);
    id3parser::setText(f, value, encoding);
    return f;
}

// Writes a whole tag with the library's own writer, for tests that need a valid tag; malformed
// ones are put together by hand with id3_header. A nonzero total makes the tag fill that many
// bytes, header included, so that a later edit has padding to grow into.
bytes id3v2(int version, std::vector<id3parser::frame> frames, uint64_t total = 0) {
    id3parser::tag t;
    t.version = version;
    t.frames = std::move(frames);
    id3parser::vectorWriter out;
    id3parser::writeTag(out, t, total, 1 << 20);
    return out.bytes();
}

// Hands out a memory file as the new content and keeps it.
class capture_rewriter final : public tag_rewriter {
public:
    // The stream goes both to the caller and into the member, so the test can read what was
    // written after the operation has returned.
    bool begin(file_stream_ref& out, const abort_signal&) override {
        file = memory_file::create();
        out = file;
        return true;
    }
    // Null until begin is called. Tests use this to tell a write in place, or a refusal before any
    // output, from one that built a new file.
    file_stream_ref file;
};

// A memory file whose write number `fail_at` (counting from 1) throws, as a full disk would.
class failing_file final : public service_counted<file_stream> {
public:
    // With fail_at 0 nothing fails, since the count is already 1 at the first write. The test
    // keeps its own reference to inner and reads the result from there.
    failing_file(file_stream_ref inner, int fail_at) : m_inner(inner), m_fail_at(fail_at) {}
    size_t read(void* b, size_t n, const abort_signal& a) override { return m_inner->read(b, n, a); }
    void write(const void* b, size_t n, const abort_signal& a) override {
        // The count moves past fail_at after the failure, so exactly one call fails. Writes that
        // put the old bytes back afterwards succeed.
        if (++m_writes == m_fail_at) {
            // Half of the bytes reach the disk before it fills up.
            m_inner->write(b, n / 2, a);
            throw ketrel_io::exception_io_device_full();
        }
        m_inner->write(b, n, a);
    }
    uint64_t get_size(const abort_signal& a) override { return m_inner->get_size(a); }
    uint64_t get_position(const abort_signal& a) override { return m_inner->get_position(a); }
    void resize(uint64_t s, const abort_signal& a) override {
        // A resize shares the counter with the writes, but when it fails it has changed nothing.
        if (++m_writes == m_fail_at) throw ketrel_io::exception_io_device_full();
        m_inner->resize(s, a);
    }
    void seek(uint64_t p, const abort_signal& a) override { m_inner->seek(p, a); }
    bool can_seek() override { return true; }
    bool get_content_type(kpl::utf8_string&) override { return false; }
    // Answering false makes the writers treat the stream as a file on disk, where they must not
    // risk a half-finished change.
    bool is_in_memory() override { return false; }
    void on_idle(const abort_signal&) override {}
    uint64_t get_timestamp(const abort_signal&) override { return 0; }
    bool is_remote() override { return false; }

private:
    file_stream_ref m_inner;
    int m_fail_at;
    // Calls of write and resize so far, including the one that failed.
    int m_writes = 0;
};

// A memory file that counts the bytes read through it.
class byte_counting_file final : public service_counted<file_stream> {
public:
    explicit byte_counting_file(file_stream_ref inner) : m_inner(inner) {}
    size_t read(void* b, size_t n, const abort_signal& a) override {
        const size_t got = m_inner->read(b, n, a);
        // Counts what was delivered, not what was asked for, so a short read at the end of the
        // file is not overstated. Seeking costs nothing, which is how passing over data shows up
        // in the number.
        bytes_read += got;
        return got;
    }
    void write(const void* b, size_t n, const abort_signal& a) override { m_inner->write(b, n, a); }
    uint64_t get_size(const abort_signal& a) override { return m_inner->get_size(a); }
    uint64_t get_position(const abort_signal& a) override { return m_inner->get_position(a); }
    void resize(uint64_t s, const abort_signal& a) override { m_inner->resize(s, a); }
    void seek(uint64_t p, const abort_signal& a) override { m_inner->seek(p, a); }
    bool can_seek() override { return true; }
    bool get_content_type(kpl::utf8_string&) override { return false; }
    bool is_in_memory() override { return false; }
    void on_idle(const abort_signal&) override {}
    uint64_t get_timestamp(const abort_signal&) override { return 0; }
    bool is_remote() override { return false; }

    uint64_t bytes_read = 0;

private:
    file_stream_ref m_inner;
};

// An abort signal that answers "not set" to its first n questions and "set" from then on.
class abort_after final : public abort_signal {
public:
    explicit abort_after(int n) : m_left(n) {}
    // The old value is compared and then lowered. With n = 2 the questions see 2, 1, 0, -1 and so
    // on, and the answers are no, no, yes, yes.
    bool is_set() const override { return m_left-- <= 0; }
    // This event is the one of the signal that is not set, so code that waits on the handle does
    // not learn of the abort; just asking is_set does.
    HANDLE get_event() const override { return abort_never.get_event(); }

private:
    // Mutable because is_set is const and still has to count.
    mutable int m_left;
};

track_info_store with_value(const char* name, const std::string& value) {
    track_info_store info;
    info.meta_add(name, track_info::npos, value.c_str(), track_info::npos);
    return info;
}

// Gives the fields followed by the tag types in brackets, such as "Artist=A (apev2|id3v1)", so one
// comparison covers both. The position is where the trailing tags begin, which is where the audio
// ends. A file without such a tag makes this throw exception_tag_not_found, and position is then
// not set.
std::string trailing_meta(file_stream& f, uint64_t* position = nullptr) {
    track_info_store info;
    uint64_t p = 0;
    service<trailing_tag_io>()->read_and_locate(f, info, p, never);
    if (position) *position = p;
    return meta_text(info) + " (" + info_text(info, "tagtype") + ")";
}

}  // namespace

// The audio is 1000 bytes, so a position of 1000 means every tag behind it was recognised. With
// two ID3v1 tags the answer is 1000 + 128 = 1128: reading takes the last one and leaves the first
// as part of the content. An APE tag of version 3000 is likewise counted as content, so the
// position lies behind it.
TEST_CASE("trailing tags are found from the end of the file") {
    const bytes a = audio(1000);
    struct row {
        const char* what;
        bytes file;
        const char* read;
        uint64_t position;
    } rows[] = {
        {"APEv2 with header and ID3v1", cat({a, ape({{"Artist", "A"}}), id3v1("T")}), "Artist=A (apev2|id3v1)", 1000},
        {"ID3v1 then APE", cat({a, id3v1("T"), ape({{"Artist", "A"}})}), "Artist=A (apev2|id3v1)", 1000},
        {"two ID3v1 tags: the last one", cat({a, id3v1("first"), id3v1("last")}), "title=last (id3v1)", 1128},
        {"APEv1 without header", cat({a, ape({{"Artist", "A"}}, false, 1000)}), "Artist=A (apev1)", 1000},
        {"APE of an unknown version is no tag", cat({a, ape({{"Artist", "A"}}, true, 3000), id3v1("T")}),
         "title=T (id3v1)", 1000 + ape({{"Artist", "A"}}).size()},
    };
    for (const row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        file_stream_ref f = memory(r.file);
        uint64_t position = 0;
        CHECK(trailing_meta(*f, &position) == r.read);
        CHECK(position == r.position);
        // The reader that answers instead of throwing finds the same.
        track_info_store info;
        uint64_t found_at = 0;
        CHECK(trailing_tags_read_if_any(*f, info, found_at, never));
        CHECK(meta_text(info) + " (" + info_text(info, "tagtype") + ")" == r.read);
        CHECK(found_at == r.position);
        // Reading must not alter the file. This comes last because contents moves the position.
        CHECK(contents(*f) == r.file);
    }

    bytes huge_size = cat({a, ape({{"Artist", "A"}})});
    // The size is a little-endian number at bytes 12 to 15 of the footer, and size - 17 is its
    // highest byte. 0x7F there makes it more than two thousand million.
    huge_size[huge_size.size() - 17] = 0x7F;  // the footer's tag size reaches before the file's start
    // The bare "APETAGEX" is 8 bytes long, too short for a 32-byte footer even though the mark is
    // right.
    const bytes none[] = {a, bytes(), b("APETAGEX"), huge_size};
    for (const bytes& file : none) {
        file_stream_ref f = memory(file);
        CHECK_THROWS_AS(trailing_meta(*f), exception_tag_not_found);
        // Both outputs start with recognisable values, so the checks below prove that a miss
        // leaves them alone.
        track_info_store info = info_from({"title=kept"});
        uint64_t position = 7;
        CHECK_FALSE(trailing_tags_read_if_any(*f, info, position, never));
        CHECK(meta_text(info) == "title=kept");
        CHECK(position == 7);
        CHECK(contents(*f) == file);
    }
}

TEST_CASE("an APE tag without a header whose size does not match its items is refused, the file unchanged") {
    const bytes a = audio(1000);
    // Returns a copy of the tag with another size in its footer, lowest byte first, at footer
    // offset 32 - 20 = 12. The tag is taken by value, so one good tag serves for all the rows.
    auto with_size = [](bytes tag, uint32_t size) {
        for (int i = 0; i < 4; ++i) tag[tag.size() - 20 + i] = uint8_t(size >> (8 * i));
        return tag;
    };
    const bytes tag = ape({{"Artist", "A"}}, false);
    // Without a header the whole tag is items plus footer, exactly what the size field counts, so
    // this is the correct value that the rows then falsify. Adding 1000, the length of the audio,
    // makes the tag claim the file from its first byte.
    const uint32_t size = uint32_t(tag.size());
    struct row {
        const char* what;
        bytes file;
    } rows[] = {
        {"size 8 bytes too large", cat({a, with_size(tag, size + 8)})},
        {"size of the whole file", cat({a, with_size(tag, size + 1000)})},
        {"size 3 bytes too small", cat({a, with_size(tag, size - 3)})},
        {"then an ID3v1 tag", cat({a, with_size(tag, size + 100), id3v1("T")})},
    };
    for (const row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        // Read as no APE tag.
        track_info_store info;
        file_stream_ref f = memory(r.file);
        // Two outcomes are right here: no tag at all, or the ID3v1 tag alone in the row that has
        // one. An APE type in the result fails the check.
        try {
            service<trailing_tag_io>()->read(*f, info, never);
            CHECK(info_text(info, "tagtype") == "id3v1");
        } catch (const exception_tag_not_found&) {
        }
        // Reading may pass over the damaged tag, but writing and removing have to stop: with a
        // wrong size it is unclear where the audio ends, and cutting there could lose audio or
        // leave remains of the tag.
        CHECK_THROWS_AS(service<trailing_tag_io>()->write(*f, info_from({"title=x"}), trailing_mode_ape, never),
                        exception_tag_damaged_ape);
        CHECK_THROWS_AS(service<trailing_tag_io>()->remove(*f, never), exception_tag_damaged_ape);
        capture_rewriter rewriter;
        CHECK_THROWS_AS(trailing_tags_write(rewriter, *f, tag_flag_apev2, info_from({"title=x"}), never),
                        exception_tag_damaged_ape);
        // The refusal has to come before the rewriter is asked for a new file.
        CHECK(!rewriter.file.get());
        CHECK(contents(*f) == r.file);
    }
}

TEST_CASE("writing trailing tags replaces all of them by the kinds asked for") {
    const bytes a = audio(700);
    ape_item_list old_items;
    const std::string png = "\x89PNG";
    ape_list_append(old_items, "Cover Art (Front)", 1, 0, png.data(), uint32_t(png.size()));
    ape_list_append(old_items, "Comment", 0, 1, "ro", 2);
    ape_list_append(old_items, "Title", 0, 0, "old", 3);
    kpl::array<uint8_t> old_ape;
    ape_serialize(old_items, true, old_ape);
    const bytes start = cat({a, bytes(old_ape.begin(), old_ape.end()), id3v1("old")});
    track_info_store info = info_from({"title=New", "artist=A"});

    // The cover and the "ro" comment are carried over although info has neither, the title is
    // replaced where it stood, and the new artist is added at the end. The order matters because
    // the files are compared byte by byte.
    ape_item_list expected_items;
    ape_list_append(expected_items, "Cover Art (Front)", 1, 0, png.data(), uint32_t(png.size()));
    ape_list_append(expected_items, "Comment", 0, 1, "ro", 2);
    ape_list_append(expected_items, "Title", 0, 0, "New", 3);
    ape_list_append(expected_items, "Artist", 0, 0, "A", 1);
    kpl::array<uint8_t> expected_ape;
    ape_serialize(expected_items, true, expected_ape);
    uint8_t expected_v1[128];
    // The expected ID3v1 bytes come from the library's own builder, so this test checks which tags
    // are written and where, not how the fields are laid out.
    id3v1_build(info, expected_v1);
    const bytes new_ape(expected_ape.begin(), expected_ape.end()), new_v1(expected_v1, expected_v1 + 128);

    struct row {
        uint32_t mode;
        bytes expected;
    } rows[] = {
        {trailing_mode_ape, cat({a, new_ape})},
        {trailing_mode_id3v1, cat({a, new_v1})},
        {trailing_mode_ape | trailing_mode_id3v1, cat({a, new_ape, new_v1})},
    };
    for (const row& r : rows) {
        CAPTURE(r.mode);
        file_stream_ref f = memory(start);
        // Every row starts from the same file with both tags. A kind that is not in the mode has
        // to vanish, so ID3v1 alone also drops the APE tag with its cover.
        service<trailing_tag_io>()->write(*f, info, r.mode, never);
        CHECK(contents(*f) == r.expected);
    }

    // An APEv1 tag comes back as APEv2 with header and footer.
    file_stream_ref v1 = memory(cat({a, ape({{"Title", "x"}}, false, 1000)}));
    service<trailing_tag_io>()->write(*v1, info_from({"title=x"}), trailing_mode_ape, never);
    CHECK(contents(*v1) == cat({a, ape({{"Title", "x"}})}));

    // Removing takes every ID3v1 tag and the APE tag.
    file_stream_ref many = memory(cat({a, id3v1("1"), ape({{"Title", "x"}}), id3v1("2"), id3v1("3")}));
    service<trailing_tag_io>()->remove(*many, never);
    CHECK(contents(*many) == a);
}

// A change is allowed in place if it is a single resize or a write within one 512-byte sector. An
// ID3v1 tag behind 300 bytes of audio ends at 428 and fits the first sector; behind 500 bytes it
// spans the boundary at 512, and a title changed on both sides of it is refused. Longer or shorter
// tags would need both a write and a resize, so they are refused as well.
TEST_CASE("a trailing write on disk changes the file in one step a crash cannot tear, or refuses") {
    const bytes a = audio(300);  // an ID3v1 tag right behind it lies within the first 512-byte sector
    const bytes kept_ape = ape({{"Title", "new"}});
    const bytes large_old = cat({a, ape({{"Title", "old"}, {"Comment", std::string(3000, 'o')}}), id3v1("old")});
    track_info_store title_new = info_from({"title=new"});
    track_info_store longer_title = info_from({"title=a longer new title"});  // bytes 503 to 525
    track_info_store large_new = with_value("comment", std::string(2000, 'c'));
    large_new.meta_add("title", track_info::npos, "new", track_info::npos);
    uint8_t v1[128];
    id3v1_build(title_new, v1);
    const bytes new_v1(v1, v1 + 128);
    struct row {
        const char* what;
        bytes old;
        const track_info_store& info;
        uint32_t mode;
        bytes expected;  // empty: refused, as it needs a copy of the file
    } rows[] = {
        {"ID3v1 within one sector", cat({a, id3v1("old")}), title_new, trailing_mode_id3v1, cat({a, new_v1})},
        {"ID3v1 dropped behind the same APE tag", cat({a, kept_ape, id3v1("x")}), title_new, trailing_mode_ape,
         cat({a, kept_ape})},
        {"ID3v1 changed across two sectors", cat({audio(500), id3v1("old")}), longer_title, trailing_mode_id3v1, bytes()},
        {"new tags longer", cat({a, id3v1("old")}), large_new, trailing_mode_ape | trailing_mode_id3v1, bytes()},
        {"new tags shorter", large_old, title_new, trailing_mode_ape | trailing_mode_id3v1, bytes()},
    };
    for (const row& r : rows) {
        // 0 lets the write finish, 1 breaks the first step, and 2 proves there is no second one: a
        // second write or resize would throw, and the check for fail_at == 1 would fail.
        for (int fail_at = 0; fail_at <= 2; ++fail_at) {
            std::string what = r.what;
            CAPTURE(what);
            CAPTURE(fail_at);
            file_stream_ref inner = memory(r.old);
            file_stream_ref f = file_stream_ref::adopt(new failing_file(inner, fail_at));
            try {
                service<trailing_tag_io>()->write(*f, r.info, r.mode, never);
                CHECK(contents(*inner) == r.expected);
            } catch (const ketrel_io::exception_io_device_full&) {
                CHECK(fail_at == 1);
                CHECK(!r.expected.empty());
                // The one step failed before it reached the file (a resize), or wrote part of its one sector.
                bytes now = contents(*inner);
                CHECK((now == r.old || now.size() == r.old.size()));
            } catch (const ketrel_io::exception_io_denied&) {
                // Refusal is right just for the rows with no expected bytes, and it has to come
                // before anything is written.
                CHECK(r.expected.empty());
                CHECK(contents(*inner) == r.old);
            }
        }
    }
}

TEST_CASE("the leading tag probe") {
    const bytes a = audio(300);
    bytes tag = id3v2(3, {text_frame("TIT2", "t")});
    bytes footer_flag = tag;
    // Byte 5 holds the header flags. 0x10 announces a footer, which takes 10 bytes more than the
    // size field counts.
    footer_flag[5] = 0x10;
    bytes flags_1f = tag;
    // 0x1F also sets the four low bits, which ID3v2 leaves undefined, so the header is not
    // accepted.
    flags_1f[5] = 0x1F;
    bytes size_80 = tag;
    // Bytes 6 to 9 hold the size with seven bits in each; a byte with its top bit set cannot be
    // part of one.
    size_80[9] = 0x80;
    bytes past_end = tag;
    // 0x7F in the second size byte adds 127 * 16384 = 2080768, far more than the file holds.
    past_end[7] = 0x7F;
    struct row {
        const char* what;
        bytes file;
        uint64_t size;
    } rows[] = {
        {"a tag", cat({tag, a}), tag.size()},
        {"footer flag adds 10", cat({footer_flag, a}), tag.size() + 10},
        {"flags 0x1F", cat({flags_1f, a}), 0},
        {"size byte 0x80", cat({size_80, a}), 0},
        {"past the end", cat({past_end, a}), 0},
        {"short file", b("ID3\x03"), 0},
    };
    for (const row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        // Two other bytes come first, so the probe has to work from the offset it is given and not
        // from the start of the file.
        file_stream_ref f = memory(cat({b("xx"), r.file}));
        CHECK(skip_leading_id3v2(*f, 2, never) == r.size);
        // The position ends behind the tag, or back at the offset if there is none, so a decoder
        // can go on reading from there.
        CHECK(f->get_position(never) == 2 + r.size);
    }
}

TEST_CASE("the leading ID3v2 tag is read and written through the service") {
    const bytes a = audio(2000);
    auto io = service<id3v2_tag_io>();

    SUBCASE("reading gives the fields, the version and the position after the tags") {
        // The APIC data is the smallest well-formed one: encoding 0, type "i" with its zero,
        // picture type 3, an empty description and no image.
        bytes first = id3v2(3, {text_frame("TIT2", "one"), id3parser::frame(id3parser::frameId("APIC"), {0, 'i', 0, 3, 0})});
        bytes second = id3v2(4, {text_frame("TIT2", "two")});
        file_stream_ref f = memory(cat({first, second, a}));
        track_info_store info;
        io->read(*f, info, never);
        CHECK(meta_text(info) == "title=one");
        CHECK(info_text(info, "tagtype") == "id3v2.3");
        // The fields come from the first tag, yet the position is behind both, since the audio
        // starts there.
        CHECK(f->get_position(never) == first.size() + second.size());

        // Writing edits both tags, each of which holds a title, and keeps them both.
        CHECK(io->write(*f, info_from({"title=new"}), never));
        bytes now = contents(*f);
        file_stream_ref check = memory(now);
        uint64_t total;
        CHECK(leading_id3v2_measure(*check, total, never) == 2);
        kpl::array<leading_id3v2_span> spans;
        leading_id3v2_spans(*check, spans, never);
        REQUIRE(spans.count() == 2);
        id3parser::tag later;
        // Reads the second tag through its own span, because reading from the front shows the
        // first tag's title and could hide a second one left unchanged.
        leading_id3v2_read_span(*check, spans[1], later, id3parser::frameFilter::everything(), never);
        track_info_store later_info;
        id3v2_tag_to_info(later, later_info);
        CHECK(later.version == 4);
        CHECK(meta_text(later_info) == "title=new");
        CHECK(bytes(now.begin() + total, now.end()) == a);
        track_info_store back;
        io->read(*check, back, never);
        CHECK(meta_text(back) == "title=new");
    }

    SUBCASE("versions: 2.3 and 2.4 stay, anything else becomes 2.3") {
        struct row {
            bytes tag;
            int written;
        } rows[] = {
            {id3v2(3, {text_frame("TIT2", "x")}), 3},
            {id3v2(4, {text_frame("TIT2", "x")}), 4},
            {id3_header(2, 0, frame22("TT2", text0("x"))), 3},
            {bytes(), 3},
        };
        for (const row& r : rows) {
            file_stream_ref f = memory(cat({r.tag, a}));
            io->write(*f, info_from({"title=y"}), never);
            bytes now = contents(*f);
            // Byte 3 of the file is the major version in the tag header. The row without a tag
            // shows the version chosen for a new one.
            CHECK(now[3] == r.written);
            CHECK(bytes(now.end() - a.size(), now.end()) == a);
        }
    }

    SUBCASE("a tag that fits is rewritten in place; one that does not goes to the rewriter") {
        // The 2988-letter title needs about 3000 bytes and the rest up to 4000 is padding, which
        // gives the writer room to work in.
        bytes tag = id3v2(4, {text_frame("TIT2", std::string(2988, 't'))}, 4000);
        REQUIRE(tag.size() == 4000);
        const bytes original = cat({tag, a});
        file_stream_ref f = memory(original);
        capture_rewriter unused;
        track_info_store shrink;
        shrink.meta_add("title", track_info::npos, std::string(1988, 's').c_str(), track_info::npos);
        io->write_with_rewriter(unused, *f, shrink, never);
        CHECK(!unused.file);
        bytes now = contents(*f);
        REQUIRE(now.size() == original.size());
        // The size field leaves out the 10-byte header, so 4000 - 10 = 3990 shows the tag kept its
        // full extent.
        CHECK(id3parser::syncsafeDecode(&now[6]) == 3990);
        // The title of 1988 letters takes a frame of 1988 + 12 = 2000 bytes, ten of them the frame
        // header. Behind the tag header the padding therefore starts at 2010, and 4000 - 2010 =
        // 1990 zeros have to follow, with nothing left of the longer old title.
        for (size_t i = 10 + 2000; i < 4000; ++i) REQUIRE(now[i] == 0);  // 1990 bytes of padding
        CHECK(bytes(now.begin() + 4000, now.end()) == a);

        track_info_store grow;
        // 3983 letters plus 12 make a frame of 3995 bytes; with the tag header that is 4005, just
        // 5 more than the old tag offers.
        grow.meta_add("title", track_info::npos, std::string(3983, 'g').c_str(), track_info::npos);
        f = memory(original);
        capture_rewriter rewriter;
        io->write_with_rewriter(rewriter, *f, grow, never);
        CHECK(contents(*f) == original);  // untouched: the new file went to the rewriter
        REQUIRE(rewriter.file);
        bytes rebuilt = contents(*rewriter.file);
        // Header and frame, then 2048 bytes of fresh padding, then the audio.
        CHECK(rebuilt.size() == 3995 + 10 + 2048 + a.size());
        CHECK(bytes(rebuilt.end() - a.size(), rebuilt.end()) == a);
    }

    SUBCASE("a tag claiming more than the file holds is no tag: the new one goes in front of everything") {
        bytes bogus = cat({b("ID3"), {3, 0, 0}, syncsafe(100000), b("rest")});
        file_stream_ref f = memory(cat({bogus, a}));
        capture_rewriter rewriter;
        io->write_with_rewriter(rewriter, *f, info_from({"title=x"}), never);
        bytes rebuilt = contents(*rewriter.file);
        uint64_t total;
        leading_id3v2_measure(*memory(rebuilt), total, never);
        // The doubtful bytes are kept whole behind the new tag, since they may be content.
        // Measuring stops in front of them because their claimed 100000 bytes still exceed the
        // file.
        CHECK(bytes(rebuilt.begin() + total, rebuilt.end()) == cat({bogus, a}));
    }

    SUBCASE("a malformed tag is an error and the file stays as it was") {
        // A 2.4 frame size with bit 7 set.
        bytes broken = id3_header(4, 0, cat({b("TIT2"), {0, 0, 0, 0x81}, {0, 0}, text3("x")}));
        const bytes original = cat({broken, a});
        file_stream_ref f = memory(original);
        track_info_store info;
        CHECK_THROWS_AS(io->read(*f, info, never), ketrel_io::exception_io_data);
        capture_rewriter rewriter;
        CHECK_THROWS_AS(io->write_with_rewriter(rewriter, *f, info_from({"title=x"}), never), ketrel_io::exception_io_data);
        CHECK(contents(*f) == original);
        CHECK(!rewriter.file);
    }

    SUBCASE("compressed 2.4 frames are not read; a write is refused as not supported, not as a corrupted file") {
        const char* text = "ID3v2 tags with compressed frames are not supported";
        // Format flag 0x08 marks a 2.4 frame as compressed. The artist frame before it is
        // readable, but the tag is refused as a whole, so a write cannot drop the frame it does
        // not understand.
        bytes compressed = id3_header(4, 0, cat({frame24("TPE1", text3("kept")), frame24("TIT2", text3("x"), 0x08)}));
        const bytes original = cat({compressed, a});
        file_stream_ref f = memory(original);
        track_info_store info;
        CHECK_THROWS_AS(io->read(*f, info, never), ketrel_io::exception_io_data);
        capture_rewriter rewriter;
        // The write has its own exception type and text, so the user is not told that a valid file
        // is damaged.
        CHECK_THROWS_WITH_AS(io->write_with_rewriter(rewriter, *f, info_from({"title=x"}), never), text,
                             exception_id3v2_unsupported);
        CHECK_THROWS_WITH_AS(io->write(*f, info_from({"title=x"}), never), text, exception_id3v2_unsupported);
        CHECK(contents(*f) == original);
        CHECK(!rewriter.file);
    }

    SUBCASE("a file on disk that must grow needs a rewriter") {
        file_stream_ref disk;
        temp_file_open(disk, never);
        const bytes original = cat({id3v2(3, {text_frame("TIT2", "x")}, 30), a});
        disk->write(original.data(), original.size(), never);
        // The tag fills 30 bytes, so a title of 100 letters would have to move the audio. Without
        // a rewriter there is nowhere to build the new file, and the write is denied.
        CHECK_THROWS_AS(io->write(*disk, with_value("title", std::string(100, 'y')), never), ketrel_io::exception_io_denied);
        CHECK(contents(*disk) == original);
        // Within the old space it is written in place.
        CHECK(io->write(*disk, info_from({"title=z"}), never));
        CHECK(contents(*disk).size() == original.size());
    }
}

TEST_CASE("combined writes leave exactly the tags named") {
    const bytes a = audio(1500);
    // The padding up to 2048 bytes lets the new leading tag take exactly the old space. That is
    // why the rows that keep ID3v2 are written in place, while those that drop it move the audio
    // to the front and need the rewriter.
    const bytes lead = id3v2(3, {text_frame("TIT2", "old")}, 2048);
    const bytes original = cat({lead, a, ape({{"Title", "old"}, {"Extra", "e"}}), id3v1("old")});
    track_info_store info = info_from({"title=new"});

    struct row {
        const char* what;
        uint32_t flags;
        bool rewritten;
        const char* tags;
    } rows[] = {
        {"ID3v2 only", tag_flag_id3v2, false, "title=new (id3v2.3)"},
        {"ID3v2 and ID3v1", tag_flag_id3v2 | tag_flag_id3v1, false, "title=new (id3v2.3|id3v1)"},
        // The APE item the leading tag did not show stays.
        {"APE only", tag_flag_apev2, true, "Extra=e|Title=new (apev2)"},
        {"ID3v1 only", tag_flag_id3v1, true, "title=new (id3v1)"},
    };
    for (const row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        file_stream_ref f = memory(original);
        capture_rewriter rewriter;
        trailing_tags_write(rewriter, *f, r.flags, info, never);
        file_stream_ref result = r.rewritten ? rewriter.file : f;
        REQUIRE(result);
        // When the rewriter was used, the source has to stay as it was.
        if (r.rewritten) CHECK(contents(*f) == original);
        track_info_store read;
        read_id3v2_and_trailing_tags(*result, read, never);
        CHECK(meta_text(read) + " (" + info_text(read, "tagtype") + ")" == r.tags);
        // The audio is where the tags around it say.
        bytes now = contents(*result);
        uint64_t head;
        leading_id3v2_measure(*result, head, never);
        uint64_t end = 0;
        track_info_store scratch;
        try {
            service<trailing_tag_io>()->read_and_locate(*result, scratch, end, never);
        } catch (const exception_tag_not_found&) {
            // With ID3v2 only, nothing trails the audio, so it runs to the end of the file.
            end = now.size();
        }
        // The bytes between the leading and the trailing tags must be the audio exactly, so
        // neither a cut audio nor a leftover piece of an old tag goes unnoticed.
        CHECK(bytes(now.begin() + head, now.begin() + end) == a);
    }
}

TEST_CASE("an ID3v1 tag beside another tag keeps the fields the player never showed") {
    // Reading shows the ID3v2 or APEv2 tag's fields; the ID3v1 tag's other fields were never seen, so a write
    // that does not set them leaves them in the rebuilt ID3v1 tag. A field the shown tag had and the info no
    // longer has was removed by the user, from every tag.
    const bytes a = audio(700);
    // The fields are set at their fixed places: title at 3, artist at 33, album at 63, year at 93
    // and the genre in the last byte, where 17 reads as Rock.
    bytes v1 = id3v1("Old title", 17);
    std::memcpy(v1.data() + 33, "Old artist", 10);
    std::memcpy(v1.data() + 63, "Old album", 9);
    std::memcpy(v1.data() + 93, "1999", 4);
    // The name and value are separated by a zero byte, so the length has to be given or the string
    // would end there: 21 for the name, 1 zero, 8 for the value and the literal's closing zero
    // make 31.
    const bytes gain_only = id3v2(3, {text_frame("TXXX", std::string("replaygain_track_gain\0-3.00 dB", 31))}, 512);
    const bytes with_artist = id3v2(3, {text_frame("TPE1", "Lead")}, 512);
    struct row {
        const char* what;
        bytes file;
        uint32_t flags;
        std::vector<std::string> info;
        const char* id3v1_after;
    } rows[] = {
        {"ID3v2 of ReplayGain only", cat({gain_only, a, v1}), tag_flag_id3v2 | tag_flag_id3v1, {"title=New"},
         "title=New|artist=Old artist|album=Old album|date=1999|genre=Rock"},
        {"APEv2 with a title", cat({a, ape({{"Title", "Shown"}}), v1}), tag_flag_apev2 | tag_flag_id3v1, {"title=New"},
         "title=New|artist=Old artist|album=Old album|date=1999|genre=Rock"},
        {"a field set anew", cat({gain_only, a, v1}), tag_flag_id3v2 | tag_flag_id3v1, {"title=New", "genre=Jazz"},
         "title=New|artist=Old artist|album=Old album|date=1999|genre=Jazz"},
        {"a shown field removed", cat({with_artist, a, v1}), tag_flag_id3v2 | tag_flag_id3v1, {"title=New"},
         "title=New|album=Old album|date=1999|genre=Rock"},
        {"ID3v1 alone: every field was shown", cat({a, v1}), tag_flag_id3v1, {"title=New"}, "title=New"},
    };
    for (const row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        file_stream_ref f = memory(r.file);
        capture_rewriter rewriter;
        track_info_store info;
        for (const std::string& field : r.info) {
            // Split at the first '=', so a value may itself contain one.
            const size_t eq = field.find('=');
            info.meta_set(field.substr(0, eq).c_str(), track_info::npos, field.c_str() + eq + 1, track_info::npos);
        }
        trailing_tags_write(rewriter, *f, r.flags, info, never);
        file_stream_ref result = rewriter.file ? rewriter.file : f;
        const bytes now = contents(*result);
        REQUIRE(now.size() >= 128);
        track_info_store back;
        // An ID3v1 tag is the last 128 bytes of the file. It is parsed directly, because a normal
        // read would show the other tag's fields.
        id3v1_parse(now.data() + now.size() - 128, back);
        CHECK(meta_text(back) == r.id3v1_after);
    }
}

TEST_CASE("a combined write in place is aborted only while the file is unchanged, and a failure puts it back") {
    const bytes a = audio(900);
    const bytes original = cat({id3v2(3, {text_frame("TIT2", "old")}, 2048), a, ape({{"Title", "old"}})});
    const track_info_store info = info_from({"title=new", "artist=someone"});
    const uint32_t flags = tag_flag_id3v2 | tag_flag_apev2;
    capture_rewriter unused;
    file_stream_ref done = memory(original);
    trailing_tags_write(unused, *done, flags, info, never);
    // Had the rewriter been used, done would still hold the old file, and the bytes saved below as
    // the complete result would be wrong.
    REQUIRE(!unused.file);  // the front kept its size
    const bytes complete = contents(*done);

    int aborted = 0;
    // Each round lets the write ask the abort signal once more before it answers yes. As long as
    // the write aborts, the file has to be the original; the first round that finishes has to give
    // the complete result and ends the loop. A write that still obeyed the signal after its first
    // change would be caught here.
    for (int n = 0;; ++n) {
        CAPTURE(n);
        // Bounds the loop in case the write never finishes.
        REQUIRE(n < 1000);
        file_stream_ref f = memory(original);
        abort_after abort(n);
        try {
            trailing_tags_write(unused, *f, flags, info, abort);
        } catch (const ketrel_io::exception_aborted&) {
            ++aborted;
            REQUIRE(contents(*f) == original);
            continue;
        }
        CHECK(contents(*f) == complete);
        break;
    }
    // Shows that the signal is really asked at several points; otherwise the loop could pass
    // without testing an abort.
    CHECK(aborted > 3);

    // A disk that fills up at any write: the old file, or the complete new one. On disk the leading tag and an
    // APEv2 tag that both change go through the rewriter (a reader merges ReplayGain values from both, so no
    // order of writes in place reads old or new throughout); a leading tag whose change fits one sector and an
    // ID3v1 tag are written in place.
    const bytes with_id3v1 = cat({id3v2(3, {text_frame("TIT2", "old")}, 2048), a, id3v1("old")});
    const uint32_t id3v1_flags = tag_flag_id3v2 | tag_flag_id3v1;
    file_stream_ref done_id3v1 = memory(with_id3v1);
    trailing_tags_write(unused, *done_id3v1, id3v1_flags, info, never);
    const bytes complete_id3v1 = contents(*done_id3v1);
    struct disk_row {
        const char* what;
        const bytes& before;
        const bytes& after;
        uint32_t flags;
        bool rewritten;
    } rows[] = {
        {"ID3v2 and APEv2", original, complete, flags, true},
        {"ID3v2 and ID3v1", with_id3v1, complete_id3v1, id3v1_flags, false},
    };
    for (const disk_row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        // Each write or resize of the source fails in turn. Once fail_at is beyond the number of
        // steps the write succeeds, and the checks in the try block apply.
        for (int fail_at = 1; fail_at <= 8; ++fail_at) {
            CAPTURE(fail_at);
            file_stream_ref inner = memory(r.before);
            file_stream_ref f = file_stream_ref::adopt(new failing_file(inner, fail_at));
            capture_rewriter rewriter;
            try {
                trailing_tags_write(rewriter, *f, r.flags, info, never);
                // A rewritten file leaves the source alone and its result is in the rewriter. The
                // rewriter's stream is not wrapped, so writes to it do not count towards fail_at.
                CHECK(contents(*inner) == (r.rewritten ? r.before : r.after));
                CHECK(bool(rewriter.file) == r.rewritten);
                if (r.rewritten) CHECK(contents(*rewriter.file) == r.after);
            } catch (const ketrel_io::exception_io_device_full&) {
                // The failing write leaves half its bytes behind, so the old content can be back
                // only if the writer restored it.
                CHECK(contents(*inner) == r.before);
            }
        }
    }
}

TEST_CASE("a field name a tag cannot hold refuses the write before the file changes") {
    const bytes original = cat({id3v2(3, {text_frame("TIT2", "old")}, 2048), audio(600), ape({{"Title", "old"}})});
    // The APE names fail for different reasons: letters outside ASCII, a reserved word such as
    // "tag" or "OggS" in any case, or fewer than two characters. "part[2]" is refused for ID3v2,
    // and with both flags the message names ID3v2 too.
    struct row {
        uint32_t flags;
        const char* name;
        const char* message;
    } rows[] = {
        {tag_flag_apev2, "mood=happy", "Field name \"mood=happy\" cannot be written to an APE tag"},
        {tag_flag_apev2, "\xC3\x84rger", "Field name \"\xC3\x84rger\" cannot be written to an APE tag"},
        {tag_flag_apev2, "tag", "Field name \"tag\" cannot be written to an APE tag"},
        {tag_flag_apev2, "x", "Field name \"x\" cannot be written to an APE tag"},
        {tag_flag_id3v2 | tag_flag_apev2, "OggS", "Field name \"OggS\" cannot be written to an APE tag"},
        {tag_flag_id3v2, "part[2]", "Field name \"part[2]\" cannot be written to an ID3v2 tag"},
        {tag_flag_id3v2 | tag_flag_apev2, "part[2]", "Field name \"part[2]\" cannot be written to an ID3v2 tag"},
    };
    for (const row& r : rows) {
        std::string name = r.name;
        CAPTURE(name);
        CAPTURE(r.flags);
        track_info_store info = info_from({"title=new"});
        // Added by itself, since a name that contains '=' could not be told from its value in a
        // "name=value" string. The valid title beside it must not be written either.
        info.meta_add(r.name, track_info::npos, "v", track_info::npos);
        file_stream_ref f = memory(original);
        capture_rewriter rewriter;
        CHECK_THROWS_WITH_AS(trailing_tags_write(rewriter, *f, r.flags, info, never), r.message, exception_tag_field_name);
        CHECK(contents(*f) == original);
        CHECK(!rewriter.file);
    }
    // Names the formats hold are written.
    track_info_store fine = info_from({"title=new", "my field=1", "part[x]=2"});
    file_stream_ref f = memory(original);
    capture_rewriter rewriter;
    trailing_tags_write(rewriter, *f, tag_flag_id3v2 | tag_flag_apev2, fine, never);
    track_info_store back;
    trailing_tags_read(*f, back, never);
    // "part[x]" passes where "part[2]" did not. The names come back from the APE tag with a
    // capital first letter.
    CHECK(meta_text(back) == "My field=1|Part[x]=2|Title=new");
}

TEST_CASE("a made-up album artist goes to no tag") {
    const bytes a = audio(400);
    file_stream_ref f = memory(cat({id3v2(3, {text_frame("TCMP", "1"), text_frame("TIT2", "t")}, 1000), a}));
    track_info_store info;
    read_id3v2_and_trailing_tags(*f, info, never);
    // The file holds just the compilation mark and a title; the reader adds the album artist
    // itself. Writing this info back unchanged must not turn the addition into a stored field.
    CHECK(meta_text(info) == "album artist=Various Artists|itunescompilation=1|title=t");
    capture_rewriter rewriter;
    trailing_tags_write(rewriter, *f, tag_flag_id3v2 | tag_flag_apev2, info, never);
    track_info_store trailing;
    // Read from f and not from the rewriter: the leading tag was padded to 1000 bytes, so the
    // change is expected in place.
    trailing_tags_read(*f, trailing, never);
    CHECK(meta_text(trailing) == "Itunescompilation=1|Title=t");
    id3parser::tag t;
    leading_id3v2_read(*f, t, id3parser::frameFilter::everything(), never);
    // TPE2 is the frame an album artist would be stored in.
    for (const id3parser::frame& fr : t.frames) CHECK(fr.id != id3parser::frameId("TPE2"));
}

TEST_CASE("removing the leading tags reports success only when they are gone") {
    const bytes a = audio(100);
    // Two tags in a row go together. A file that is nothing but a tag is left whole and reported
    // as not removed, as is a file without one.
    const bytes tag = id3v2(3, {text_frame("TIT2", "x")});
    struct row {
        bytes file;
        bool removed;
        bytes expected;
    } rows[] = {
        {cat({tag, tag, a}), true, a},
        {tag, false, tag},
        {a, false, a},
    };
    for (const row& r : rows) {
        file_stream_ref f = memory(r.file);
        capture_rewriter rewriter;
        CHECK(leading_id3v2_remove(rewriter, *f, never) == r.removed);
        // With a rewriter the source stays unchanged even when the removal succeeds, so the result
        // is taken from the rewriter if it was used.
        CHECK(contents(*f) == r.file);
        CHECK(contents(rewriter.file ? *rewriter.file : *f) == r.expected);
    }
    // Without a rewriter a file in memory changes in place.
    file_stream_ref f = memory(cat({tag, a}));
    CHECK(leading_id3v2_remove(*f, never));
    CHECK(contents(*f) == a);
}

TEST_CASE("reading both kinds of tag") {
    const bytes a = audio(300);
    const bytes lead = id3v2(3, {text_frame("TIT2", "lead"), text_frame("TXXX", "replaygain_track_gain")});
    const bytes ape_tag = ape({{"Title", "trail"}, {"replaygain_album_gain", "-2.00 dB"}});
    // The compressed frame makes this tag unreadable; the combined reader then goes on with the
    // APE tag and does not fail.
    bytes broken = id3_header(4, 0, frame24("TIT2", text3("x"), 0x08));
    struct row {
        const char* what;
        bytes file;
        const char* result;
        bool album_gain;
    } rows[] = {
        {"both", cat({lead, a, ape_tag}), "title=lead (id3v2.3|apev2)", true},
        {"ID3v2 only", cat({lead, a}), "title=lead (id3v2.3)", false},
        {"APE only", cat({a, ape_tag}), "Title=trail (apev2)", true},
        {"malformed ID3v2 counts as absent", cat({broken, a, ape_tag}), "Title=trail (apev2)", true},
    };
    for (const row& r : rows) {
        std::string what = r.what;
        CAPTURE(what);
        file_stream_ref f = memory(r.file);
        track_info_store info;
        read_id3v2_and_trailing_tags(*f, info, never);
        CHECK(meta_text(info) + " (" + info_text(info, "tagtype") + ")" == r.result);
        // The album gain is in the APE tag alone. In the row with both tags the title comes from
        // ID3v2, so this shows that gain values are merged although the other fields are not.
        CHECK(info.get_replaygain().has_album_gain() == r.album_gain);
    }
    file_stream_ref none = memory(a);
    track_info_store info;
    CHECK_THROWS_AS(read_id3v2_and_trailing_tags(*none, info, never), exception_tag_not_found);
}

TEST_CASE("gapless data from the iTunSMPB comment") {
    // The value is a list of hexadecimal numbers: the second is the delay and the fourth the
    // sample count. 840 is 2112 and A8B9C6 is 11057606. A sample count of zero, too few numbers or
    // an oversized one count as not found. The last row expects 84x to read as 0x840, with the x
    // taken as a zero digit.
    struct row {
        const char* value;
        bool found;
        uint64_t delay, samples;
    } rows[] = {
        {" 00000000 00000840 000001F0 0000000000A8B9C6 00000000", true, 2112, 11057606},
        {"00000000 00000840 000001F0 0000000000a8b9c6", true, 2112, 11057606},
        {" 00000000 00000840 000001F0 0000000000000000", false, 0, 0},
        {" 0 1 2", false, 0, 0},
        {" 0 FFFFFFFFFFFFFFFF 0 2", false, 0, 0},
        {" 0 84x 0 10", true, 0x840, 0x10},
    };
    for (const row& r : rows) {
        std::string value = r.value;
        CAPTURE(value);
        id3parser::frame comm(id3parser::frameId("COMM"));
        // The description comes first and the numbers are appended as the second string. An
        // ordinary comment stands before this one in the tag, so the search must not stop at the
        // first COMM frame.
        id3parser::setText(comm, "iTunSMPB", 0);
        id3parser::appendText(comm, r.value);
        file_stream_ref f = memory(cat({id3v2(3, {text_frame("COMM", "x"), comm}), audio(10)}));
        uint64_t delay = 0, samples = 0;
        CHECK(read_id3v2_gapless_data(*f, delay, samples, never) == r.found);
        if (r.found) {
            CHECK(delay == r.delay);
            CHECK(samples == r.samples);
        }
    }
    uint64_t d, s;
    CHECK_FALSE(read_id3v2_gapless_data(*memory(audio(100)), d, s, never));
    // An unreadable tag answers false as well and does not throw.
    CHECK_FALSE(read_id3v2_gapless_data(*memory(id3_header(4, 0, frame24("COMM", text3("x"), 0x08))), d, s, never));
}

TEST_CASE("picture types map to album-art kinds") {
    const kpl::guid front = {0xF1E66F4E, 0xFE09, 0x4B94, {0x91, 0xA3, 0x67, 0xC2, 0x3E, 0xD1, 0x44, 0x5E}};
    const kpl::guid icon = {0x74CDF5B4, 0x7053, 0x4B3D, {0x9A, 0x3C, 0x54, 0x69, 0xF5, 0x82, 0x6E, 0xEC}};
    const kpl::guid artist = {0x9A654042, 0xACD1, 0x43F7, {0xBF, 0xCF, 0xD3, 0xEC, 0x0F, 0xFE, 0x40, 0xFA}};
    struct row {
        uint32_t type;
        bool known;
        kpl::guid kind;
    } rows[] = {{0, true, kpl::guid()}, {2, true, icon}, {3, true, front}, {5, false, kpl::guid()},
                {8, true, artist},      {9, false, kpl::guid()}, {11, false, kpl::guid()}};
    for (const row& r : rows) {
        CAPTURE(r.type);
        kpl::guid out = {};
        // The return value decides whether a type has a kind. For the others the content of out is
        // not checked, so callers must not rely on it.
        CHECK(picture_type_to_album_art_kind(r.type, out) == r.known);
        if (r.known) CHECK(out == r.kind);
    }
}

TEST_CASE("a leading tag read without its pictures passes over them unread, with the same frames and end") {
    id3parser::frame picture(id3parser::frameId("APIC"));
    // The data contains zero bytes, so the length is given explicitly. In order they are the
    // encoding, the MIME type, picture type 3 and the description.
    const std::string head("\0image/jpeg\0\3front\0", 20);
    picture.data.assign(head.begin(), head.end());
    const bytes image = audio(200000);
    picture.data.insert(picture.data.end(), image.begin(), image.end());
    const id3parser::frameFilter no_pictures = id3parser::frameFilter::allBut(id3parser::frameId("APIC"));
    for (int version : {3, 4}) {
        CAPTURE(version);
        const bytes tag = id3v2(version, {text_frame("TIT2", "t"), picture, text_frame("TPE1", std::string(3000, 'a')),
                                          text_frame("TALB", "b")}, 0);
        const bytes file = cat({tag, id3v2(version, {text_frame("TIT2", "second")}), audio(1000)});

        id3parser::tag all;
        REQUIRE(leading_id3v2_read(*memory(file), all, id3parser::frameFilter::everything(), never));
        // The stream reference owns the counter; the plain pointer is kept to read the total and
        // is valid as long as counted lives.
        byte_counting_file* counter = new byte_counting_file(memory(file));
        file_stream_ref counted = file_stream_ref::adopt(counter);
        id3parser::tag text;
        REQUIRE(leading_id3v2_read(*counted, text, no_pictures, never));
        // The file is larger than 200000 bytes, so staying below 40000 means the image was skipped
        // by seeking. The margin leaves room for the 3000-byte artist frame and for reading in
        // blocks.
        CHECK(counter->bytes_read < 40000);
        CHECK(text.version == all.version);
        CHECK(text.oldSize == all.oldSize);
        CHECK(counted->get_position(never) == all.oldSize);
        std::vector<id3parser::frame> expected;
        // The full read without its pictures is the standard, so the order of the remaining frames
        // is checked too.
        for (const id3parser::frame& f : all.frames)
            if (f.id != id3parser::frameId("APIC")) expected.push_back(f);
        REQUIRE(text.frames.size() == expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            CHECK(text.frames[i].id == expected[i].id);
            CHECK(text.frames[i].data == expected[i].data);
        }

        // A picture that runs past the tag's stated end makes a broken tag when it is passed over too.
        bytes cut = file;
        // Taking 150000 from the true body size puts the stated end inside the 200000-byte image.
        // Since the filter does not read that image, the error has to be found from the sizes
        // alone.
        const uint32_t stated = uint32_t(tag.size() - 10 - 150000);
        // The size goes back in seven bits at a time, with shifts 21, 14, 7 and 0 for bytes 6 to
        // 9.
        for (int i = 0; i < 4; ++i) cut[6 + i] = uint8_t((stated >> (21 - 7 * i)) & 0x7F);
        id3parser::tag broken;
        CHECK_THROWS_AS(leading_id3v2_read(*memory(cut), broken, no_pictures, never), ketrel_io::exception_io_data);
    }
}

TEST_CASE("the pictures of a leading tag as a tag of their own") {
    // Lays out an APIC payload: encoding 0, MIME type and its zero, picture type, description and
    // its zero, then the image.
    auto picture = [](uint8_t type, const std::string& description, const bytes& image) {
        return cat({{0}, b("image/png"), {0, type}, b(description), {0}, image});
    };
    const bytes front = picture(3, "front", b("png front")), back = picture(4, "", b("png back")),
                artist = picture(8, "artist", b("png artist"));
    // A JPEG starts FF D8 FF E0: 2.4 stores it unsynchronised, with its length before it.
    const bytes jpeg = picture(3, "", {0xFF, 0xD8, 0xFF, 0xE0, 1, 2});
    // The stored form has a zero between FF and E0, because E0 after FF would look like an MPEG
    // sync; FF D8 needs none. The length in front is the 19 bytes before that insertion. Format
    // flags 0x03 announce both the unsynchronisation and the length.
    const bytes jpeg_stored = cat({syncsafe(uint32_t(jpeg.size())), {0, 'i'}, b("mage/png"), {0, 3, 0, 0xFF, 0xD8, 0xFF,
                                   0, 0xE0, 1, 2}});
    const bytes large = picture(3, "large", audio(1500000));
    const bytes padding(300, 0);
    const bytes none;
    struct row {
        const char* name;
        bytes file;
        bytes expected;  // empty: no picture tag
    };
    // The expected tags hold the picture frames in their old order with neither text frames nor
    // padding. Unsynchronised data is copied as stored, with 0x80 set in the new header. A 2.2
    // picture has to be converted: PIC becomes APIC, and its three-letter "JPG" becomes
    // "image/jpeg".
    const row rows[] = {
        {"no tag at the start", audio(100), none},
        {"a tag without pictures", cat({id3_header(3, 0, cat({frame23("TIT2", text0("t")), padding})), audio(100)}),
         none},
        {"one picture among text frames, without the padding",
         cat({id3_header(3, 0, cat({frame23("TIT2", text0("t")), frame23("APIC", front), frame23("TPE1", text3("a")),
                                    padding})),
              audio(100)}),
         id3_header(3, 0, frame23("APIC", front))},
        {"several kinds in 2.4, in their order",
         id3_header(4, 0, cat({frame24("APIC", front), frame24("TALB", text3("x")), frame24("APIC", back),
                               frame24("APIC", artist), padding})),
         id3_header(4, 0, cat({frame24("APIC", front), frame24("APIC", back), frame24("APIC", artist)}))},
        {"a 2.4 picture stored unsynchronised stays so", id3_header(4, 0, frame24("APIC", jpeg_stored, 0x03)),
         id3_header(4, 0x80, frame24("APIC", jpeg_stored, 0x03))},
        {"a large picture", cat({id3_header(3, 0, cat({frame23("APIC", large), padding})), audio(100)}),
         id3_header(3, 0, frame23("APIC", large))},
        {"a 2.2 tag keeps only its pictures, as 2.3",
         id3_header(2, 0, cat({frame22("TT2", text0("t")), frame22("PIC", cat({{0}, b("JPG"), {3}, b("d"), {0, 7}})),
                               frame22("COM", cat({{0}, b("eng"), {0}, b("c")})), padding})),
         id3_header(3, 0, frame23("APIC", cat({{0}, b("image/jpeg"), {0, 3}, b("d"), {0, 7}})))},
        {"a 2.2 tag without pictures",
         id3_header(2, 0, cat({frame22("TT2", text0("t")), frame22("COM", cat({{0}, b("eng"), {0}, b("c")}))})),
         none},
    };
    for (const row& r : rows) {
        CAPTURE(std::string(r.name));
        // Starts with stray bytes, so the checks also prove that a file without pictures leaves
        // out empty and does not keep old content.
        bytes out{1, 2, 3};
        CHECK(id3v2_picture_tag(*memory(r.file), out, never) == !r.expected.empty());
        CHECK(out == r.expected);
    }

    // A frame that runs past the tag's end.
    const bytes broken = cat({id3_header(3, 0, frame23("APIC", front)), audio(100)});
    bytes cut = broken;
    // The body is 10 + 27 = 37 bytes, so lowering the last size byte to 33 needs no borrow from
    // the next. The frame still claims 27 bytes where 23 remain.
    cut[9] = uint8_t(cut[9] - 4);
    bytes out;
    CHECK_THROWS_AS(id3v2_picture_tag(*memory(cut), out, never), ketrel_io::exception_io_data);
}
