#include "compressed_inputs/wma/asf_layout.h"

#include <algorithm>
#include <cstring>

#include "foundation/fs/file_stats.h"
#include "foundation/kpl/io_exceptions.h"

namespace {

// The Data Object's GUID in its on-disk byte order.
const uint8_t g_data_object[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// GUID, size, file id, total data packets, reserved.
constexpr uint64_t data_object_header = 50;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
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
        const uint64_t child = le64(h.data() + at + 16);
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

class asf_view final : public service_counted<file_stream> {
public:
    asf_view(file_stream_ref file, std::vector<asf_view_piece> pieces)
        : m_file(std::move(file)), m_pieces(std::move(pieces)) {
        for (const asf_view_piece& p : m_pieces) m_size += p.size;
    }

    size_t read(void* buffer, size_t n, const abort_signal& abort) override {
        abort.check();
        uint8_t* out = static_cast<uint8_t*>(buffer);
        size_t done = 0;
        uint64_t start = 0;
        for (const asf_view_piece& p : m_pieces) {
            if (done == n) break;
            const uint64_t end = start + p.size;
            if (m_position >= start && m_position < end) {
                const uint64_t inside = m_position - start;
                const size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, p.size - inside));
                size_t got = take;
                if (p.kind == asf_view_piece::held) {
                    std::memcpy(out + done, p.bytes.data() + inside, take);
                } else if (p.kind == asf_view_piece::zeros) {
                    std::memset(out + done, 0, take);
                } else {
                    m_file->seek(p.file_offset + inside, abort);
                    got = m_file->read(out + done, take, abort);
                }
                done += got;
                m_position += got;
                if (got < take) break;   // the file ended early: a short read, as the file gives
            }
            start = end;
        }
        return done;
    }
    void write(const void*, size_t, const abort_signal&) override { throw ketrel_io::exception_io_denied(); }
    uint64_t get_size(const abort_signal& abort) override {
        abort.check();
        return m_size;
    }
    uint64_t get_position(const abort_signal& abort) override {
        abort.check();
        return m_position;
    }
    void resize(uint64_t, const abort_signal&) override { throw ketrel_io::exception_io_denied(); }
    void seek(uint64_t position, const abort_signal& abort) override {
        abort.check();
        if (position > m_size) throw ketrel_io::exception_io_seek_out_of_range();
        m_position = position;
    }
    bool can_seek() override { return true; }
    bool get_content_type(kpl::utf8_string&) override { return false; }
    bool is_in_memory() override { return false; }
    void on_idle(const abort_signal&) override {}
    uint64_t get_timestamp(const abort_signal& abort) override { return m_file->get_timestamp(abort); }
    bool is_remote() override { return m_file->is_remote(); }

private:
    ~asf_view() override = default;

    file_stream_ref m_file;
    std::vector<asf_view_piece> m_pieces;
    uint64_t m_size = 0;
    uint64_t m_position = 0;
};

asf_view_piece held_piece(std::vector<uint8_t> bytes) {
    asf_view_piece p;
    p.kind = asf_view_piece::held;
    p.size = bytes.size();
    p.bytes = std::move(bytes);
    return p;
}

asf_view_piece file_piece(uint64_t offset, uint64_t size) {
    asf_view_piece p;
    p.kind = asf_view_piece::file_range;
    p.file_offset = offset;
    p.size = size;
    return p;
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
    const uint64_t packet = header.packet_size;
    const uint64_t file_size = file.get_size(abort);
    const uint64_t header_size = header.bytes.size();
    if (packet == 0 || file_size == file_size_unknown || file_size < header_size) return view;

    // Where the Data Object is: after the header, as the format places it, or (failing that) inside it.
    uint64_t inner_offset = 0, inner_size = 0;
    const bool held_inside = data_in_header(header, inner_offset, inner_size);
    // The usual file, whole packets up to its end, is shown as it is without reading more of it.
    if (!held_inside && file_size - header_size >= data_object_header + packet &&
        (file_size - header_size - data_object_header) % packet == 0) {
        return view;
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
        const uint64_t stated = le64(data_head + 16);
        if (after_header && stated > data_object_header && stated - data_object_header <= available) {
            region = stated - data_object_header;
            follows_at = header_size + stated;
        } else {
            region = available;
            follows_at = file_size;
        }
    }

    const uint64_t whole = region / packet, rest = region % packet;
    bool restore = false;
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
    if (whole == 0 && !restore) no_packet();
    if (!inside && !restore) return view;

    // The view: the header (without the Data Object when it held it), the Data Object's header counting every
    // packet shown, the packets, the missing padding, and what followed.
    const uint64_t shown = whole + (restore ? 1 : 0);
    std::vector<uint8_t> head = header.bytes;
    if (inside) {
        head.erase(head.begin() + static_cast<std::ptrdiff_t>(inner_offset),
                   head.begin() + static_cast<std::ptrdiff_t>(inner_offset + inner_size));
        put64(head.data() + 16, head.size());
        const uint32_t count = le32(head.data() + 24);
        const uint32_t less = count ? count - 1 : 0;
        for (int i = 0; i < 4; ++i) head[24 + i] = static_cast<uint8_t>(less >> (8 * i));
    }
    view.pieces.push_back(held_piece(std::move(head)));
    put64(data_head + 16, data_object_header + shown * packet);
    view.pieces.push_back(held_piece(std::vector<uint8_t>(data_head, data_head + sizeof data_head)));
    const uint64_t kept = whole * packet + (restore ? rest : 0);
    if (inside) {
        const auto from = header.bytes.begin() + static_cast<std::ptrdiff_t>(packets_at);
        view.pieces.push_back(held_piece(std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(kept))));
    } else {
        view.pieces.push_back(file_piece(packets_at, kept));
    }
    if (restore) {
        asf_view_piece zeros;
        zeros.kind = asf_view_piece::zeros;
        zeros.size = packet - rest;
        view.pieces.push_back(std::move(zeros));
    }
    if (file_size > follows_at) view.pieces.push_back(file_piece(follows_at, file_size - follows_at));
    view.data_in_header = inside;
    view.padding_restored = restore;
    return view;
}

file_stream_ref asf_view_open(file_stream_ref file, std::vector<asf_view_piece> pieces) {
    return file_stream_ref::adopt(new asf_view(std::move(file), std::move(pieces)));
}
