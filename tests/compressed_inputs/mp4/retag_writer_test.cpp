// The retag writer over files built in the test: in place at the end, relocated after the media data, kept
// composition offsets and unknown boxes, and a file that stays playable whichever write fails.

#include <doctest/doctest.h>

#include <algorithm>
#include <cstring>

#include "compressed_inputs/mp4/atomkit/retag_writer.h"
#include "compressed_inputs/mp4/atomkit/sample_index.h"
#include "tests/compressed_inputs/mp4/movie_builder.h"

using namespace atomkit_test;

namespace {

// A file whose write number `fail_at` (1-based) fails after writing `partial` of its bytes.
class failing_file final : public atomkit::file_backed_stream {
public:
    failing_file(memory_file& inner, int fail_at, size_t partial) : m_inner(inner), m_fail_at(fail_at), m_partial(partial) {}
    size_t read(void* b, size_t n) override { return m_inner.read(b, n); }
    void read_exact(void* b, size_t n) override { m_inner.read_exact(b, n); }
    uint64_t skip(uint64_t n) override { return m_inner.skip(n); }
    void skip_exact(uint64_t n) override { m_inner.skip_exact(n); }
    void check_available(uint64_t n) override { m_inner.check_available(n); }
    uint64_t position() override { return m_inner.position(); }
    void seek(uint64_t o) override { m_inner.seek(o); }
    uint64_t size() override { return m_inner.size(); }
    void truncate(uint64_t s) override {
        if (fail_truncate) {
            fail_truncate = false;
            throw atomkit::exception("cannot cut");
        }
        m_inner.truncate(s);
    }
    void write(const void* b, size_t n) override {
        if (capacity && m_inner.position() + n > capacity) {
            // A full disk: what fits is written, then the write fails.
            const size_t room = m_inner.position() < capacity ? size_t(capacity - m_inner.position()) : 0;
            m_inner.write(b, room);
            throw atomkit::exception("disk full");
        }
        if (++writes == m_fail_at) {
            m_inner.write(b, std::min(n, m_partial));
            throw atomkit::exception("disk full");
        }
        m_inner.write(b, n);
    }
    int writes = 0;
    uint64_t capacity = 0;       // 0: unlimited
    bool fail_truncate = false;  // the next cut fails

private:
    memory_file& m_inner;
    int m_fail_at;
    size_t m_partial;
};

const bytes mdat_payload = filler(40, 0x5A);
bytes mdat() { return box("mdat", mdat_payload); }

// ftyp, moov, mdat or ftyp, mdat, moov, with the track's chunk at the mdat payload.
bytes layout(bool moov_first, const bytes& items, const bytes& more_stbl = {}) {
    const size_t ftyp_size = ftyp().size();
    const bytes probe = box("moov", cat({mvhd(1000, 5000), aac_trak(4, 0, more_stbl), box("xtra", text("keep")),
                                         udta(cat({meta_ilst(items), box("cprt", text("udta child"))}))}));
    const uint32_t offset = uint32_t(moov_first ? ftyp_size + probe.size() + 8 : ftyp_size + 8);
    const bytes moov = box("moov", cat({mvhd(1000, 5000), aac_trak(4, offset, more_stbl), box("xtra", text("keep")),
                                        udta(cat({meta_ilst(items), box("cprt", text("udta child"))}))}));
    return moov_first ? cat({ftyp(), moov, mdat()}) : cat({ftyp(), mdat(), moov});
}

std::string title_of(const bytes& file) {
    atomkit::movie_file m;
    open_model(m, file, 0x5B);
    auto it = m.fields.find("title");
    return it == m.fields.end() ? "<none>" : it->second.values.at(0);
}

bool contains(const bytes& hay, const bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

void retitle(memory_file& f, const std::string& title, atomkit::file_backed_stream* through = nullptr) {
    atomkit::movie_file m;
    f.seek(0);
    m.open(f, 0x5B, true);
    m.chapters.at(0).fields["title"].values = {title};
    atomkit::write_movie(m, through ? *through : f, 1);
}

// The types of the top-level boxes, separated by spaces.
std::string top_types(const bytes& file) {
    std::string out;
    for (size_t i = 0; i + 8 <= file.size();) {
        const size_t n = size_t(file[i]) << 24 | size_t(file[i + 1]) << 16 | size_t(file[i + 2]) << 8 | file[i + 3];
        out += (out.empty() ? "" : " ") + std::string(file.begin() + i + 4, file.begin() + i + 8);
        if (n < 8) break;
        i += n;
    }
    return out;
}

// The file offsets of the first track's samples.
std::vector<uint64_t> offsets(const bytes& file) {
    atomkit::movie_file m;
    open_model(m, file);
    std::vector<uint64_t> out;
    atomkit::sample_cursor c;
    atomkit::cursor_seek(c, *m.tracks.at(0), 0);
    do out.push_back(atomkit::cursor_info(c, *m.tracks[0]).file_offset);
    while (atomkit::cursor_next(c, *m.tracks[0]));
    return out;
}

}  // namespace

TEST_CASE("a movie box at the end: the new one goes after it; an edit that fits goes back into the freed box") {
    const bytes before = layout(false, item("\xA9nam", 1, text("Old title")));
    const size_t media_end = ftyp().size() + mdat().size();
    memory_file f(before);
    retitle(f, "A longer title");
    const bytes first = f.data();
    CHECK(title_of(first) == "A longer title");
    CHECK(bytes(first.begin(), first.begin() + media_end) == bytes(before.begin(), before.begin() + media_end));
    CHECK(bytes(first.begin() + media_end + 4, first.begin() + media_end + 8) == text("free"));
    CHECK(bytes(first.begin() + media_end + 8, first.begin() + before.size()) ==
          filler(before.size() - media_end - 8, 0));  // the old box free, its content cleared
    CHECK(!contains(first, text("Old title")));
    atomkit::movie_file m;
    open_model(m, first);
    CHECK(m.moov_offset == before.size());
    CHECK(m.data_end == first.size());
    CHECK(offsets(first) == offsets(before));

    // Smaller than the freed box: it goes there, the box it replaces is cut off the end.
    retitle(f, "T");
    const bytes second = f.data();
    CHECK(title_of(second) == "T");
    m.reset();
    open_model(m, second);
    CHECK(m.moov_offset == media_end);
    CHECK(second.size() <= before.size());
    CHECK(m.data_end == second.size());
    CHECK(offsets(second) == offsets(before));
}

TEST_CASE("a movie box before the media data is relocated; the old one becomes free") {
    const bytes before = layout(true, item("\xA9nam", 1, text("Old title")), cat({ctts({{4, 1024}}), box("sgpd", text("group"))}));
    memory_file f(before);
    retitle(f, "New");
    const bytes first = f.data();
    CHECK(title_of(first) == "New");
    const size_t old_moov = ftyp().size();
    CHECK(bytes(first.begin() + old_moov + 4, first.begin() + old_moov + 8) == text("free"));
    const size_t old_end = old_moov + (before.size() - ftyp().size() - mdat().size());
    CHECK(bytes(first.begin() + old_moov + 8, first.begin() + old_end) == filler(old_end - old_moov - 8, 0));
    CHECK(bytes(first.begin() + old_end, first.begin() + before.size()) ==
          bytes(before.begin() + old_end, before.end()));  // the media data as it was
    CHECK(!contains(first, text("Old title")));
    CHECK(offsets(first) == offsets(before));

    atomkit::movie_file m;
    open_model(m, first);
    CHECK(m.moov_offset == before.size());
    CHECK(m.tracks[0]->composition_offsets.size() == 1);  // "ctts" kept: the range does not change
    CHECK(m.chapters[0].start == atomkit::to_ticks(1024, 44100));
    CHECK(contains(first, box("xtra", text("keep"))));
    CHECK(contains(first, box("cprt", text("udta child"))));
    CHECK(contains(first, box("tkhd", filler(84, 0))));
    CHECK(contains(first, box("smhd", filler(8, 0))));
    CHECK(contains(first, box("sgpd", text("group"))));
    CHECK(contains(first, box("hdlr", filler(25, 0))));

    // Again, larger than the freed box: after the media data too, the box before it freed.
    retitle(f, "Newer and longer");
    const bytes second = f.data();
    CHECK(title_of(second) == "Newer and longer");
    CHECK(top_types(second) == "ftyp free mdat free moov");
    CHECK(offsets(second) == offsets(before));
}

TEST_CASE("free boxes side by side are joined to hold the new box; one too small, or a size field across a sector, "
          "is passed over") {
    // ftyp, moov, free and skip boxes (the space), mdat; the chunk offset set for that layout.
    auto file_with = [](const bytes& lead, const bytes& space) {
        const bytes probe = box("moov", cat({mvhd(1000, 5000), aac_trak(4, 0), udta(meta_ilst(item("\xA9nam", 1, text("Old"))))}));
        const uint32_t chunk = uint32_t(ftyp().size() + lead.size() + probe.size() + space.size() + 8);
        const bytes moov = box("moov", cat({mvhd(1000, 5000), aac_trak(4, chunk), udta(meta_ilst(item("\xA9nam", 1, text("Old"))))}));
        return cat({ftyp(), lead, moov, space, mdat()});
    };
    const bytes joined = file_with({}, cat({box("free", filler(16, 0)), box("skip", filler(3000, 0))}));
    memory_file f(joined);
    retitle(f, "New");
    CHECK(title_of(f.data()) == "New");
    CHECK(top_types(f.data()) == "ftyp free moov free mdat");
    CHECK(f.data().size() == joined.size());
    CHECK(offsets(f.data()) == offsets(joined));

    // The run's first size field would straddle bytes 509-512 of a sector: the run is taken from its second box.
    const size_t moov_size = file_with({}, {}).size() - ftyp().size() - mdat().size();
    const size_t lead = (509 + 2 * 512 - ftyp().size() - 8 - moov_size) % 512;
    const bytes across = file_with(box("junk", filler(lead, 0)), cat({box("free", filler(16, 0)), box("free", filler(3000, 0))}));
    memory_file g(across);
    atomkit::movie_file m;
    open_model(m, across);
    REQUIRE((m.moov_offset + m.moov_size) % 512 == 509);
    retitle(g, "New");
    CHECK(title_of(g.data()) == "New");
    CHECK(top_types(g.data()) == "ftyp junk free moov free mdat");
    m.reset();
    open_model(m, g.data());
    CHECK(m.moov_offset % 512 == 509 + 24 - 512);
    CHECK(offsets(g.data()) == offsets(across));
}

TEST_CASE("repeated edits reuse the freed space: the file never grows past three movie boxes") {
    for (bool moov_first : {true, false}) {
        CAPTURE(moov_first);
        const bytes before = layout(moov_first, item("\xA9nam", 1, text("Old")));
        memory_file f(before);
        size_t largest_box = 0;
        for (int k = 0; k < 40; ++k) {
            CAPTURE(k);
            const std::string title(size_t(1 + (k * 37) % 300), char('a' + k % 26));
            retitle(f, title);
            CHECK(title_of(f.data()) == title);
            CHECK(offsets(f.data()) == offsets(before));
            atomkit::movie_file m;
            open_model(m, f.data());
            if (m.moov_size > largest_box) largest_box = size_t(m.moov_size);
            CHECK(f.data().size() <= before.size() + 3 * largest_box);
            CHECK(m.data_end == f.data().size());
        }
    }
}

TEST_CASE("a movie without user data gains one; mode 3 writes the tags box") {
    const bytes moov = box("moov", cat({mvhd(1000, 5000), aac_trak(4, 8)}));
    memory_file f(cat({ftyp(), mdat(), moov}));
    atomkit::movie_file m;
    m.open(f, 0x5B, true);
    m.chapters[0].fields["album"].values = {"Al"};
    auto pic = std::make_shared<atomkit::picture_entry>();
    pic->name = "booklet";
    pic->data = {1, 2};
    m.pictures.push_back(pic);
    atomkit::write_movie(m, f, 3);
    atomkit::movie_file back;
    open_model(back, f.data(), 0x5B);
    CHECK(back.ud.has_ilst);
    CHECK(back.ud.has_tags);
    CHECK(back.fields.at("album").values == std::vector<std::string>{"Al"});
    REQUIRE(back.pictures.size() == 1);
    CHECK(back.pictures[0]->name == "booklet");
}

TEST_CASE("a failing write or cut leaves the file as it was") {
    // Every write of a good run fails in turn, at once or after a few bytes, and then the cut after them. Up to
    // the switch the failure is the caller's and the file is as it was; a failure of the writes after it (the
    // old box's content cleared) leaves the new tags, and the edit is done.
    for (bool moov_first : {true, false}) {
        for (const char* title : {"New", "A title long enough to make the movie box grow"}) {
            const bytes before = layout(moov_first, item("\xA9nam", 1, text("Old")));
            memory_file probe(before);
            failing_file counter(probe, 0, 0);
            retitle(probe, title, &counter);
            REQUIRE(counter.writes >= 1);
            int refused = 0;
            for (int k = 1; k <= counter.writes; ++k) {
                for (size_t partial : {size_t(0), size_t(6)}) {
                    CAPTURE(moov_first);
                    CAPTURE(title);
                    CAPTURE(k);
                    CAPTURE(partial);
                    memory_file f(before);
                    failing_file broken(f, k, partial);
                    const std::string error = atomkit_error([&] { retitle(f, title, &broken); });
                    if (error == "disk full") {
                        CHECK(refused >= (k - 1) * 2);  // no refusal after a write that was done
                        ++refused;
                        CHECK(f.data() == before);
                        CHECK(title_of(f.data()) == "Old");
                    } else {
                        CHECK(error == "no error");
                        CHECK(title_of(f.data()) == title);
                    }
                }
            }
            // The writes up to the switch: the header, the body and the type at the least.
            CHECK(refused >= 3 * 2);
            CHECK(refused < counter.writes * 2);  // and the old box cleared after it
            memory_file f(before);
            failing_file uncut(f, 0, 0);
            uncut.fail_truncate = true;
            CHECK(atomkit_error([&] { retitle(f, title, &uncut); }) == "cannot cut");
            CHECK(f.data() == before);
            // A disk with no room for the file to grow.
            memory_file full(before);
            failing_file no_room(full, 0, 0);
            no_room.capacity = before.size();
            const std::string error = atomkit_error([&] { retitle(full, title, &no_room); });
            CHECK(title_of(full.data()) == (error == "no error" ? title : "Old"));
            if (error != "no error") CHECK(full.data() == before);
        }
    }
}

TEST_CASE("a file with data the scan cannot read after the movie box is not written") {
    const bytes moov = box("moov", cat({mvhd(1000, 5000), aac_trak(4, 0), udta(meta_ilst(item("\xA9nam", 1, text("Old"))))}));
    const bytes media = cat({raw_header(0, "mdat"), mdat_payload});
    const bytes tag = cat({text("TAG"), filler(125, 0x20)});
    const struct {
        const char* name;
        bytes file;
    } refused[] = {
        {"media data of size 0 after the movie box", cat({ftyp(), moov, media})},
        {"a free box of size 0 between the movie box and the media data", cat({ftyp(), moov, raw_header(0, "free"), mdat()})},
        {"a largesize below 16 after the movie box", cat({ftyp(), mdat(), moov, raw_header(1, "free"), filler(8, 0)})},
        {"a damaged header after the movie box", cat({ftyp(), mdat(), moov, bytes{0, 0, 0, 16, 1, 2, 3, 4}, filler(8)})},
        {"stray bytes after the movie box", cat({ftyp(), mdat(), moov, filler(5)})},
        {"an ID3v1 block not at the end", cat({ftyp(), mdat(), moov, tag, filler(1)})},
        // A type with a zero byte, as an unfinished box of a stopped write has, but the track's chunk is in it.
        {"media data with a damaged type after the movie box",
         cat({ftyp(), box("moov", cat({mvhd(1000, 5000), aac_trak(4, uint32_t(ftyp().size() + moov.size() + 8)),
                                       udta(meta_ilst(item("\xA9nam", 1, text("Old"))))})),
              raw_header(uint32_t(mdat_payload.size() + 8), "md\0t"), mdat_payload})},
    };
    for (const auto& r : refused) {
        CAPTURE(r.name);
        memory_file f(r.file);
        CHECK(title_of(r.file) == "Old");  // it plays and shows its tags
        const std::string error = atomkit_error([&] { retitle(f, "New"); });
        CHECK(error.rfind("cannot write tags: the file holds data after byte ", 0) == 0);
        CHECK(f.data() == r.file);
    }

    // A movie box whose chunk lies past the end (a download cut before its media data, or right after the
    // media data's header): the new box would go where the chunk should be.
    const bytes at_start = layout(true, item("\xA9nam", 1, text("Old")));
    const size_t movie_end = at_start.size() - mdat().size();
    const struct {
        const char* name;
        bytes file;
    } cut[] = {
        {"no media data", bytes(at_start.begin(), at_start.begin() + movie_end)},
        {"an empty media data box", cat({bytes(at_start.begin(), at_start.begin() + movie_end), box("mdat", {})})},
    };
    for (const auto& r : cut) {
        CAPTURE(r.name);
        memory_file f(r.file);
        CHECK(title_of(r.file) == "Old");
        const std::string error = atomkit_error([&] { retitle(f, "New"); });
        CHECK(error.rfind("cannot write tags: the file's media data is missing: a chunk starts at byte ", 0) == 0);
        CHECK(f.data() == r.file);
    }

    // The unfinished box a stopped write left after the boxes (its type not yet written whole) is taken over.
    for (const bytes& unfinished : {cat({raw_header(108, "mo\0\0"), filler(100)}), filler(300, 0),
                                    cat({raw_header(5000, "\0\0\0\0"), filler(20)})}) {
        const bytes plain = layout(false, item("\xA9nam", 1, text("Old")));
        memory_file f(cat({plain, unfinished}));
        CHECK(title_of(f.data()) == "Old");
        retitle(f, "New");
        CHECK(title_of(f.data()) == "New");
        CHECK(top_types(f.data()) == "ftyp mdat free moov");
        CHECK(offsets(f.data()) == offsets(plain));
    }

    // A trailing ID3v1 block goes with the write, wherever the new movie box is put.
    for (bool moov_first : {true, false}) {
        CAPTURE(moov_first);
        const bytes plain = layout(moov_first, item("\xA9nam", 1, text("Old")));
        memory_file f(cat({plain, tag}));
        retitle(f, "New");
        CHECK(title_of(f.data()) == "New");
        CHECK(!contains(f.data(), text("TAG")));
        CHECK(offsets(f.data()) == offsets(plain));
        // A failure puts the block back too.
        memory_file g(cat({plain, tag}));
        failing_file broken(g, 1, 6);
        CHECK(atomkit_error([&] { retitle(g, "New", &broken); }) == "disk full");
        CHECK(g.data() == cat({plain, tag}));
    }
}

TEST_CASE("every value of an item and every picture of the cover survive an edit") {
    auto data = [](uint32_t code, const bytes& value) {
        bytes d;
        put32(d, code), put32(d, 0);
        return box("data", cat({d, value}));
    };
    const bytes covr = box("covr", cat({data(13, text("\xFF\xD8" "first")), data(14, text("\x89PNG second"))}));
    const bytes artists = box("\xA9" "ART", cat({data(1, text("A")), data(1, text("B"))}));
    // Numbers and a genre hold one value: the "data" boxes after it come back as they were, behind it.
    const bytes numbers[] = {
        box("trkn", cat({data(0, {0, 0, 0, 3, 0, 12, 0, 0}), data(0, {0, 0, 0, 4, 0, 12, 0, 0}), data(1, text("x"))})),
        box("disk", cat({data(0, {0, 0, 0, 1, 0, 2}), data(0, {0, 0, 0, 2, 0, 2})})),
        box("tmpo", cat({data(21, {0, 120}), data(21, {0, 90})})),
        box("gnre", cat({data(0, {0, 18}), data(0, {0, 9})}))};
    memory_file f(layout(false, cat({item("\xA9nam", 1, text("Old")), artists, covr, numbers[0], numbers[1],
                                      numbers[2], numbers[3]})));
    retitle(f, "New");
    atomkit::movie_file m;
    open_model(m, f.data(), 0x5B);
    CHECK(m.fields.at("title").values == std::vector<std::string>{"New"});
    CHECK(m.fields.at("artist").values == std::vector<std::string>{"A", "B"});
    CHECK(m.fields.at("track").values == std::vector<std::string>{"3"});
    CHECK(m.fields.at("genre").values == std::vector<std::string>{"Rock"});
    CHECK(contains(f.data(), covr));
    CHECK(contains(f.data(), artists));
    for (const bytes& item : numbers) CHECK(contains(f.data(), item));
}

TEST_CASE("a track nested thousands deep is copied as it is") {
    const size_t levels = 30000;
    const bytes inner = box("mdia", mdhd(44100, 10));
    bytes deep(levels * 8);
    for (size_t i = 0; i < levels; ++i) {
        const bytes h = raw_header(uint32_t((levels - i) * 8 + inner.size()), i % 2 ? "minf" : "mdia");
        std::copy(h.begin(), h.end(), deep.begin() + i * 8);
    }
    const bytes deep_trak = box("trak", cat({deep, inner}));
    const bytes moov = box("moov", cat({mvhd(1000, 5000), aac_trak(4, uint32_t(ftyp().size() + 8)), deep_trak,
                                        udta(meta_ilst(item("\xA9nam", 1, text("Old"))))}));
    memory_file f(cat({ftyp(), mdat(), moov}));
    retitle(f, "New");
    CHECK(title_of(f.data()) == "New");
    CHECK(contains(f.data(), bytes(deep_trak.begin() + 8 * 40, deep_trak.end())));
}

namespace {

uint64_t be_at(const bytes& b, size_t at, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = v << 8 | b.at(at + i);
    return v;
}

size_t find(const bytes& hay, const char* type) {
    const auto it = std::search(hay.begin(), hay.end(), type, type + 4);
    REQUIRE(it != hay.end());
    return size_t(it - hay.begin());
}

// A fragmented file: ftyp, `pre`, a movie box whose track has 4 samples of 10 bytes in the first media data,
// that media data, a fragment ("moof") whose "tfhd" names its media data by absolute offset, that media data,
// and "mfra" naming the fragment by its offset; `post` after it. With `moov_last`, the movie box comes after
// everything else, as an edit that appended it leaves it.
bytes fragmented(const bytes& pre, const bytes& post = {}, bool moov_last = false) {
    const bytes trex = box("mvex", box("trex", full(0, filler(20, 0))));
    auto moov = [&](uint32_t chunk) {
        return box("moov", cat({mvhd(1000, 5000), aac_trak(4, chunk), trex, udta(meta_ilst(item("\xA9nam", 1, text("Old"))))}));
    };
    auto moof = [&](uint64_t base) {
        bytes tfhd, trun;
        put32(tfhd, 1), put32(tfhd, 1), put64(tfhd, base);
        put32(trun, 0x201), put32(trun, 1), put32(trun, 0), put32(trun, 16);
        return box("moof", cat({box("mfhd", full(0, {0, 0, 0, 1})), box("traf", cat({box("tfhd", tfhd), box("trun", trun)}))}));
    };
    auto mfra = [&](uint64_t fragment) {
        bytes tfra;
        put32(tfra, 0x01000000), put32(tfra, 1), put32(tfra, 0), put32(tfra, 1), put64(tfra, 0), put64(tfra, fragment);
        tfra.insert(tfra.end(), {1, 1, 1});
        bytes mfro;
        put32(mfro, 0), put32(mfro, uint32_t(8 + 8 + tfra.size() + 16));
        return box("mfra", cat({box("tfra", tfra), box("mfro", mfro)}));
    };
    const bytes first = mdat(), second = box("mdat", filler(16, 0x6B));
    const size_t moov_size = moov(0).size(), moof_size = moof(0).size();
    const size_t head = ftyp().size() + pre.size() + (moov_last ? 0 : moov_size);
    const size_t fragment = head + first.size();
    const bytes body = cat({first, moof(fragment + moof_size + 8), second, mfra(fragment), post});
    if (moov_last) return cat({ftyp(), pre, body, moov(uint32_t(head + 8))});
    return cat({ftyp(), pre, moov(uint32_t(head + 8)), body});
}

// Whether every offset of the file still names what it named: the samples in the first media data, the
// fragment's media data, the fragment itself; and the movie box comes before the first fragment.
void check_fragment_offsets(const bytes& file) {
    for (uint64_t o : offsets(file)) CHECK(bytes(file.begin() + o, file.begin() + o + 10) == filler(10, 0x5A));
    const uint64_t base = be_at(file, find(file, "tfhd") + 12, 8);
    CHECK(bytes(file.begin() + base, file.begin() + base + 16) == filler(16, 0x6B));
    const uint64_t fragment = be_at(file, find(file, "tfra") + 28, 8);
    CHECK(bytes(file.begin() + fragment + 4, file.begin() + fragment + 8) == text("moof"));
    const std::string types = top_types(file);
    CHECK(types.find("moov") < types.find("moof"));
}

}  // namespace

TEST_CASE("a fragmented file: the new movie box goes only before the first fragment") {
    const bytes roomy = box("free", filler(2000, 0));
    SUBCASE("free space after the fragments is not used: no edit in place, nothing written") {
        const bytes before = fragmented({}, roomy);
        check_fragment_offsets(before);
        memory_file f(before);
        CHECK_THROWS_AS(retitle(f, "New"), atomkit::exception_no_room_before_fragments);
        CHECK(f.data() == before);
    }
    SUBCASE("free space before the movie box takes it in place") {
        memory_file f(fragmented(roomy));
        retitle(f, "New");
        CHECK(title_of(f.data()) == "New");
        CHECK(top_types(f.data()) == "ftyp moov free mdat moof mdat mfra");
        check_fragment_offsets(f.data());
    }
    SUBCASE("a copy puts it in the old one's place, moving every offset after it; the next edit is in place") {
        for (bool moov_last : {false, true}) {
            CAPTURE(moov_last);
            const bytes before = fragmented({}, {}, moov_last);
            memory_file f(before), copy({});
            atomkit::movie_file m;
            m.open(f, 0x5B, true);
            m.chapters.at(0).fields["title"].values = {"Copied"};
            atomkit::copy_with_movie(m, f, copy, 1);
            CHECK(f.data() == before);
            CHECK(title_of(copy.data()) == "Copied");
            CHECK(top_types(copy.data()) ==
                  (moov_last ? "ftyp mdat moov free moof mdat mfra free" : "ftyp moov free mdat moof mdat mfra"));
            check_fragment_offsets(copy.data());
            CHECK(m.data_end == copy.data().size());
            atomkit::movie_file back;
            open_model(back, copy.data());
            CHECK(back.moov_offset == m.moov_offset);
            CHECK(back.tracks.at(0)->chunk_offsets == m.tracks.at(0)->chunk_offsets);

            retitle(copy, "In place");
            CHECK(title_of(copy.data()) == "In place");
            check_fragment_offsets(copy.data());
        }
    }
    SUBCASE("a segment index before the movie box refuses the copy") {
        const bytes before = fragmented(box("sidx", filler(24, 0)));
        memory_file f(before), copy({});
        atomkit::movie_file m;
        m.open(f, 0x5B, true);
        CHECK(atomkit_error([&] { atomkit::copy_with_movie(m, f, copy, 1); }) ==
              "cannot write tags: a segment index precedes the movie box");
    }
}

namespace {

// A file as ffmpeg writes a book: an audio track naming track 2 as its chapters ("tref"/"chap"), track 2 a text
// track whose samples (2-byte length, name, an "encd" box) lie in one chunk after the audio, and a chapter list.
bytes sample_of(const std::string& name) {
    bytes b;
    put16(b, uint32_t(name.size()));
    return cat({b, text(name), box("encd", bytes{0, 0, 1, 0})});
}

bytes tkhd_of(uint32_t id) {
    bytes b = filler(84, 0);
    b[12] = uint8_t(id >> 24), b[13] = uint8_t(id >> 16), b[14] = uint8_t(id >> 8), b[15] = uint8_t(id);
    return box("tkhd", b);
}

// `samples` names the text samples; `text_offset_delta` moves their chunk (past the end, say).
bytes book(const std::vector<std::string>& samples, int64_t text_offset_delta = 0) {
    bytes chpl = {1, 0, 0, 0, 0};
    put32(chpl, 3);
    const char* names[3] = {"One", "Two", "Three"};
    for (int i = 0; i < 3; ++i) {
        put64(chpl, uint64_t(i) * 10000000);
        chpl.push_back(uint8_t(std::strlen(names[i])));
        chpl = cat({chpl, text(names[i])});
    }
    bytes media = mdat_payload;
    std::vector<uint32_t> sizes;
    for (const std::string& s : samples) {
        sizes.push_back(uint32_t(sample_of(s).size()));
        media = cat({media, sample_of(s)});
    }
    bytes stsz_box = full(0);
    put32(stsz_box, 0), put32(stsz_box, uint32_t(sizes.size()));
    for (uint32_t s : sizes) put32(stsz_box, s);
    bytes text_handler = filler(25, 0);
    std::memcpy(&text_handler[8], "text", 4);
    auto moov = [&](uint32_t audio) {
        const uint32_t chapters = uint32_t(int64_t(audio) + int64_t(mdat_payload.size()) + text_offset_delta);
        const bytes audio_trak = box("trak", cat({tkhd_of(1), box("tref", box("chap", bytes{0, 0, 0, 2})),
            box("mdia", cat({mdhd(44100, 4 * 1024), box("hdlr", filler(25, 0)),
                             box("minf", cat({box("smhd", filler(8, 0)),
                                              box("stbl", cat({stsd(audio_entry("mp4a", 2, 16, 44100, esds(64, {0x12, 0x10}))),
                                                               stts({{4, 1024}}), stsc({{1, 4, 1}}), stsz(10, {}, 4),
                                                               stco({audio})}))}))}))}));
        const bytes text_trak = box("trak", cat({tkhd_of(2),
            box("mdia", cat({mdhd(1000, 3000), box("hdlr", text_handler),
                             box("minf", cat({box("gmhd", filler(8, 0)),
                                              box("stbl", cat({stsd(box("text", filler(51, 0))),
                                                               stts({{uint32_t(samples.size()), 1000}}),
                                                               stsc({{1, uint32_t(samples.size()), 1}}),
                                                               box("stsz", stsz_box), stco({chapters})}))}))}))}));
        return box("moov", cat({mvhd(1000, 5000), audio_trak, text_trak, udta(box("chpl", bytes(chpl.begin(), chpl.end())))}));
    };
    const uint32_t audio = uint32_t(ftyp().size() + moov(0).size() + 8);
    return cat({ftyp(), moov(audio), box("mdat", media)});
}

// The names in the text samples of the file's chapter track (the second "trak" of its first movie box), each
// followed by "+encd" where the sample's "encd" box came through.
std::vector<std::string> text_names(const bytes& file) {
    auto be = [&](size_t at) { return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3]; };
    auto find = [&](size_t from, size_t to, const char* type, int nth = 0) -> std::pair<size_t, size_t> {
        for (size_t at = from; at + 8 <= to;) {
            const size_t n = be(at);
            if (n < 8) break;
            if (std::memcmp(&file[at + 4], type, 4) == 0 && nth-- == 0) return {at + 8, at + n};
            at += n;
        }
        return {0, 0};
    };
    auto moov = find(0, file.size(), "moov");
    auto trak = find(moov.first, moov.second, "trak", 1);
    auto mdia = find(trak.first, trak.second, "mdia");
    auto minf = find(mdia.first, mdia.second, "minf");
    auto stbl = find(minf.first, minf.second, "stbl");
    auto stsz = find(stbl.first, stbl.second, "stsz");
    auto stco = find(stbl.first, stbl.second, "stco");
    REQUIRE(stco.first != 0);
    REQUIRE(be(stco.first + 4) == 1);  // one chunk
    size_t at = be(stco.first + 8);
    std::vector<std::string> out;
    for (uint32_t k = 0; k < be(stsz.first + 8); ++k) {
        const size_t size = be(stsz.first + 12 + 4 * k);
        REQUIRE(at + size <= file.size());
        const size_t length = size_t(file[at]) << 8 | file[at + 1];
        std::string name(file.begin() + ptrdiff_t(at + 2), file.begin() + ptrdiff_t(at + 2 + length));
        if (bytes(file.begin() + ptrdiff_t(at + 2 + length), file.begin() + ptrdiff_t(at + size)) == box("encd", bytes{0, 0, 1, 0}))
            name += "+encd";
        out.push_back(name);
        at += size;
    }
    return out;
}

void rename_chapter(memory_file& f, size_t index, const std::string& name) {
    atomkit::movie_file m;
    f.seek(0);
    m.open(f, 0x5B, true);
    if (!name.empty()) {
        m.ud.chpl_chapters.at(index).title = name;
        m.ud.chpl_chapters.at(index).renamed = true;
    }
    m.chapters.at(0).fields["album"].values = {"Book"};
    atomkit::write_movie(m, f, 3);
}

}  // namespace

