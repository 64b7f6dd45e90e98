// FLAC in Ogg: the packet decoder over the native FLAC input's decoding core, and the stream handler that
// rewrites the VORBIS_COMMENT header packet.
//
// The first packet is the mapping header: 0x7F "FLAC", major and minor version, a 16-bit header count,
// then "fLaC" and the STREAMINFO block. Each further header packet is one metadata block; the block with
// the last-block bit ends the headers. Every audio packet is one FLAC frame. The core reads "fLaC" and the
// metadata blocks as one native stream that cannot seek (so the info has the native input's fields), then
// one frame per decode_packet. STREAMINFO may itself be the last block (no header packet follows), and a
// packet that starts with the frame sync ends the headers whatever the block before it says.

#include <ogg/ogg.h>

#include <cstring>
#include <vector>

#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "inputs/codec_packet_decoder.h"
#include "inputs/codecs/ogg_flac_codec.h"
#include "inputs/flac/flac_metadata.h"
#include "inputs/flac/flac_packet_decoding.h"
#include "metadata/decoding/input_service.h"
#include "inputs/ogg_stream_handler.h"
#include "metadata/audio_block.h"
#include "metadata/track_info.h"
#include "metadata/vorbis_comment_block.h"

namespace {

// A FLAC frame's sync code: no metadata block starts so (type 127 is invalid).
bool is_frame_start(const uint8_t* data, size_t size) {
    return data && size >= 2 && data[0] == 0xFF && (data[1] & 0xFE) == 0xF8;
}

bool is_mapping_header(const uint8_t* data, size_t size) {
    return data && size > 12 && data[0] == 0x7F && std::memcmp(data + 1, "FLAC", 4) == 0 && data[5] == 1;
}

const ogg_packet* ogg_record(const kpl::guid& owner, const void* record, size_t size) {
    if (owner != codec_owner_ogg || size != sizeof(ogg_packet) || !record) return nullptr;
    const auto* p = static_cast<const ogg_packet*>(record);
    return p->packet && p->bytes > 0 ? p : nullptr;
}

class ogg_flac_decoder final : public service_counted<codec_packet_decoder> {
public:
    explicit ogg_flac_decoder(const ogg_packet& first) {
        // "fLaC" and STREAMINFO; the blocks are kept until the last one is in.
        m_headers.assign(first.packet + 9, first.packet + first.bytes);
        m_last_block_at = 4;
        m_headers_done = m_headers.size() > 4 && (m_headers[4] & 0x80) != 0;
    }

    intptr_t property(const kpl::guid& id, intptr_t, void* data, size_t size) override {
        if (id == ogg_property_headers_complete) {
            if (!m_headers_done) return 0;
            finish_headers();
            return 1;
        }
        if (id == ogg_property_header_packet) {
            const auto* p = static_cast<const ogg_packet*>(data);
            if (!p || size != sizeof(ogg_packet) || m_frames.ready() || m_headers_done) {
                throw ketrel_io::exception_io_data();
            }
            if (is_frame_start(p->packet, static_cast<size_t>(p->bytes))) {
                // No metadata block starts so (type 127 is invalid): the headers ended before this packet
                // though the block before it is not flagged last. It is the first audio packet.
                m_headers[m_last_block_at] = static_cast<uint8_t>(m_headers[m_last_block_at] | 0x80);
                finish_headers();
                return 2;
            }
            if (p->bytes < 4) throw ketrel_io::exception_io_data();
            m_last_block_at = m_headers.size();
            m_headers.insert(m_headers.end(), p->packet, p->packet + p->bytes);
            if (!(p->packet[0] & 0x80)) return 0;
            finish_headers();
            return 1;
        }
        if (id == ogg_property_granule_rate) return m_frames.ready() ? m_frames.core().stream_info().sample_rate : 0;
        if (id == codec_property_event_sink) {
            m_frames.set_event_sink(static_cast<decoder_event_sink*>(data));
            return 1;
        }
        return 0;
    }

    void get_info(track_info& info) override {
        if (!m_frames.ready()) throw ketrel_io::exception_io_data();
        info.copy(m_frames.info());
    }

    void reset_after_seek() override { m_frames.reset_after_seek(); }

    // A packet that gives no frame decodes to an empty block of the stream's format.
    void decode_packet(const void* data, size_t size, audio_block& block, const abort_signal& abort) override {
        if (m_frames.decode(data, size, block, abort)) return;
        flac_decoder_core& core = m_frames.core();
        const uint32_t channels = core.stream_info().channels;
        block.set_data(nullptr, 0, channels, core.stream_info().sample_rate,
                       flac_channel_mask(core.stored_channel_mask(), channels));
    }

private:
    // Hands "fLaC" and the metadata blocks to the core, the last of them flagged last.
    void finish_headers() {
        if (m_frames.ready()) return;
        m_headers_done = true;
        m_frames.feed().append(m_headers.data(), m_headers.size());
        std::vector<uint8_t>().swap(m_headers);
        m_frames.read_headers();
    }

