/*
 * Builds small ASF files in memory, damages them in chosen ways and checks what
 * asf_runtime_view_plan makes of them; one test instead hands packet bytes straight to
 * asf_packet_payloads_present. The plan takes a parsed header, so asf_header_read runs on the file
 * first. A plan without pieces means the file can be shown as it stands; otherwise its pieces go
 * to pieced_stream::create, and that stream is compared with the undamaged bytes. Files that
 * cannot be mended must throw exception_io_data with a given message. The helpers patch bytes at
 * fixed offsets, so they work only on the layout asf_file produces.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compressed_inputs/wma/asf_header.h"
#include "compressed_inputs/wma/asf_layout.h"
#include "foundation/fs/memory_file.h"
#include "foundation/fs/pieced_stream.h"
#include "foundation/kpl/io_exceptions.h"
#include "tests/compressed_inputs/wma/asf_builder.h"
#include "tests/support/allocation_watch.h"

using namespace asf_test;

namespace {

constexpr uint32_t packet_size = 3200;   // as file_properties states it

// A data packet as encoders write it: error correction data, two payloads with word lengths (or one payload
// filling the packet), then `padding` zero bytes. Payload bytes are never zero, so a zero where one belongs shows.
bytes packet(uint32_t padding, bool several, uint8_t mark) {
    // 0x82 announces two bytes of error correction data. In the fourth byte, bits 3 and 4 give the
    // width of the padding length, here a word, and the lowest bit says several payloads follow.
    // With the padding length at offset 5, the send time and the duration, the fixed part is 13
    // bytes; later tests patch it by offset.
    bytes p = {0x82, 0x00, 0x00, static_cast<uint8_t>(several ? 0x11 : 0x10), 0x5D};
    put16(p, padding);
    put32(p, 0);   // send time
    put16(p, 46);  // duration
    // Appends 15 bytes: stream number, object number, a dword offset of 0, then the count 8 and
    // that many bytes of replicated data. The payload's length word is left to the caller, because
    // a single payload has none.
    auto payload_head = [&](uint8_t object) {
        p.push_back(0x01);
        p.push_back(object);
        put32(p, 0);
        p.push_back(8);
        p.insert(p.end(), 8, 0x33);
    };
    if (several) {
        // Payload flags, at offset 13: the low six bits count two payloads, the top two bits
        // choose word lengths.
        p.push_back(0x82);
        for (uint8_t object = 1; object <= 2; ++object) {
            payload_head(object);
            // The first payload takes half of what is left once the second's 15-byte head and
            // length word (17) are set aside; the second takes the rest, so an odd byte is not
            // lost. With 2400 of padding: (800 - 29 - 2 - 17) / 2 = 376, then 800 - 422 - 2 = 376.
            const size_t length = (packet_size - padding - p.size() - 2 - (object == 1 ? 17 : 0)) / (3 - object);
            put16(p, static_cast<uint32_t>(length));
            p.insert(p.end(), length, mark);
        }
    } else {
        payload_head(1);
        // A lone payload has no length field: it runs up to the padding, so its size follows from
        // the packet size and the padding length.
        p.insert(p.end(), packet_size - padding - p.size(), mark);
    }
    REQUIRE(p.size() == packet_size - padding);
    p.insert(p.end(), padding, 0);
    return p;
}

// The Data Object's own fields take 50 bytes: GUID and size (24), file id (16), packet count (8)
// and two single bytes. The first packet therefore starts at header_size + 50, and the object's
// size field lies at header_size + 16, which the tests rely on.
bytes data_object(const std::vector<bytes>& packets) {
    bytes b(16, 0x11);   // file id
    put64(b, packets.size());
    b.push_back(1);
    b.push_back(1);
    for (const bytes& p : packets) append(b, p);
    return object(data_guid, b);
}

// A file of the header and a Data Object of `packets`.
bytes asf_file(const std::vector<bytes>& packets) {
    const bytes data = data_object(packets);
    // The header states the size of the whole file, its own length included. A first header with a
    // size of 0 gives that length, which stays the same because the size field has a fixed width.
    const bytes probe = header({file_properties(20000000, 0, 0), audio_stream(1, 0x161, 2, 44100, 8000, 16)});
    bytes b = header({file_properties(20000000, 0, probe.size() + data.size()), audio_stream(1, 0x161, 2, 44100, 8000, 16)});
    append(b, data);
    return b;
}

// Reads the Header Object's little-endian size at offset 16, just after its GUID. In an unmoved
// file this is also where the Data Object starts; after data_moved_inside it is the size of the
// whole file, so callers take it from the file before the move.
uint64_t header_size(const bytes& f) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | f[16 + i];
    return v;
}

void set64(bytes& f, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The Data Object (with whatever follows it) moved to the end of the header's children.
bytes data_moved_inside(const bytes& f) {
    bytes b = f;
    // No bytes are moved: stretching the header's size to the end of the file makes the Data
    // Object one of its children.
    set64(b, 16, b.size());
    // The child count is a dword at offset 24. Only its low byte is raised, which is enough while
    // there are fewer than 255 children.
    const uint32_t count = b[24] + 1u;
    b[24] = static_cast<uint8_t>(count);
    return b;
}

// The File Properties' minimum and maximum data packet sizes changed.
bytes with_packet_sizes(bytes f, uint32_t smallest, uint32_t largest) {
    // The Header Object's fixed part is 30 bytes, so this holds only while file_properties is the
    // first child passed to header(). Offsets 92 and 96 count from the start of that child, its
    // GUID and size included.
    const size_t properties = 30;   // the header's first child
    for (int i = 0; i < 4; ++i) {
        f[properties + 92 + i] = static_cast<uint8_t>(smallest >> (8 * i));
        f[properties + 96 + i] = static_cast<uint8_t>(largest >> (8 * i));
    }
    return f;
}

file_stream_ref memory_with(const bytes& b) {
    file_stream_ref f = memory_file::create();
    f->write(b.data(), b.size(), abort_never);
    // Writing leaves the position at the end, so it is put back for the reader.
    f->seek(0, abort_never);
    return f;
}

// Everything a view shows, read in pieces of `step` bytes.
bytes read_all(file_stream& f, size_t step) {
    bytes out;
    f.seek(0, abort_never);
    std::vector<uint8_t> buffer(step);
    for (;;) {
        // A read may return less than asked; only 0 is taken as the end.
        const size_t got = f.read(buffer.data(), step, abort_never);
        if (got == 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return out;
}

}  // namespace

TEST_CASE("ASF layout: what the runtime is shown of cut packets and a Data Object inside the header") {
    // Of the packet's 3200 bytes, 800 are fields and payloads and 2400 are padding. Each file has
    // its own mark byte, and the two packets of `two` differ as well, so bytes shown from the
    // wrong packet fail the comparison.
    const bytes one = asf_file({packet(2400, true, 0xA1)});
    const bytes single = asf_file({packet(2400, false, 0xA2)});
    const bytes two = asf_file({packet(0, true, 0xA3), packet(1800, true, 0xA4)});
    const size_t one_payloads_end = one.size() - 2400;
    bytes indexed = one;
    append(indexed, object(unknown_guid, bytes(16, 0x55)));   // an object after the Data Object, as an index is

    // as_is: the plan has no pieces. whole: the pieces must give back `original` byte for byte,
    // stated sizes included. refused: planning throws because no packet has all its payloads.
    enum outcome { as_is, whole, refused };
    struct layout_case {
        const char* name;
        bytes original;
        std::function<bytes(const bytes&)> change;
        outcome expected;
        uint32_t stated_packet_size = packet_size;   // the File Properties' after the change
    };
    // The inner lambda holds the size by value, since it is called long after cut_at has returned.
    auto cut_at = [](size_t size) { return [size](const bytes& f) { return bytes(f.begin(), f.begin() + size); }; };
    auto cut_from_end = [](size_t n) { return [n](const bytes& f) { return bytes(f.begin(), f.end() - n); }; };
    const layout_case cases[] = {
        {"a whole file", one, [](const bytes& f) { return f; }, as_is},
        {"two whole packets", two, [](const bytes& f) { return f; }, as_is},
        {"padding cut, the Data Object's size as stated", one, cut_from_end(1000), whole},
        {"padding cut, the Data Object's size cut to match", one,
         [](const bytes& f) {
             // The object's size shrinks with the file, from 3250 to 2250, so the cut no longer
             // shows as a Data Object running past the end of the file.
             bytes b(f.begin(), f.end() - 1000);
             set64(b, header_size(f) + 16, b.size() - header_size(f));
             return b;
         },
         whole},
        {"all the padding cut", one, cut_from_end(2400), whole},
        {"one payload filling the packet, padding cut", single, cut_from_end(2399), whole},
        {"the last of two packets cut in its padding", two, cut_from_end(5), whole},
        {"an object after the Data Object", indexed, [](const bytes& f) { return f; }, as_is},
        {"padding cut before an object after the Data Object, the Data Object's size cut to match", indexed,
         [&](const bytes& f) {
             // `indexed` is `one` with an object appended, so the size of `one` is where that
             // object starts. Cutting 900 bytes before it makes the padding missing from the
             // middle of the file, and the view has to put zeros in between.
             const size_t data_end = one.size();
             bytes b(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(data_end - 900));
             b.insert(b.end(), f.begin() + static_cast<std::ptrdiff_t>(data_end), f.end());
             set64(b, header_size(f) + 16, data_end - 900 - header_size(f));
             return b;
         },
         whole},
        {"the only packet cut one byte into its payloads", one, cut_at(one_payloads_end - 1), refused},
        {"the only packet cut inside its header", one, cut_at(static_cast<size_t>(header_size(one)) + 50 + 9),
         refused},
        {"no packet at all", one, cut_at(static_cast<size_t>(header_size(one)) + 50), refused},
        {"the last of two packets cut in its payloads (the first plays)", two, cut_from_end(2000), as_is},
        {"the Data Object inside the header", one, data_moved_inside, whole},
        {"the Data Object inside the header, two packets", two, data_moved_inside, whole},
        {"the Data Object inside the header, padding cut", one,
         [](const bytes& f) {
             bytes b(f.begin(), f.end() - 700);
             set64(b, header_size(f) + 16, b.size() - header_size(f));
             return data_moved_inside(b);
         },
         whole},
        // A File Properties packet size larger than the packets, the Data Object holding less than one such
        // packet: the runtime is shown the size its packets are whole at (its size over its packet count).
        {"packets half the File Properties' size, one", one, [](const bytes& f) { return with_packet_sizes(f, 6400, 6400); },
         whole, 6400},
        {"packets a quarter of the File Properties' largest size, two", two,
         [](const bytes& f) { return with_packet_sizes(f, 3200, 12800); }, whole, 12800},
        {"packets half the File Properties' size, the only one cut in its payloads", one,
         [&](const bytes& f) {
             // Leaves 799 of the packet's 800 payload-side bytes. The size over the packet count
             // is then 799 rather than 3200, and no whole packet can be found at either size.
             bytes b = with_packet_sizes(cut_at(one_payloads_end - 1)(f), 6400, 6400);
             set64(b, header_size(f) + 16, b.size() - header_size(f));
             return b;
         },
         refused, 6400},
        {"the Data Object inside the header, its only packet cut in its payloads", one,
         [&](const bytes& f) {
             bytes b(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(one_payloads_end - 3));
             set64(b, header_size(f) + 16, b.size() - header_size(f));
             return data_moved_inside(b);
         },
         refused},
    };
    for (const layout_case& c : cases) {
        CAPTURE(std::string(c.name));
        const bytes changed = c.change(c.original);
        file_stream_ref file = memory_with(changed);
        asf_header h;
        asf_header_read(*file, h, abort_never);
        // Confirms that the change reached the intended fields before the plan is judged. The row
        // stating 3200 and 12800 expects 12800, so packet_size is the maximum, not the minimum.
        REQUIRE(h.packet_size == c.stated_packet_size);
        if (c.expected == refused) {
            try {
                asf_runtime_view_plan(*file, h, abort_never);
                // FAIL throws an exception of doctest's own, which the catch below does not take,
                // so a missing refusal is still reported.
                FAIL("accepted");
            } catch (const ketrel_io::exception_io_data& e) {
                CHECK(std::string(e.what()).find("no complete data packet") != std::string::npos);
            }
            continue;
        }
        const asf_runtime_view view = asf_runtime_view_plan(*file, h, abort_never);
        if (c.expected == as_is) {
            CHECK(view.pieces.empty());
            continue;
        }
        REQUIRE_FALSE(view.pieces.empty());
        file_stream_ref shown = pieced_stream::create(*file, view.pieces);
        CHECK(shown->get_size(abort_never) == c.original.size());
        // Steps of 7 bytes make reads begin, end and straddle at many places around the pieces'
        // edges, while the large step asks for several pieces in one call.
        for (size_t step : {size_t(1) << 16, size_t(7)}) CHECK(read_all(*shown, step) == c.original);
        // Reads from any position, across the pieces' edges; the file itself is not changed.
        for (uint64_t at : {uint64_t(0), header_size(c.original) - 3, header_size(c.original) + 48,
                            uint64_t(c.original.size() - 1200), uint64_t(c.original.size() - 1)}) {
            shown->seek(at, abort_never);
            uint8_t b[64];
            const size_t got = shown->read(b, sizeof b, abort_never);
            // Near the end a read is short: from the last byte, 1 of the 64 bytes asked for.
            REQUIRE(got == std::min<size_t>(sizeof b, c.original.size() - at));
            CHECK(std::memcmp(b, c.original.data() + at, got) == 0);
        }
        CHECK_THROWS_AS(shown->seek(c.original.size() + 1, abort_never), ketrel_io::exception_io_seek_out_of_range);
        CHECK_THROWS_AS(shown->write("x", 1, abort_never), ketrel_io::exception_io_denied);
        CHECK(read_all(*file, 4096) == changed);
    }
}

TEST_CASE("ASF layout: a packet's payloads are present only when its fields say so") {
    // Payloads end at 3200 - 1000 = 2200. Each row overwrites one byte of this packet; the rows
    // expecting false for a bad field still have all 2200 bytes present, so only the field can be
    // the cause.
    const bytes p = packet(1000, true, 0xB1);
    const size_t payloads_end = packet_size - 1000;
    struct field_case {
        const char* name;
        // Offset 6 is the high byte of the padding length: 1000 (0x03E8) becomes 0xFFE8, or 65512,
        // more than the whole packet. Offset 13 is the payload flags: 0x80 keeps word lengths but
        // counts no payloads, 0x02 counts two but gives their lengths no width.
        size_t at;
        uint8_t value;
        size_t present;
        bool expected;
    };
    const field_case cases[] = {
        {"as written, cut at the padding", 0, 0x82, payloads_end, true},
        {"as written, one byte short", 0, 0x82, payloads_end - 1, false},
        {"padding longer than the packet", 6, 0xFF, payloads_end, false},
        {"an error correction length type of its own", 0, 0xA2, payloads_end, false},
        {"no payloads", 13, 0x80, payloads_end, false},
        {"a payload length field of no width", 13, 0x02, payloads_end, false},
    };
    for (const field_case& c : cases) {
        CAPTURE(std::string(c.name));
        bytes q = p;
        q[c.at] = c.value;
        CHECK(asf_packet_payloads_present(q.data(), c.present, packet_size) == c.expected);
    }
    // A first payload claiming bytes past the payloads' end.
    bytes long_payload = p;
    // The first payload's length word follows the 14 bytes up to and including the payload flags
    // and the 15-byte payload head.
    const size_t first_length_at = 14 + 15;
    // Raising the high byte adds 256, so the length goes from 1076 to 1332. The second payload is
    // then looked for 256 bytes late, among the 0xB1 filler, where a length word reads 0xB1B1
    // (45489), far past 2200.
    long_payload[first_length_at + 1] = static_cast<uint8_t>(long_payload[first_length_at + 1] + 1);
    CHECK_FALSE(asf_packet_payloads_present(long_payload.data(), payloads_end, packet_size));
}

TEST_CASE("ASF layout: a data packet stated larger than ASF packets are is refused before its data is read") {
    auto with_packet_size = [](const bytes& f, uint32_t size) { return with_packet_sizes(f, size, size); };
    const bytes two = asf_file({packet(0, true, 0xC1), packet(1800, true, 0xC2)});
    const size_t data_at = static_cast<size_t>(header_size(two)) + 50;
    // The only packet claiming a dword of padding that fills a packet of `size` bytes: its payloads all there.
    auto padded_to = [&](uint32_t size) {
        const bytes p = packet(2400, true, 0xC3);
        bytes q = {0x82, 0x00, 0x00, 0x19, 0x5D};   // padding length a dword
        // Everything after the word padding length at offset 5, that is from the send time to the
        // last payload: 800 - 7 = 793 bytes.
        const size_t payloads = packet_size - 2400 - 7;
        // The packet in the file is 5 + 4 + 793 = 802 bytes, and the padding it claims is the rest
        // of `size`: 65536 - 802 = 64734 for 64 KiB. None of that padding is written.
        put32(q, size - static_cast<uint32_t>(q.size() + 4 + payloads));
        q.insert(q.end(), p.begin() + 7, p.begin() + 7 + static_cast<std::ptrdiff_t>(payloads));
        bytes f = asf_file({q});
        return with_packet_size(f, size);
    };
    struct size_case {
        const char* name;
        bytes file;
        uint64_t zeros_after;   // zeros the Data Object goes on with (a large file, without the memory)
        bool refused;
    };
    // The second row shows that the limit applies to the stated size first: its 6400 bytes over
    // two packets would give 3200, yet it is refused. The last two rows sit on either side of the
    // limit.
    const size_case cases[] = {
        {"a packet size of 0xFFFFFFF0 over 700 MB of data", with_packet_size(two, 0xFFFFFFF0u), 700u << 20, true},
        {"a packet size of 0xFFFFFFF0 over two packets", with_packet_size(two, 0xFFFFFFF0u), 0, true},
        {"one packet with about 4 GiB of padding", padded_to(0xFFFFFFF0u), 0, true},
        {"one packet padded to one byte more than 64 KiB", padded_to(64 * 1024 + 1), 0, true},
        {"one packet padded to 64 KiB", padded_to(64 * 1024), 0, false},
    };
    for (const size_case& c : cases) {
        CAPTURE(std::string(c.name));
        bytes changed = c.file;
        const size_t data_size_at = static_cast<size_t>(header_size(changed)) + 16;
        // The Data Object must state the zeros too, or they would count as bytes after it.
        set64(changed, data_size_at, changed.size() - header_size(changed) + c.zeros_after);
        file_stream_ref memory = memory_with(changed);
        std::vector<stream_piece> pieces;
        pieces.push_back(stream_piece::range(0, c.file.size()));
        if (c.zeros_after) pieces.push_back(stream_piece::zeros(c.zeros_after));
        file_stream_ref file = pieced_stream::create(*memory, std::move(pieces));
        asf_header h;
        asf_header_read(*file, h, abort_never);
        // Started after the test's own files are built, so that it covers the planning and the
        // reading of the view, not the setup.
        allocation_watch watch(1 << 20);
        if (c.refused) {
            try {
                asf_runtime_view_plan(*file, h, abort_never);
                FAIL("accepted");
            } catch (const ketrel_io::exception_io_data& e) {
                CHECK(std::string(e.what()) == "Corrupted ASF file (data packet size)");
            }
            // Nothing after the header was read.
            CHECK(file->get_position(abort_never) <= header_size(c.file));
        } else {
            // The packet cut where its payloads end, the rest of its padding shown as zeros.
            const asf_runtime_view view = asf_runtime_view_plan(*file, h, abort_never);
            CHECK(view.padding_restored);
            file_stream_ref shown = pieced_stream::create(*file, view.pieces);
            // The 802 bytes present grow to the full stated packet. data_at comes from `two`, but
            // the header has the same length in each file asf_file builds.
            CHECK(shown->get_size(abort_never) == data_at + 64 * 1024);
        }
        CHECK_FALSE(watch.refused());
    }
}

TEST_CASE("ASF layout: minimum and maximum packet sizes that differ, or are 0") {
    // The packets are of the maximum's size, which the runtime is shown as the minimum too; everything else is
    // shown as it is, or as a cut last packet is shown.
    const bytes two = asf_file({packet(0, true, 0xD1), packet(1800, true, 0xD2)});
    // Falls within the last packet's 1800 bytes of padding, so its payloads stay complete.
    const bytes cut(two.begin(), two.end() - 1000);
    struct sizes_case {
        const char* name;
        bytes file;
        uint32_t smallest, largest;
        bool shown_whole;   // false: refused
    };
    // The maximum alone decides: a usable minimum of 3200 does not save a file whose maximum is 0.
    const sizes_case cases[] = {
        {"a minimum of 0", two, 0, packet_size, true},
        {"a minimum of 100", two, 100, packet_size, true},
        {"a minimum above the maximum", two, 2 * packet_size, packet_size, true},
        {"a minimum of 0, the last packet's padding cut", cut, 0, packet_size, true},
        {"a maximum of 0", two, packet_size, 0, false},
        {"both 0", two, 0, 0, false},
    };
    for (const sizes_case& c : cases) {
        CAPTURE(std::string(c.name));
        file_stream_ref file = memory_with(with_packet_sizes(c.file, c.smallest, c.largest));
        asf_header h;
        asf_header_read(*file, h, abort_never);
        if (!c.shown_whole) {
            try {
                asf_runtime_view_plan(*file, h, abort_never);
                FAIL("accepted");
            } catch (const ketrel_io::exception_io_data& e) {
                CHECK(std::string(e.what()) == "Corrupted ASF file (data packet size 0)");
            }
            continue;
        }
        const asf_runtime_view view = asf_runtime_view_plan(*file, h, abort_never);
        // Even the uncut files need pieces here, since the minimum they state has to be replaced.
        REQUIRE_FALSE(view.pieces.empty());
        file_stream_ref shown = pieced_stream::create(*file, view.pieces);
        // `two` states 3200 for both sizes, so equality proves that the minimum was corrected and,
        // in the cut row, that the padding came back.
        CHECK(read_all(*shown, 1000) == two);
    }
}
