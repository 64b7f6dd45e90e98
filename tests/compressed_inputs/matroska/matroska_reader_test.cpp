// The EBML reader, the scan and the records: the strict rules and the layouts common tools do not write.

#include <doctest/doctest.h>

#include <string>

#include "compressed_inputs/matroska/matroska_file.h"
#include "foundation/kpl/io_exceptions.h"
#include "metadata/audio_block.h"
#include "tests/compressed_inputs/compressed_test_support.h"
#include "tests/compressed_inputs/matroska/ebml_builder.h"

using namespace mkv;

namespace {

// "ok" or the open's error text.
std::string open_result(const bytes& file, input_open_reason reason = input_open_info) {
    // This runs before the file object exists; the last test builds its own matroska_file and
    // makes the same call first.
    compressed_test::services_built();
    Matroska::matroska_file f;
    try {
        f.open(compressed_test::memory_file_with(file), "memory://a.mka", reason, abort_never);
        // This means only that open() returned without throwing. No audio is decoded here.
        return "ok";
    } catch (const ketrel_io::exception_io_data& e) {
        // Handlers are tried in order, so the data error has to be caught ahead of std::exception.
        // A failure of another type comes back as "other: ..." and cannot pass for an expected
        // "corrupt".
        const std::string text = e.what();
        // The default text (its language-table lookup may give "" in the test program).
        if (text.empty() || text == "Unsupported format or corrupted file") return "corrupt";
        // A message of its own is kept in full, so a table row can check the exact wording and not
        // just the fact of a refusal.
        return "data: " + text;
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

const std::string corrupt = "corrupt";

// Builds one Seek entry: the ID of the element pointed to, written as raw ID bytes, and its
// position counted from the first byte of the Segment's content, not from the start of the file.
bytes seek_entry(uint32_t stored, uint64_t position) {
    return el(id::seek, {el(id::seek_id, id_bytes(stored)), el(id::seek_position, u(position))});
}

// Runs the scan alone, without matroska_file, so that a test can look into the index. It also
// accepts files that open() would refuse, such as one without Info. Errors are not caught and end
// the calling test.
Matroska::matroska_index scan(const bytes& file) {
    Matroska::matroska_index index;
    Matroska::ebml_reader r(compressed_test::memory_file_with(file), abort_never);
    Matroska::matroska_scan(index, r);
    return index;
}

}  // namespace

TEST_CASE("Matroska reader: what opens and what is refused, with its message") {
    // Kept apart from its Segment header because the unknown-size row puts a different header in
    // front of the same children.
    const bytes good_content = cat({info(1000), pcm_tracks(), cluster(0, {block(1, 0, ramp(0, 8))})});
    const bytes good = el(id::segment, good_content);
    // Held in a variable because the cut-short rows take a begin and an end iterator, and both
    // must belong to the same container.
    const bytes whole = file_of(good);
    track_spec unknown_codec;
    unknown_codec.codec = "A_NONE";
    track_spec no_audio_element;
    // Track type 1 is video in Matroska, 2 is audio.
    no_audio_element.type = 1;
    track_spec vorbis_padded;
    // The length is given because construction from a plain literal would stop at the first zero:
    // 8 letters and 2 zeros make 10.
    vorbis_padded.codec = std::string("A_VORBIS\0\0", 10);
    track_spec bad_codec;
    // 0x7F is the first code past the printable ASCII range, which ends at 0x7E.
    bad_codec.codec = "A_PCM\x7F";
    track_spec scope4;
    scope4.extra = el(id::content_encodings, {el(id::content_encoding, {el(id::content_encoding_scope, u(4))})});
    track_spec zlib;
    // Algorithm 0 is zlib. The row using it asks for info only, so it shows that such a track can
    // be listed, not that it can be decoded.
    zlib.extra = el(id::content_encodings, {el(id::content_encoding, {el(id::content_compression, {el(id::content_comp_algo, u(0))})})});
    // The text in "what" is more than a label: the loop below searches it for "decode" to choose
    // the open reason, so a row meant for info must not contain that word.
    struct row {
        const char* what;
        bytes file;
        std::string expected;
    };
    // Some rows turn on single bytes. A size byte of 0xFF has all its value bits set, which EBML
    // reads as "size unknown"; that is accepted for the Segment and refused for Tracks. 0x05 is
    // binary 00000101, whose first set bit would announce a 6-byte ID, while Matroska IDs have at
    // most 4. The cut inside Tracks is found by measuring a file that ends after Info and adding 8
    // bytes.
    const row rows[] = {
        {"plain", file_of(good), "ok"},
        {"junk before the header", cat({str("junk\x01\x02"), file_of(good)}), "ok"},
        {"webm", file_of(good, "webm"), "ok"},
        {"no 0x1A byte", str("no header here at all"), corrupt},
        {"DocType Matroska", file_of(good, "Matroska"), "data: Unsupported document type: \"Matroska\""},
        {"no Segment", ebml_header(), corrupt},
        {"unknown Segment size", cat({ebml_header(), id_bytes(id::segment), {0xFF}, good_content}), "ok"},
        {"unknown Tracks size", file_of(segment({info(), cat({id_bytes(id::tracks), {0xFF}, pcm_tracks()})})), corrupt},
        {"Segment runs past the end (cut short: what there is plays)", bytes(whole.begin(), whole.end() - 3), "ok"},
        {"cut inside the Tracks", bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(file_of(segment({info()})).size()) + 8),
         corrupt},
        {"a zero byte after the Segment", cat({file_of(good), {0x00}}), "ok"},
        {"a byte that starts no ID after the Segment", cat({file_of(good), {0x05}}), corrupt},
        {"a Void after the Segment", cat({file_of(good), el(id::void_element, bytes(3))}), "ok"},
        {"two Segments", cat({file_of(good), good}), corrupt},
        {"EBMLReadVersion 2", cat({el(id::ebml, {el(id::ebml_read_version, u(2)), el(id::doc_type, str("matroska"))}), good}),
         corrupt},
        {"no TimecodeScale", file_of(segment({el(id::info, el(id::duration, f64(1))), pcm_tracks()})), "ok"},
        {"TimecodeScale 0", file_of(segment({info(0, 0), pcm_tracks()})), corrupt},
        {"10-byte Duration",
         file_of(segment({el(id::info, {el(id::timecode_scale, u(1000000)), el(id::duration, bytes(10))}), pcm_tracks()})),
         corrupt},
        {"empty TrackNumber",
         file_of(segment({info(), el(id::tracks, el(id::track_entry, {el(id::track_number, bytes()), el(id::track_uid, u(1)),
                                                                       el(id::track_type, u(1))}))})),
         corrupt},
        {"no TrackUID", file_of(segment({info(), el(id::tracks, el(id::track_entry, el(id::track_type, u(1))))})), corrupt},
        {"Tracks without TrackEntry", file_of(segment({info(), el(id::tracks, bytes())})), corrupt},
        {"audio track without Audio",
         file_of(segment({info(), el(id::tracks, el(id::track_entry, {el(id::track_uid, u(1)), el(id::track_type, u(2))}))})),
         corrupt},
        {"two Info", file_of(segment({info(), info(), pcm_tracks()})), corrupt},
        {"no Tracks", file_of(segment({info()})), corrupt},
        {"CodecID with 0x7F", file_of(segment({info(), tracks({bad_codec})})), corrupt},
        {"CodecID padded with zeros", file_of(segment({info(), tracks({vorbis_padded})})), "ok"},
        {"ContentEncodingScope 4", file_of(segment({info(), tracks({scope4})})), corrupt},
        {"zlib-compressed track, info", file_of(segment({info(), tracks({zlib}), cluster(0, {block(1, 0, ramp(0, 4))})})),
         "ok"},
        {"video only, info", file_of(segment({info(), tracks({no_audio_element})})), "ok"},
        {"video only, decode", file_of(segment({info(), tracks({no_audio_element})})), "data: File contains no audio tracks"},
        {"unknown codec, decode", file_of(segment({info(), tracks({unknown_codec})})),
         "data: Unsupported audio track format"},
    };
    for (const row& r : rows) {
        // A failed CHECK does not stop the loop, so the captured name is what tells which row went
        // wrong.
        CAPTURE(r.what);
        const input_open_reason reason = std::string(r.what).find("decode") != std::string::npos ? input_open_decode
                                                                                              : input_open_info;
        CHECK(open_result(r.file, reason) == r.expected);
    }
}

TEST_CASE("Matroska reader: SeekHead chains, a Cluster before the SeekHead, and the SeekPosition limit") {
    // SeekHead 1 at the start names SeekHead 2 at the end, which names the Cues.
    const bytes tracks_el = pcm_tracks(), info_el = info(), clus = cluster(0, {block(1, 0, ramp(0, 4))});
    const bytes cues_el = el(id::cues, el(id::cue_point, {el(id::cue_time, u(0)),
                                                          el(id::cue_track_positions, {el(id::cue_track, u(1)),
                                                                                       el(id::cue_cluster_position, u(0))})}));
    // Sizes are fixed by padding the first SeekHead to 40 bytes with a Void.
    auto build = [&](uint64_t second_at) {
        // The Void needs 1 byte for its ID and 1 for its size, hence the 2. A SeekHead of 25 bytes
        // gets 13 content bytes: 25 + 2 + 13 = 40. One of more than 38 bytes would make the
        // unsigned subtraction wrap.
        bytes head1 = el(id::seek_head, cat({seek_entry(id::info, 40), seek_entry(id::seek_head, second_at)}));
        head1 = cat({head1, el(id::void_element, bytes(40 - head1.size() - 2))});
        return head1;
    };
    bytes head1 = build(0);
    // The sum follows the order of the elements in the file below: 40 bytes of padded SeekHead,
    // then Info, Tracks, Cluster and Cues. Changing that order means changing this sum and
    // cues_at.
    const uint64_t second_at = 40 + info_el.size() + tracks_el.size() + clus.size() + cues_el.size();
    head1 = build(second_at);
    REQUIRE(head1.size() == 40);
    // Cues stand directly before the second SeekHead, so stepping back by their size gives their
    // start.
    const uint64_t cues_at = second_at - cues_el.size();
    const bytes head2 = el(id::seek_head, seek_entry(id::cues, cues_at));
    const bytes file = file_of(segment({head1, info_el, tracks_el, clus, cues_el, head2}));
    Matroska::matroska_index index = scan(file);
    // The index holds absolute file offsets, whereas a SeekPosition counts from the Segment's
    // content, so each expected value adds this base.
    const uint64_t base = index.segment_data_start;
    // The first SeekHead is in the set although no entry names it.
    CHECK(index.positions[id::seek_head] == std::set<uint64_t>{base, base + second_at});
    // Only the second SeekHead names the Cues.
    CHECK(index.positions[id::cues] == std::set<uint64_t>{base + cues_at});
    CHECK(index.positions[id::info] == std::set<uint64_t>{base + 40});
    CHECK(index.seekheads_parsed.size() == 2);

    // A Cluster first: stepped over by its size, the SeekHead behind it still found. Its entry naming Info at
    // the Cluster's place leads to no Info and is dropped.
    const bytes late_head = el(id::seek_head, {seek_entry(id::tracks, clus.size() + 40), seek_entry(id::info, 0)});
    REQUIRE(late_head.size() < 40);
    index = scan(file_of(segment({clus, late_head, el(id::void_element, bytes(40 - late_head.size() - 2)), tracks_el})));
    CHECK(index.positions[id::tracks] == std::set<uint64_t>{index.segment_data_start + clus.size() + 40});
    CHECK(!index.has(id::info));

    // SeekPosition equal to the Segment size, or inside it on another element: the entry leads nowhere and
    // is dropped, the Segment's children are walked, and the file opens.
    const bytes seg_content = cat({el(id::seek_head, seek_entry(id::cluster, 0)), info_el, tracks_el});
    const uint64_t seg_size = seg_content.size() + 0;  // the entry's value below is made to equal it
    // This first version only serves to measure the Segment, since the entry has to hold a size
    // that includes the entry itself.
    bytes wrong = el(id::seek_head, seek_entry(id::cluster, seg_size));
    const bytes seg2 = cat({info_el, tracks_el, wrong});
    wrong = el(id::seek_head, seek_entry(id::cluster, seg2.size()));
    // Guards that circular step: if the real number took more or fewer bytes than the one used for
    // measuring, the Segment would change size and the entry would no longer equal it.
    REQUIRE(cat({info_el, tracks_el, wrong}).size() == seg2.size());
    // The three values are the first byte past the Segment, its last byte, which lies inside the
    // SeekHead itself, and the start of Info, a real element but not the Cluster the entry
    // promises. The casts give the braced list a single type.
    for (uint64_t position : {uint64_t(seg2.size()), uint64_t(seg2.size() - 1), uint64_t(0)}) {
        CAPTURE(position);
        wrong = el(id::seek_head, seek_entry(id::cluster, position));
        const bytes damaged = file_of(segment({info_el, tracks_el, wrong}));
        CHECK(open_result(damaged) == "ok");
        index = scan(damaged);
        CHECK(index.seek_entries_stale);
        CHECK(!index.has(id::cluster));
        // No entry names Tracks, so this position can only come from walking the children.
        CHECK(index.positions[id::tracks] == std::set<uint64_t>{index.segment_data_start + info_el.size()});
    }
}

TEST_CASE("Matroska reader: a SeekHead left stale by a later change, or damaged, gives way to a walk of the Segment") {
    const bytes info_el = info(), tracks_el = pcm_tracks(), clus = cluster(0, {block(1, 0, ramp(0, 4))});
    const bytes tags_el = el(id::tags, el(id::tag, el(id::simple_tag, {el(id::tag_name, str("TITLE")),
                                                                        el(id::tag_string, str("Found"))})));
    // The SeekHead was written for an Info 6 bytes shorter: its Tracks and Tags entries now land inside Info
    // and inside the Cluster. A fixed-size SeekHead keeps the offsets comparable.
    auto head_for = [&](uint64_t tracks_at, uint64_t tags_at, const bytes& more) {
        bytes h = el(id::seek_head, cat({seek_entry(id::info, 60), seek_entry(id::tracks, tracks_at),
                                         seek_entry(id::tags, tags_at), more}));
        return cat({h, el(id::void_element, bytes(60 - h.size() - 2))});
    };
    const bytes longer_info = el(id::info, cat({el(id::timecode_scale, u(1000000)), el(0x3BA9, str("title"))}));
    // These are the true positions. The Cluster lies between Tracks and Tags and is named by no
    // entry.
    const uint64_t tracks_at = 60 + longer_info.size(), tags_at = tracks_at + tracks_el.size() + clus.size();
    struct row {
        const char* what;
        bytes head;
    };
    const row rows[] = {
        {"entries of the right places", head_for(tracks_at, tags_at, {})},
        {"entries 6 bytes short", head_for(tracks_at - 6, tags_at - 6, {})},
        {"an entry without a SeekID", head_for(tracks_at, tags_at, el(id::seek, el(id::seek_position, u(0))))},
    };
    for (const row& r : rows) {
        CAPTURE(r.what);
        // The true positions assume a 60-byte head; another size would shift the elements and make
        // the checks below meaningless.
        REQUIRE(r.head.size() == 60);
        const bytes file = file_of(segment({r.head, longer_info, tracks_el, clus, tags_el}));
        Matroska::matroska_index index = scan(file);
        // The expected positions are the same for each row: good entries and the walk that
        // replaces bad ones must lead to the same index.
        CHECK(index.positions[id::tracks] == std::set<uint64_t>{index.segment_data_start + tracks_at});
        CHECK(index.positions[id::tags] == std::set<uint64_t>{index.segment_data_start + tags_at});
        CHECK(open_result(file, input_open_decode) == "ok");
    }
}

TEST_CASE("Matroska reader: track flags, header stripping, chapters, cues and attachments") {
    compressed_test::services_built();
    track_spec stripped;
    // An unknown codec is enough here, because the file is opened for info only.
    stripped.codec = "A_WHATEVER";
    // Scope 2 applies the encoding to CodecPrivate, and algorithm 3 is header stripping: its
    // settings are the bytes taken off the front. Stored "DEF" with settings "ABC" must therefore
    // read back as "ABCDEF".
    stripped.extra = cat({el(id::codec_private, str("DEF")),
                          el(id::content_encodings,
                             el(id::content_encoding, {el(id::content_encoding_scope, u(2)),
                                                       el(id::content_compression, {el(id::content_comp_algo, u(3)),
                                                                                    el(id::content_comp_settings, str("ABC"))})}))});
    // Times are in nanoseconds. A chapter has no end time unless one is passed among the extra
    // children.
    auto chapter = [](uint64_t uid, uint64_t start, std::initializer_list<bytes> more) {
        return el(id::chapter_atom, cat({el(id::chapter_uid, u(uid)), el(id::chapter_time_start, u(start)), cat(more)}));
    };
    // The hidden edition comes first on purpose: a reader that simply took the first edition would
    // report one chapter with UID 9. The first visible chapter carries two titles to show that the
    // earlier one is kept.
    const bytes chapters = el(id::chapters, {
        el(id::edition_entry, {el(id::edition_flag_hidden, u(1)), chapter(9, 0, {})}),
        el(id::edition_entry, {chapter(1, 0, {el(id::chapter_display, el(id::chap_string, str("First"))),
                                              el(id::chapter_display, el(id::chap_string, str("Second")))}),
                               chapter(2, 500000000, {el(id::chapter_time_end, u(900000000))})}),
    });
    const bytes file = file_of(segment({info(), tracks({stripped}), chapters}));
    Matroska::matroska_file f;
    f.open(compressed_test::memory_file_with(file), "memory://a.mka", input_open_info, abort_never);
    // REQUIRE stops the test here if the count is wrong, so the indexing below stays in range.
    REQUIRE(f.chapters().size() == 2);
    CHECK(f.chapters()[0].title == "First");
    CHECK(f.chapters()[0].uid == 1);
    CHECK(f.chapters()[1].end == 900000000);
    CHECK(f.subsong_count() == 2);
    // The argument is a zero-based index and the result a subsong number. With two chapters 1 and
    // 2 are valid, so 0 and 3 are the nearest values on either side.
    CHECK(f.subsong_id(1) == 2);
    track_info_store ti;
    CHECK_THROWS_AS(f.get_info(0, ti, abort_never), ketrel_io::exception_io_data);
    CHECK_THROWS_AS(f.get_info(3, ti, abort_never), ketrel_io::exception_io_data);
    f.get_info(2, ti, abort_never);
    // The second chapter runs from 500000000 to 900000000 ns, which is 400000000 ns or 0.4 s.
    // Approx allows for floating-point rounding.
    CHECK(ti.get_length() == doctest::Approx(0.4));

    // Header stripping on CodecPrivate, seen by the tracks reader.
    std::vector<Matroska::matroska_track> list;
    // The handler fills the caller's list while the element is read. The data begins directly with
    // Tracks, with no EBML header or Segment around it.
    Matroska::tracks_handler handler(list);
    Matroska::ebml_reader r(compressed_test::memory_file_with(tracks({stripped})), abort_never);
    Matroska::ebml_read_element(r, id::tracks, handler);
    REQUIRE(list.size() == 1);
    CHECK(std::string(list[0].codec_private.begin(), list[0].codec_private.end()) == "ABCDEF");
    CHECK_FALSE(list[0].is_default);

    // A chapter end not after its start; only a hidden edition.
    const bytes bad = el(id::chapters, el(id::edition_entry, chapter(1, 10, {el(id::chapter_time_end, u(10))})));
    CHECK(open_result(file_of(segment({info(), pcm_tracks(), bad}))) == corrupt);
    const bytes hidden = el(id::chapters, el(id::edition_entry, {el(id::edition_flag_hidden, u(1)), chapter(1, 0, {})}));
    Matroska::matroska_file h;
    h.open(compressed_test::memory_file_with(file_of(segment({info(), pcm_tracks(), hidden}))), "memory://a.mka",
           input_open_info, abort_never);
    // With no visible chapter the file still offers one subsong.
    CHECK(h.subsong_count() == 1);

    // Cues: the second CuePoint of one time wins; other tracks add nothing.
    auto point = [](uint64_t time, uint64_t track, uint64_t position) {
        return el(id::cue_point, {el(id::cue_time, u(time)),
                                  el(id::cue_track_positions, {el(id::cue_track, u(track)), el(id::cue_cluster_position, u(position))})});
    };
    std::map<uint64_t, uint64_t> cue_map;
    // The 1 is the track whose cues are wanted.
    Matroska::cues_handler cues(cue_map, 1);
    Matroska::ebml_reader cr(compressed_test::memory_file_with(el(id::cues, {point(5, 1, 100), point(5, 1, 200), point(7, 2, 300)})),
                             abort_never);
    Matroska::ebml_read_element(cr, id::cues, cues);
    // The first point stores 5 with 100, the second replaces that with 200, and the point at time
    // 7 belongs to track 2 and leaves no entry.
    CHECK(cue_map == std::map<uint64_t, uint64_t>{{5, 200}});

    // Attachments: an empty MIME type is refused; FileData is located, not read.
    auto attached = [](const std::string& name, const std::string& type) {
        return el(id::attached_file, {el(id::file_name, str(name)), el(id::file_mime_type, str(type)), el(id::file_data, str("DATA"))});
    };
    std::vector<Matroska::matroska_attachment> files;
    Matroska::attachments_handler ah(files);
    Matroska::ebml_reader ar(compressed_test::memory_file_with(el(id::attachments, attached("cover.jpg", "image/jpeg"))),
                             abort_never);
    Matroska::ebml_read_element(ar, id::attachments, ah);
    REQUIRE(files.size() == 1);
    // The 4 is the length of "DATA".
    CHECK(files[0].data_size == 4);
    std::vector<Matroska::matroska_attachment> none;
    Matroska::attachments_handler empty_type(none);
    Matroska::ebml_reader er(compressed_test::memory_file_with(el(id::attachments, attached("cover.jpg", ""))), abort_never);
    // The reader is built outside the check, so only an error from reading the element can satisfy
    // it.
    CHECK_THROWS_AS(Matroska::ebml_read_element(er, id::attachments, empty_type), ketrel_io::exception_io_data);
}
