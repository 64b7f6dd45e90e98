#include "compressed_inputs/wma/asf_layout.h"

#include <cstring>

#include "foundation/fs/file_stats.h"
#include "foundation/kpl/io_exceptions.h"

namespace {

// The Data Object's GUID in its on-disk byte order.
const uint8_t g_data_object[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// GUID, size, file id, total data packets, reserved.
constexpr uint64_t data_object_header = 50;

uint32_t layout_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t layout_le64(const uint8_t* p) { return uint64_t(layout_le32(p)) | uint64_t(layout_le32(p + 4)) << 32; }
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

[[noreturn]] void no_packet() { throw ketrel_io::exception_io_data("Corrupted ASF file (no complete data packet)"); }

// Reads the variable-width fields of a packet's header, never past `end`.
struct field_reader {
    const uint8_t* data;
    size_t end;
    size_t at = 0;
    bool ok = true;

    // A field of the width coded 0 (absent), 1 (byte), 2 (word) or 3 (dword).
    uint32_t field(unsigned type) {
        static const size_t widths[4] = {0, 1, 2, 4};
        const size_t width = widths[type & 3];
        if (!ok || end - at < width) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (size_t i = 0; i < width; ++i) v |= uint32_t(data[at + i]) << (8 * i);
        at += width;
        return v;
    }
    void skip(size_t n) {
        if (!ok || end - at < n) {
            ok = false;
            return;
        }
        at += n;
    }
};

// The one Data Object among the header's children: its offset and size in the header, or false.
bool data_in_header(const asf_header& header, uint64_t& offset, uint64_t& size) {
    const std::vector<uint8_t>& h = header.bytes;
    // The children were checked when the header was parsed; the walk stays in bounds all the same.
    size_t at = 30;
    while (h.size() - at >= 24) {
        const uint64_t child = layout_le64(h.data() + at + 16);
        if (child < 24 || child > h.size() - at) return false;
        if (std::memcmp(h.data() + at, g_data_object, 16) == 0) {
            offset = at;
            size = child;
            return true;
        }
        at += static_cast<size_t>(child);
    }
    return false;
}

}  // namespace

bool asf_packet_payloads_present(const uint8_t* packet, size_t present, uint32_t packet_size) {
    if (present > packet_size) present = packet_size;
    field_reader r{packet, present};
    if (present < 1) return false;
    const uint8_t first = packet[0];
    if (first & 0x80) {
        // Error correction data: only the form with its length in the low bits is defined.
        if (first & 0x60) return false;
        r.skip(1 + (first & 0x0F));
    }
    const uint32_t length_flags = r.field(1);
    const uint32_t property_flags = r.field(1);
    uint32_t packet_length = r.field(length_flags >> 5);
    r.field(length_flags >> 1);   // sequence
    const uint32_t padding = r.field(length_flags >> 3);
    r.skip(6);   // send time, duration
    if (!r.ok) return false;
    if ((length_flags >> 5 & 3) == 0) packet_length = packet_size;
    // A stated length short of the packet size leaves the rest as padding.
    if (packet_length > packet_size || packet_length < r.at || padding > packet_length - r.at) return false;
    const size_t payloads_end = packet_length - padding;
    if (payloads_end > present) return false;
    r.end = payloads_end;
    const unsigned object_type = property_flags >> 4 & 3, offset_type = property_flags >> 2 & 3,
                   replicated_type = property_flags & 3;
    auto payload_header = [&] {
        r.skip(1);   // stream number
        r.field(object_type);
        r.field(offset_type);
        r.skip(r.field(replicated_type));
    };
    if (length_flags & 1) {
        const uint32_t payload_flags = r.field(1);
        const uint32_t count = payload_flags & 0x3F;
        const unsigned length_type = payload_flags >> 6;
        if (count == 0 || length_type == 0) return false;
        for (uint32_t i = 0; i < count && r.ok; ++i) {
            payload_header();
            r.skip(r.field(length_type));
        }
    } else {
        payload_header();
    }
    return r.ok;
}

asf_runtime_view asf_runtime_view_plan(file_stream& file, const asf_header& header, const abort_signal& abort) {
    asf_runtime_view view;
    uint64_t packet = header.packet_size;
    const uint64_t file_size = file.get_size(abort);
    const uint64_t header_size = header.bytes.size();
    // No packet size, or a larger packet than any writer makes, is damage whatever the data region holds: the
    // last packet is read whole below, its missing padding shown, and the runtime buffers a packet at a time.
    if (packet == 0) throw ketrel_io::exception_io_data("Corrupted ASF file (data packet size 0)");
    if (packet > asf_packet_max_size) throw ketrel_io::exception_io_data("Corrupted ASF file (data packet size)");
    // The header as the runtime is shown it: a minimum packet size other than the maximum is shown as the
    // maximum (the runtime refuses such a header; the packets are of the maximum's size).
    std::vector<uint8_t> head = header.bytes;
    if (header.packet_sizes_differ) {
        std::memcpy(head.data() + header.packet_sizes_at, head.data() + header.packet_sizes_at + 4, 4);
    }
    bool packet_resized = false;
    const auto as_it_is = [&] {
        if (header.packet_sizes_differ || packet_resized) {
            view.pieces.push_back(stream_piece::held(std::move(head)));
            if (file_size > header_size) view.pieces.push_back(stream_piece::range(header_size, file_size - header_size));
        }
        return view;
    };
    if (file_size == file_size_unknown || file_size < header_size) return view;

    // Where the Data Object is: after the header, as the format places it, or (failing that) inside it.
    uint64_t inner_offset = 0, inner_size = 0;
    const bool held_inside = data_in_header(header, inner_offset, inner_size);
    // The usual file, whole packets up to its end, is shown as it is without reading more of it.
    if (!held_inside && file_size - header_size >= data_object_header + packet &&
        (file_size - header_size - data_object_header) % packet == 0) {
        return as_it_is();
    }
    uint8_t data_head[data_object_header];
    bool after_header = false;
    if (file_size - header_size >= data_object_header) {
        file.seek(header_size, abort);
        file.read_exact(data_head, sizeof data_head, abort);
        after_header = std::memcmp(data_head, g_data_object, 16) == 0;
    }
    const bool inside = !after_header && held_inside;
    uint64_t packets_at = 0, region = 0, follows_at = header_size;
    bool size_stated = false;   // the region is the one the Data Object's size gives
    if (inside) {
        if (inner_size < data_object_header) no_packet();
        std::memcpy(data_head, header.bytes.data() + inner_offset, sizeof data_head);
        packets_at = inner_offset + data_object_header;
        region = inner_size - data_object_header;
    } else {
        // As before: a header followed by less than a Data Object's header and one packet has no packet to play.
        if (file_size - header_size < data_object_header) no_packet();
        packets_at = header_size + data_object_header;
        const uint64_t available = file_size - packets_at;
        const uint64_t stated = layout_le64(data_head + 16);
        if (after_header && stated > data_object_header && stated - data_object_header <= available) {
            region = stated - data_object_header;
            follows_at = header_size + stated;
            size_stated = true;
        } else {
            region = available;
            follows_at = file_size;
        }
    }

    uint64_t whole = 0, rest = 0;
    bool restore = false;
    const auto count_packets = [&] {
        whole = region / packet;
        rest = region % packet;
        restore = false;
        if (rest != 0 && (inside || after_header)) {
            std::vector<uint8_t> last(static_cast<size_t>(rest));
            const uint64_t last_at = packets_at + whole * packet;
            if (inside) {
                std::memcpy(last.data(), header.bytes.data() + last_at, last.size());
            } else {
                file.seek(last_at, abort);
                file.read_exact(last.data(), last.size(), abort);
            }
            restore = asf_packet_payloads_present(last.data(), last.size(), static_cast<uint32_t>(packet));
        }
    };
    count_packets();
    // A File Properties packet size larger than the packets leaves the Data Object's stated size holding less
    // than one packet. Before the file is refused, the packets are weighed at the size the Data Object gives
    // them (its size over its packet count): where the first is whole at that size, that is their size, and
    // the header is shown with it (other readers, taking the packets as they come, play them).
    if (whole == 0 && !restore && size_stated) {
        const uint64_t count = layout_le64(data_head + 40);
        if (count > 0 && region % count == 0 && region / count < packet) {
            const uint64_t smaller = region / count;
            std::vector<uint8_t> first(static_cast<size_t>(smaller));
            file.seek(packets_at, abort);
            file.read_exact(first.data(), first.size(), abort);
            if (asf_packet_payloads_present(first.data(), first.size(), static_cast<uint32_t>(smaller))) {
                packet = smaller;
                packet_resized = true;
                for (size_t at : {header.packet_sizes_at, header.packet_sizes_at + 4}) {
                    for (int i = 0; i < 4; ++i) head[at + i] = static_cast<uint8_t>(packet >> (8 * i));
                }
                count_packets();
            }
        }
    }
    if (whole == 0 && !restore) no_packet();
    if (!inside && !restore) return as_it_is();

    // The view: the header (without the Data Object when it held it), the Data Object's header counting every
    // packet shown, the packets, the missing padding, and what followed.
    const uint64_t shown = whole + (restore ? 1 : 0);
    if (inside) {
        head.erase(head.begin() + static_cast<std::ptrdiff_t>(inner_offset),
                   head.begin() + static_cast<std::ptrdiff_t>(inner_offset + inner_size));
        put64(head.data() + 16, head.size());
        const uint32_t count = layout_le32(head.data() + 24);
        const uint32_t less = count ? count - 1 : 0;
        for (int i = 0; i < 4; ++i) head[24 + i] = static_cast<uint8_t>(less >> (8 * i));
    }
    view.pieces.push_back(stream_piece::held(std::move(head)));
    put64(data_head + 16, data_object_header + shown * packet);
    view.pieces.push_back(stream_piece::held(std::vector<uint8_t>(data_head, data_head + sizeof data_head)));
    const uint64_t kept = whole * packet + (restore ? rest : 0);
    if (inside) {
        const auto from = header.bytes.begin() + static_cast<std::ptrdiff_t>(packets_at);
        view.pieces.push_back(stream_piece::held(std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(kept))));
    } else {
        view.pieces.push_back(stream_piece::range(packets_at, kept));
    }
    if (restore) {
        view.pieces.push_back(stream_piece::zeros(packet - rest));
    }
    if (file_size > follows_at) view.pieces.push_back(stream_piece::range(follows_at, file_size - follows_at));
    view.data_in_header = inside;
    view.padding_restored = restore;
    return view;
}