TEST_CASE("a chapter renamed in the list is renamed in the chapter text track; a track that does not match refuses") {
    const bytes before = book({"One", "Two", "Three"});
    REQUIRE(text_names(before) == std::vector<std::string>{"One+encd", "Two+encd", "Three+encd"});
    memory_file f(before);
    rename_chapter(f, 1, "The second chapter");
    CHECK(text_names(f.data()) == std::vector<std::string>{"One+encd", "The second chapter+encd", "Three+encd"});
    CHECK(offsets(f.data()) == offsets(before));
    // Into the room the first write freed, and again after the boxes: the samples follow the movie box each time.
    rename_chapter(f, 2, "3");
    CHECK(text_names(f.data()) == std::vector<std::string>{"One+encd", "The second chapter+encd", "3+encd"});
    rename_chapter(f, 0, "A first chapter with a far longer name than before");
    CHECK(text_names(f.data()) ==
          std::vector<std::string>{"A first chapter with a far longer name than before+encd", "The second chapter+encd", "3+encd"});
    CHECK(offsets(f.data()) == offsets(before));
    // An edit that renames nothing leaves the samples where they are and adds no media data.
    auto media_boxes = [&] {
        const std::string t = top_types(f.data());
        size_t n = 0;
        for (size_t at = t.find("mdat"); at != std::string::npos; at = t.find("mdat", at + 1)) ++n;
        return n;
    };
    const size_t media = media_boxes();
    rename_chapter(f, 0, "");
    CHECK(text_names(f.data()) ==
          std::vector<std::string>{"A first chapter with a far longer name than before+encd", "The second chapter+encd", "3+encd"});
    CHECK(media_boxes() == media);

    const struct {
        const char* name;
        bytes file;
    } refused[] = {
        {"two samples for three chapters", book({"One", "Two"})},
        {"the samples' chunk past the end", book({"One", "Two", "Three"}, 1000)},
    };
    for (const auto& r : refused) {
        CAPTURE(r.name);
        memory_file g(r.file);
        const std::string error = atomkit_error([&] { rename_chapter(g, 1, "New"); });
        CHECK(error.rfind("cannot write tags: ", 0) == 0);
        CHECK(g.data() == r.file);
    }
}
