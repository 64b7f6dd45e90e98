#include "inputs/flac/flac_packet_decoding.h"

#include "foundation/kpl/io_exceptions.h"

flac_packet_decoding::flac_packet_decoding()
    : m_feed_object(new flac_packet_feed()), m_feed(file_stream_ref::adopt(m_feed_object)) {}

void flac_packet_decoding::read_headers() {
    m_core.read_metadata(m_feed, false, &m_info, abort_never);
    m_feed_object->forget();
    m_ready = true;
}

void flac_packet_decoding::set_event_sink(decoder_event_sink* sink) {
    m_sink.assign(sink);
    m_core.set_event_sink(m_sink.get());
}

void flac_packet_decoding::reset_after_seek() {
    m_feed_object->forget();
    m_reported = false;
    if (m_ready) m_core.flush(abort_never);
}

bool flac_packet_decoding::decode(const void* data, size_t size, audio_block& block, const abort_signal& abort) {
    abort.check();
    if (!m_ready) throw ketrel_io::exception_io_data();
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!bytes || size < 2 || bytes[0] != 0xFF || (bytes[1] & 0xFE) != 0xF8) {
        // A packet is one frame, so one that does not start with the frame sync is damaged: skipped at once,
        // where libFLAC would search the whole packet for a sync code (a crafted file repeats that search over
        // millions of large packets).
        report_damage();
        return false;
    }
    // What libFLAC did not read of the packet is no use after this call, so the feed lets go of it on every
    // way out.
    struct loan {
        flac_packet_feed& feed;
        ~loan() { feed.lend(nullptr, 0); }
    } loan{*m_feed_object};
    m_feed_object->lend(data, size);
    bool got = false;
    try {
        got = m_core.decode(block, abort);
    } catch (const ketrel_io::exception_aborted&) {
        throw;
    } catch (const ketrel_io::exception_io_data&) {
        // A frame that runs past its packet is damage; anything else the core refuses stays an error.
        if (!m_feed_object->starved()) throw;
    }
    if (got) return true;
    // The packet is skipped like a damaged native frame, and the core made ready for the next one.
    m_core.resume(abort);
    if (!m_core.damage_reported()) report_damage();
    return false;
}

void flac_packet_decoding::report_damage() {
    if (m_reported) return;
    m_reported = true;
    try {
        if (m_sink) m_sink->report("Corrupted FLAC stream", 2);
    } catch (...) {
    }
}