    flac_packet_decoding m_frames;
    std::vector<uint8_t> m_headers;
    size_t m_last_block_at = 0;
    bool m_headers_done = false;
};

class ogg_flac_decoder_service final : public service_static<codec_packet_decoder_service> {
public:
    bool accepts_setup(const kpl::guid& owner, uint32_t, const void* record, size_t size) override {
        const ogg_packet* p = ogg_record(owner, record, size);
        return p && is_mapping_header(p->packet, static_cast<size_t>(p->bytes));
    }
    void create(service_ptr<codec_packet_decoder>& out, bool, const kpl::guid& owner, uint32_t, const void* record,
                size_t size, const abort_signal&) override {
        const ogg_packet* p = ogg_record(owner, record, size);
        if (!p || !is_mapping_header(p->packet, static_cast<size_t>(p->bytes))) throw ketrel_io::exception_io_data();
        service_ref ref;
        ref.attach(static_cast<codec_packet_decoder*>(new ogg_flac_decoder(*p)));
        out.attach_ref(std::move(ref));
    }
};

class ogg_flac_stream_handler final : public service_counted<ogg_header_rewriter> {
public:
    uint32_t rewrite_header_packet(const track_info& info, int64_t packet_number, int64_t,
                                   kpl::byte_array& packet) override {
        return ogg_flac_rewrite_header_packet(info, packet_number, packet, m_state);
    }

private:
    ogg_flac_rewrite_state m_state;
};

class ogg_flac_stream_handler_service final : public service_static<ogg_stream_handler_service> {
public:
    bool accepts_first_packet(const uint8_t* data, size_t size) override { return is_mapping_header(data, size); }
    void create(service_ptr<ogg_header_rewriter>& out) override {
        service_ref ref;
        ref.attach(static_cast<ogg_header_rewriter*>(new ogg_flac_stream_handler()));
        out.attach_ref(std::move(ref));
    }
};

service_factory_single<ogg_flac_decoder_service, codec_packet_decoder_service> g_ogg_flac_decoder;
service_factory_single<ogg_flac_stream_handler_service, ogg_stream_handler_service> g_ogg_flac_stream_handler;

}  // namespace

namespace {

// A VORBIS_COMMENT metadata block packet holding the block, flagged last when `last` is set.
void block_packet(const kpl::byte_array& block, bool last, kpl::byte_array& packet) {
    if (block.count() > 0xFFFFFF) throw ketrel_io::exception_io_data("Tags too large for a FLAC metadata block");
    kpl::byte_array rebuilt;
    rebuilt.resize_exact(4 + block.count());
    rebuilt[0] = last ? 0x84 : 0x04;
    rebuilt[1] = static_cast<uint8_t>(block.count() >> 16);
    rebuilt[2] = static_cast<uint8_t>(block.count() >> 8);
    rebuilt[3] = static_cast<uint8_t>(block.count());
    std::memcpy(rebuilt.data() + 4, block.data(), block.count());
    packet = std::move(rebuilt);
}

// A VORBIS_COMMENT metadata block packet for the info.
void comment_block_packet(const track_info& info, const char* vendor, bool last, kpl::byte_array& packet) {
    kpl::byte_array block;
    vorbis_comment_write(info, vendor, block);
    block_packet(block, last, packet);
}

}  // namespace

uint32_t ogg_flac_rewrite_header_packet(const track_info& info, int64_t packet_number, kpl::byte_array& packet,
                                        ogg_flac_rewrite_state& state) {
    if (packet_number == 0) {
        // The STREAMINFO block inside it may be the last block: then no header packet follows.
        if (!state.inserted) state.streaminfo_last = packet.count() > 13 && (packet[13] & 0x80) != 0;
        // Asked again after an inserted block: the mapping header's count of header packets follows, unless
        // it is 0 (not stated), and STREAMINFO is no longer the last block.
        if (state.inserted && state.streaminfo_last) packet[13] = static_cast<uint8_t>(packet[13] & 0x7F);
        if (state.inserted && packet.count() >= 9 && (packet[7] | packet[8]) != 0 && state.headers <= 0xFFFF) {
            packet[7] = static_cast<uint8_t>(state.headers >> 8);
            packet[8] = static_cast<uint8_t>(state.headers);
        }
        return ogg_rewrite_flush_page;
    }
    if (state.streaminfo_last) {
        // This is the first audio packet: the comment block goes before it as the last block.
        if (state.comment_seen) return ogg_rewrite_last | ogg_rewrite_flush_page;
        comment_block_packet(info, "", true, packet);
        state.comment_seen = true;
        ++state.inserted;
        ++state.headers;
        return ogg_rewrite_insert;
    }
    if (is_frame_start(packet.data(), packet.count())) {
        // The headers ended before this audio packet though no block was flagged last (the flag lost, or fewer
        // header packets than the mapping header counts). Our reader copes, but a FLAC decoder would take the
        // frame for a metadata block: a block flagged last goes before it, the comment block when the headers
        // had none, else an empty PADDING block.
        if (state.end_inserted) return ogg_rewrite_last | ogg_rewrite_flush_page;
        if (!state.comment_seen) {
            comment_block_packet(info, "", true, packet);
            state.comment_seen = true;
        } else {
            const uint8_t padding[4] = {0x81, 0, 0, 0};
            packet.set_count(0);
            for (uint8_t b : padding) packet.append(b);
        }
        state.end_inserted = true;
        ++state.inserted;
        ++state.headers;
        return ogg_rewrite_insert;
    }
    if (packet.count() < 4) throw ketrel_io::exception_io_data();
    const bool last = (packet[0] & 0x80) != 0;
    if ((packet[0] & 0x7F) == 4) {
        // The old block's vendor, its pictures and the comments no field holds stay.
        kpl::byte_array block;
        vorbis_comment_rewrite(packet.data() + 4, packet.count() - 4, nullptr, 0, false, info, block);
        block_packet(block, last, packet);
        state.comment_seen = true;
    } else if (last && !state.comment_seen) {
        // Headers without a comment block (lost, or never written): a new one goes before the last block,
        // or the tags written would never be read.
        comment_block_packet(info, "", false, packet);
        state.comment_seen = true;
        ++state.inserted;
        ++state.headers;
        return ogg_rewrite_insert;
    }
    ++state.headers;
    return last ? (ogg_rewrite_last | ogg_rewrite_flush_page) : 0;
}
