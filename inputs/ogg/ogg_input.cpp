/*
 * Plays, describes and retags Ogg files by cutting them into links and handing each link's packets
 * to a codec's packet decoder. One file object backs the decoder, info reader and writer facets.
 * Opening finds the links and maps subsongs to them; initialise then opens one link, after which
 * decode and seek work on its state. Decoding tracks the granule position to trim the start and
 * end of the sound. Tag changes are staged per link and written together by commit_info, which
 * drops the decoding state and finds the links again.
 */
#include "inputs/ogg/ogg_input.h"

#include <ogg/ogg.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_system.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/number_parse.h"
#include "foundation/kpl/string.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/text_nocase.h"
#include "inputs/codec_packet_decoder.h"
#include "inputs/input_facets.h"
#include "inputs/mime_type.h"
#include "inputs/ogg/ogg_links.h"
#include "inputs/ogg/ogg_page_reader.h"
#include "inputs/ogg/ogg_retag.h"
#include "inputs/tag_remover.h"
#include "metadata/audio_block.h"
#include "metadata/replaygain.h"
#include "metadata/track_info.h"

namespace {

const char* const nonsense_granule = "Nonsense Ogg granulepos value, file is not properly seekable";

// A link opened for decoding or info on one reader.
struct ogg_link_state {
    service_ptr<codec_packet_decoder> decoder;
    // Granule units per second: the scale for lengths and for seek targets.
    uint32_t granule_rate = 0;
    // Packets to skip after going back to the link start. A repeated first page counts; a held
    // audio packet does not.
    uint64_t header_count = 0;
    uint64_t header_bytes = 0;
    // Subtracted from the reader's packet numbers before the codec sees them. Seeking into the
    // middle of a link sets it anew.
    int64_t first_packet_number = 0;
    int64_t pre_skip = 0;
    // Decoded samples still to be cut from the front of the output, for pre-skip or after a seek.
    int64_t to_drop = 0;
    // Granule position reached by the packets decoded so far, counted before to_drop is taken off.
    int64_t decoded_granule = 0;
    // The first audio packet, when the codec knew the headers had ended only by reading it: decoded before
    // the next packet of the reader (a seek drops it; the reader then comes to it past the headers).
    bool held = false;
    // Its packet pointer refers to held_bytes, so the two must stay together.
    ogg_packet held_record = {};
    std::vector<uint8_t> held_bytes;
    int64_t held_stream_end = -1;
};

// The granule position the stream ends at when the page the reader's last packet completed on is its last
// page: output stops there, however many packets of that page it cuts. -1 otherwise.
int64_t stream_end_of_packet(const ogg_page_reader& reader) {
    return reader.packet_page_ends_stream() ? reader.packet_page_granule() : -1;
}

const char* const no_bos = "corrupted file: first packet not flagged as BOS";

// Opening a link from its first packet (already read): the decoder, its header packets, the rates. A first
// packet whose beginning-of-stream flag is lost still opens the link when a codec takes it as its first header
// (the stream plays, as it does elsewhere); one that no codec takes is refused for the missing flag.
void open_link_from_first(ogg_page_reader& reader, const ogg_packet& first, uint64_t bound, ogg_link_state& state,
                          const abort_signal& abort) {
    // The codec gets a copy with the number and flag of a proper first packet; first keeps its
    // real flag, which the handler below needs to choose the error.
    ogg_packet record = first;
    record.packetno = 0;
    record.b_o_s = 1;
    service_ptr<codec_packet_decoder> decoder;
    try {
        codec_packet_decoder_open(decoder, true, codec_owner_ogg, 0, &record, sizeof record, abort);
    } catch (const ketrel_io::exception_io_data&) {
        if (!first.b_o_s) throw ketrel_io::exception_io_data(no_bos);
        throw;
    }
    state.first_packet_number = first.packetno;
    state.header_count = 1;
    state.header_bytes = static_cast<uint64_t>(first.bytes);
    // An ogg_packet only points at its data, so the bytes are copied to be compared with later
    // packets flagged as a beginning.
    const std::vector<uint8_t> first_bytes(first.packet, first.packet + first.bytes);
    const int serial = reader.serial();
    // The state is used again when a chained stream follows in decode, so a packet held for the
    // previous stream must go.
    state.held = false;
    state.held_bytes.clear();
    // Asked before each read, so a codec whose first packet was its only header consumes nothing
    // more.
    while (!decoder->property(ogg_property_headers_complete, 0, nullptr, 0)) {
        ogg_packet p;
        if (!reader.next_packet(p, bound, abort)) throw ketrel_io::exception_io_data();
        if (p.b_o_s) {
            // The first page once more (a copy or a writer's retry repeated it): it counts among the headers,
            // so that restarts skip it, and the codec never sees it. Another stream's start is refused.
            if (!ogg_repeats_first(p, reader.serial(), first_bytes, serial))
                throw ketrel_io::exception_io_data("corrupted file: unexpected BOS packet");
            ++state.header_count;
            state.header_bytes += static_cast<uint64_t>(p.bytes);
            // The packets after it are numbered from it, as the codec expects them after its first.
            state.first_packet_number = p.packetno;
            continue;
        }
        ogg_packet record = p;
        record.packetno -= state.first_packet_number;
        const intptr_t done = decoder->property(ogg_property_header_packet, 0, &record, sizeof record);
        // The codec's answer steers the loop: 0 asks for another header, 2 says this packet was
        // already audio, any other value says it was the last header. An audio packet is held and
        // left out of header_count, so a restart that skips the headers comes to it again.
        if (done == 2) {
            state.held = true;
            state.held_bytes.assign(p.packet, p.packet + p.bytes);
            state.held_record = p;
            state.held_record.packet = state.held_bytes.data();
            // Taken now, because it depends on the page of the reader's latest packet and the next
            // read would change it.
            state.held_stream_end = stream_end_of_packet(reader);
            break;
        }
        ++state.header_count;
        state.header_bytes += static_cast<uint64_t>(p.bytes);
        if (done) break;
    }
    state.pre_skip = decoder->property(ogg_property_pre_skip, 0, nullptr, 0);
    intptr_t rate = decoder->property(ogg_property_granule_rate, 0, nullptr, 0);
    // The rate divides in get_info and scales the target in seek, so zero or less cannot be used.
    if (rate <= 0) throw ketrel_io::exception_io_data();
    state.granule_rate = static_cast<uint32_t>(rate);
    state.to_drop = state.pre_skip;
    state.decoded_granule = 0;
    state.decoder = decoder;
}

void open_link(ogg_page_reader& reader, const ogg_link& link, bool seekable, ogg_link_state& state,
               const abort_signal& abort) {
    if (seekable)
        reader.seek(link.start, abort);
    else
        reader.rewind(abort);
    ogg_packet first;
    if (!reader.next_packet(first, link.end(), abort))
        throw ketrel_io::exception_io_data("corrupted file: end of stream when searching for first packet");
    open_link_from_first(reader, first, link.end(), state, abort);
}

// What the facets share: the file, its links, and the link being decoded.
class ogg_file {
public:
    void open(file_stream_ref file, const char* path, input_open_reason reason, const abort_signal& abort) {
        m_path = path;
        filesystem_open_mode(file, path, reason, abort);
        m_file = file;
        // Retagging needs a local file that can seek, so opening for writing fails here and not at
        // the commit.
        if (reason == input_open_write) {
            if (!m_file->can_seek()) throw ketrel_io::exception_io_object_not_seekable();
            if (m_file->is_remote()) throw ketrel_io::exception_io_object_is_remote();
        }
        // A remote file is read straight through even if it can seek: one link without an end,
        // with info delivered during decoding.
        m_seekable = m_file->can_seek() && !m_file->is_remote();
        find_links(abort);
    }

    uint32_t subsong_count() const { return static_cast<uint32_t>(m_subsongs.size()); }
    uint32_t subsong_id(uint32_t index) const { return index; }

    void get_info(uint32_t subsong, track_info& info, const abort_signal& abort) {
        const ogg_link& link = m_links[link_of(subsong)];
        info.reset();
        // Without seeking the info stays empty here; decoding delivers it through
        // take_pending_info.
        if (!m_seekable) return;
        // The reader below moves the position of the same file the decoder uses, so it is put back
        // afterwards.
        ogg_position_keeper keep(*m_file, abort);
        {
            ogg_page_reader reader(m_file);
            ogg_link_state state;
            open_link(reader, link, true, state, abort);
            state.decoder->get_info(info);
            info.info_set_int("samplerate", state.granule_rate);
            ogg_page_place last = reader.page_before(link.end(), link.start, abort);
            // The last page's granule position counts the pre-skip too. At rate 48000 with
            // pre-skip 312, a last position of 48312 gives 48000 samples, or 1 second. A position
            // of -1, or one within the pre-skip, leaves length and bitrate unset.
            if (last.granule >= 0 && last.granule > state.pre_skip) {
                double length = double(last.granule - state.pre_skip) / state.granule_rate;
                if (length > 0) {
                    info.set_length(length);
                    // Header bytes are not counted as sound: 16500 bytes with 500 of headers over
                    // 1 second give 16000 * 8 * 0.001 = 128 kbit/s, rounded to the nearest.
                    double bytes = double(link.length) - double(state.header_bytes);
                    if (bytes < 0) bytes = 0;
                    info.set_bitrate(static_cast<int64_t>(std::floor(bytes * 8 / length * 0.001 + 0.5)));
                }
            }
        }
        keep.restore(abort);
    }

    file_stats get_file_stats(const abort_signal& abort) { return file_stats_read(*m_file, abort); }

    void initialise(uint32_t subsong, const abort_signal& abort) {
        m_link_index = link_of(subsong);
        m_link = m_links[m_link_index];
        m_reader.reset(new ogg_page_reader(m_file));
        m_reported = false;
        open_current(abort);
    }

    // Reads packets until one leaves samples after trimming, so a true result comes with a block
    // that is not empty. False means the link has no more packets.
    bool decode(audio_block& block, const abort_signal& abort) {
        ogg_link_state& s = active();
        for (;;) {
            abort.check();
            ogg_packet p;
            int64_t stream_end;
            if (s.held) {
                p = s.held_record;
                stream_end = s.held_stream_end;
                s.held = false;
            } else if (m_reader->next_packet(p, m_link.end(), abort)) {
                stream_end = stream_end_of_packet(*m_reader);
            } else {
                return false;
            }
            if (p.b_o_s) {
                // A new chained stream in a file read straight through.
                m_reported = false;
                open_link_from_first(*m_reader, p, m_link.end(), s, abort);
                // The new stream has a new decoder, which knows neither the sink nor has had its
                // tags passed on.
                hand_sink();
                make_pending_info();
                continue;
            }
            // A number below the base would reach the codec as negative.
            if (p.packetno < s.first_packet_number) throw ketrel_io::exception_io_data();
            int64_t g = p.granulepos;
            // A position that does not go beyond what is already decoded is reported and then
            // ignored, as if the packet had none. The stream's last page is exempt, since its
            // position may rightly cut off samples.
            if (g >= 0 && g <= s.decoded_granule && stream_end < 0) {
                report_nonsense();
                g = -1;
            }
            ogg_packet record = p;
            record.packetno -= s.first_packet_number;
            // The codec gets the whole packet record, with its number counted from the link's
            // first packet, before the data is decoded.
            s.decoder->property(ogg_property_next_packet, 0, &record, sizeof record);
            s.decoder->decode_packet(p.packet, static_cast<size_t>(p.bytes), block, abort);
            int64_t count = block.get_sample_count();
            // A packet without a position ends where its samples end: 1000 decoded plus 960 gives
            // 1960. With a position of 1500 the block is cut to 500 samples. With 2500 the block
            // keeps its 960 and only the count jumps ahead.
            int64_t end = g >= 0 ? g : s.decoded_granule + count;
            // Applies to each packet of the last page. With 9000 decoded and the end at 9500, a
            // packet of 960 samples is cut to 500 and the next one to none.
            if (stream_end >= 0 && end > stream_end) end = stream_end;
            if (end < s.decoded_granule + count) {
                int64_t keep = end - s.decoded_granule;
                block.set_sample_count(static_cast<uint32_t>(keep > 0 ? keep : 0));
                count = block.get_sample_count();
            }
            s.decoded_granule = end;
            // Whole blocks are dropped while they fit into to_drop; the block that exceeds it
            // loses only its front. With 312 to drop, a block of 960 gives 648 samples.
            if (s.to_drop > 0 && count > 0) {
                if (count <= s.to_drop) {
                    s.to_drop -= count;
                    continue;
                }
                block.skip_front(static_cast<uint32_t>(s.to_drop));
                s.to_drop = 0;
            }
            if (block.get_sample_count() > 0) return true;
        }
    }

    // Finds a page by bisection, backs off far enough for the codec's pre-roll, decodes up to a
    // known position G and leaves the remaining samples for decode to drop. Where no such position
    // is found it restarts the link.
    void seek(double seconds, const abort_signal& abort) {
        ogg_link_state& s = active();
        const int64_t target = static_cast<int64_t>(audio_math::seconds_to_samples(s.granule_rate, seconds));
        s.held = false;
        s.decoder->reset_after_seek();
        // One more than the pre-roll, because the first packet after a jump is read but not
        // decoded. With a pre-roll of 2, needed is 3, so the back-off wants at least 4 packets and
        // 3 of them are decoded.
        const uint64_t needed = uint64_t(s.decoder->preroll_frames()) + 1;
        if (!m_seekable) {
            // Going back to the start is the only seek a straight-through file can try.
            if (target > 0) throw ketrel_io::exception_io_object_not_seekable();
            restart_link(target, abort);
            return;
        }
        // The bisection needs a finite end, so a link without one ends at the file size; an
        // unknown size makes seeking impossible.
        const uint64_t link_start = m_link.start, link_end = m_link.end() == ogg_no_bound
                                                                 ? m_file->get_size(abort)
                                                                 : m_link.end();
        if (link_end == file_size_unknown) throw ketrel_io::exception_io_no_length();

        // Bisection: the last page whose granule position is at most the target.
        uint64_t begin = link_start, end = link_end;
        while (begin < end) {
            uint64_t mid = begin + (end - begin) / 2;
            m_reader->seek(mid, abort);
            ogg_page page;
            ogg_page_place place;
            bool found = false;
            while (m_reader->next_page(page, place, link_end, abort)) {
                // Pages on which no packet ends carry no position, so the probe goes on to the
                // next page that has one.
                if (place.granule >= 0) {
                    found = true;
                    break;
                }
            }
            if (found && place.granule <= target) {
                // Finding the page at begin again would leave the range as it is and repeat the
                // same probe for ever; a page reaching end leaves nothing behind it to search.
                if (place.offset == begin || place.end() >= end) {
                    begin = place.offset;
                    break;
                }
                begin = place.offset;
            } else {
                // No page with a position after mid, or one past the target: the wanted page
                // begins before mid.
                end = mid;
            }
        }

        // Back-off: enough packets before the position for the codec's pre-roll.
        ogg_page_place anchor;
        if (!m_reader->page_at_or_after(begin, link_end, anchor, abort)) throw ketrel_io::exception_io_data();
        const uint64_t page_end = anchor.end() < link_end ? anchor.end() : link_end;
        // The distance back from the end of the anchor page doubles with each pass, 1024, 2048,
        // 4096 bytes and so on, and is capped at the link start.
        uint64_t step = 1024;
        int64_t G = 0;
        uint64_t total = 0;
        uint64_t from = link_start;
        for (;;) {
            uint64_t distance = page_end - link_start;
            if (step > distance) step = distance;
            from = page_end - step;
            m_reader->seek(from, abort);
            total = 0;
            G = 0;
            uint64_t counted = 0, skip_headers = from == link_start ? s.header_count : 0;
            ogg_packet p;
            while (m_reader->next_packet(p, page_end, abort)) {
                if (skip_headers) {
                    --skip_headers;
                    continue;
                }
                ++counted;
                // total counts the packets up to the last one whose position is at most the
                // target, and G is that position. For positions -1, -1, 2880, -1, -1, 5760 and
                // target 5000, total is 3 and G is 2880; the later three are not counted.
                if (p.granulepos >= 0 && p.granulepos <= target) {
                    total += counted;
                    counted = 0;
                    G = p.granulepos;
                }
            }
            if (total > needed) break;
            if (from == link_start) break;
            step *= 2;
        }
        // No packet before the target gave a usable position, so the sample count is built up from
        // the link start instead.
        if (G <= 0 || total == 0) {
            restart_link(target, abort);
            return;
        }
        // Decode the counted packets and drop their output. From an offset inside the link the first packet
        // is only read (the codec state before it is unknown), from the link start the headers are skipped.
        m_reader->seek(from, abort);
        ogg_packet p;
        uint64_t to_decode = total;
        if (from == link_start) {
            for (uint64_t i = 0; i < s.header_count; ++i)
                if (!m_reader->next_packet(p, link_end, abort)) throw ketrel_io::exception_io_data();
        } else {
            if (!m_reader->next_packet(p, link_end, abort)) throw ketrel_io::exception_io_data();
            // Numbering starts again at the packet that is only read, so the codec sees the ones
            // after it counted from there.
            s.first_packet_number = p.packetno;
            --to_decode;
        }
        // These packets only bring the codec's state up to G; their samples end before the target
        // and are never output.
        audio_block_store scratch;
        for (; to_decode > 0; --to_decode) {
            if (!m_reader->next_packet(p, link_end, abort)) throw ketrel_io::exception_io_data();
            if (p.packetno < s.first_packet_number) throw ketrel_io::exception_io_data();
            ogg_packet record = p;
            record.packetno -= s.first_packet_number;
            s.decoder->property(ogg_property_next_packet, 0, &record, sizeof record);
            s.decoder->decode_packet(p.packet, static_cast<size_t>(p.bytes), scratch, abort);
        }
        s.decoded_granule = G;
        // G includes the pre-skip while the target does not, so the pre-skip is added back. With
        // pre-skip 312, target 48000 and G 47040, decode drops 312 + 48000 - 47040 = 1272 samples.
        s.to_drop = s.pre_skip + target - G;
        if (s.to_drop < 0) s.to_drop = 0;
    }

    bool take_pending_info(track_info& info) {
        // Each pending info is handed out once; the flag is set again only when another stream is
        // opened for straight reading.
        if (!m_info_pending) return false;
        info.copy(m_pending_info);
        m_info_pending = false;
        return true;
    }

    void set_event_sink(decoder_event_sink* sink) {
        // A null sink is replaced by the do-nothing one, so m_sink can be used without a check. If
        // no link is open yet, open_current passes the sink on later.
        m_sink.assign(sink ? sink : decoder_event_sink::null_sink());
        if (m_state) hand_sink();
    }
    void on_idle(const abort_signal& abort) { m_file->on_idle(abort); }
    bool can_seek() { return m_seekable; }

    void stage_info(uint32_t subsong, const track_info& info, const abort_signal& abort) {
        abort.check();
        ogg_retag_entry entry;
        // Entries name links, not subsongs; the two differ when some link of the chain begins no
        // stream.
        entry.subsong = link_of(subsong);
        entry.info.copy(info);
        // ReplayGain as the file gives it now: the stream's gains stay exactly as they are.
        track_info_store old;
        get_info(subsong, old, abort);
        const replaygain_values was = old.get_replaygain(), now = info.get_replaygain();
        if (was.album_gain == now.album_gain && was.track_gain == now.track_gain)
            entry.kept_gains = ogg_keep_header_gain | ogg_keep_gain_comments;
        m_staged.append(std::move(entry));
    }

    // The link's comments and ReplayGain go; a header gain stays, as it is part of the audio. Other links keep
    // theirs.
    bool stage_tag_removal(uint32_t subsong, const abort_signal& abort) {
        track_info_store info;
        get_info(subsong, info, abort);
        // Nothing to remove: no entry is staged and the caller learns it from the false result.
        if (info.meta_count() == 0 && info.get_replaygain().count_valid() == 0) return false;
        info.replaygain_reset();
        info.meta_remove_all();
        ogg_retag_entry entry;
        entry.subsong = link_of(subsong);
        entry.info.copy(info);
        entry.kept_gains = ogg_keep_header_gain;
        m_staged.append(std::move(entry));
        return true;
    }

    // The reader and the decoding state go first, since they belong to the file as it was before
    // the write. Decoding afterwards needs a new initialise; until then active() throws.
    void commit_info(const abort_signal& abort) {
        m_reader.reset();
        m_state.reset();
        ogg_retag(m_file, m_path.c_str(), m_links, m_staged, abort);
        // Reached only when ogg_retag succeeded; if it throws, the staged entries are still there.
        m_staged.clear();
        m_seekable = m_file->can_seek() && !m_file->is_remote();
        // A rewrite can move and resize links, so the old offsets and the subsong map no longer
        // hold.
        find_links(abort);
    }

private:
    void find_links(const abort_signal& abort) {
        m_links.clear();
        m_subsongs.clear();
        if (m_seekable) {
            ogg_find_links(m_file, m_links, abort);
            if (m_links.count() == 0) throw ketrel_io::exception_io_data();
        } else {
            m_links.append(ogg_link{0, ogg_no_bound});
        }
        for (uint32_t i = 0; i < m_links.count(); ++i) {
            // A sole link becomes a subsong untested, so a damaged file fails with its own error
            // when it is opened for info or decoding.
            if (m_links.count() == 1 || starts_stream(m_links[i], abort)) m_subsongs.push_back(i);
        }
        if (m_subsongs.empty()) throw ketrel_io::exception_io_data(no_bos);
    }

    // Whether a link of a chain begins a stream: its first packet is flagged so, or a codec takes it as its
    // first header. Pages of another stream without their beginning (a piece of one file spliced after
    // another) cannot play: they are no subsong, and the subsong before them ends where they begin. A write
    // copies them as they are.
    bool starts_stream(const ogg_link& link, const abort_signal& abort) {
        ogg_page_reader reader(m_file);
        reader.seek(link.start, abort);
        ogg_packet first;
        if (!reader.next_packet(first, link.end(), abort)) return false;
        if (first.b_o_s) return true;
        ogg_link_state state;
        try {
            open_link_from_first(reader, first, link.end(), state, abort);
        } catch (const ketrel_io::exception_io_data&) {
            // Only a data error means that no stream begins here; an abort or another kind of
            // failure goes on to the caller.
            return false;
        }
        return true;
    }

    // Maps a subsong to its link and refuses numbers out of range. If the second of three links
    // begins no stream, m_subsongs is {0, 2} and subsong 1 is link 2.
    uint32_t link_of(uint32_t subsong) const {
        if (subsong >= m_subsongs.size()) throw ketrel_io::exception_io_data();
        return m_subsongs[subsong];
    }

    // Throws until initialise has opened a link, and again after commit_info.
    ogg_link_state& active() {
        if (!m_state) throw kpl::exception_dynamic_assert();
        return *m_state;
    }

    void open_current(const abort_signal& abort) {
        // Built aside and moved in when complete, so a failed opening never leaves a half-filled
        // state in m_state. hand_sink follows the move because it works on the active state.
        std::unique_ptr<ogg_link_state> state(new ogg_link_state());
        open_link(*m_reader, m_link, m_seekable, *state, abort);
        m_state = std::move(state);
        hand_sink();
        // get_info returns nothing for such a file, so the tags just read are passed on during
        // decoding.
        if (!m_seekable) make_pending_info();
    }

    // Back to the start of the link, past its headers, dropping pre-skip + target samples.
    void restart_link(int64_t target, const abort_signal& abort) {
        ogg_link_state& s = active();
        s.held = false;
        if (m_seekable)
            m_reader->seek(m_link.start, abort);
        else
            m_reader->rewind(abort);
        ogg_packet p;
        for (uint64_t i = 0; i < s.header_count; ++i)
            if (!m_reader->next_packet(p, m_link.end(), abort)) throw ketrel_io::exception_io_data();
        s.decoder->reset_after_seek();
        // Counting starts again at zero, so everything before the target is decoded and dropped:
        // pre-skip 312 and target 48000 make 48312 samples.
        s.decoded_granule = 0;
        s.to_drop = s.pre_skip + target;
    }

    // The codec reports damage of its packets to the decoder's sink.
    void hand_sink() { active().decoder->property(codec_property_event_sink, 0, m_sink.get(), 0); }

    void make_pending_info() {
        m_pending_info.reset();
        active().decoder->get_info(m_pending_info);
        m_info_pending = true;
    }

    void report_nonsense() {
        // One report per opened stream is enough; initialise and a new chained stream clear the
        // flag.
        if (m_reported) return;
        m_reported = true;
        m_sink->report(nonsense_granule, 1);
    }

    kpl::utf8_string_tight m_path;
    file_stream_ref m_file;
    bool m_seekable = false;
    kpl::array<ogg_link> m_links;
    std::vector<uint32_t> m_subsongs;  // the links that begin a stream, in file order
    uint32_t m_link_index = 0;
    // A copy of the chosen link, used as the bound for each read.
    ogg_link m_link;
    std::unique_ptr<ogg_page_reader> m_reader;
    std::unique_ptr<ogg_link_state> m_state;
    track_info_store m_pending_info;
    bool m_info_pending = false;
    bool m_reported = false;
    service_ptr<decoder_event_sink> m_sink{decoder_event_sink::null_sink()};
    kpl::array<ogg_retag_entry> m_staged;
};

class ogg_decoder final : public file_facet<ogg_file, track_decoder_v2> {
public:
    void initialise(uint32_t subsong, uint32_t, const abort_signal& abort) override { m_file.initialise(subsong, abort); }
    bool decode_chunk(audio_block& block, const abort_signal& abort) override { return m_file.decode(block, abort); }
    void seek_seconds(double seconds, const abort_signal& abort) override { m_file.seek(seconds, abort); }
    bool can_seek() override { return m_file.can_seek(); }
    bool dynamic_info(track_info&, double&) override { return false; }
    bool dynamic_track_info(track_info& info, double& offset) override {
        // The tags of a stream read straight through arrive here, once per stream, with offset 0.
        if (!m_file.take_pending_info(info)) return false;
        offset = 0;
        return true;
    }
    void on_idle(const abort_signal& abort) override { m_file.on_idle(abort); }
    bool decode_chunk_raw(audio_block&, kpl::byte_array&, const abort_signal&) override {
        throw kpl::exception_not_implemented();
    }
    void set_event_sink(decoder_event_sink* sink) override { m_file.set_event_sink(sink); }
};

const char* const g_ogg_content_types[] = {"application/ogg", "application/x-ogg", "audio/ogg", "audio/x-ogg"};
const char* const g_extensions[] = {"ogg", "spx", "oga", "ogx", "ogv", "opus"};

// Replaces the base class's tag removal, so that removing tags clears one link's comments and
// keeps its header gain.
class ogg_writer final : public file_info_writer<ogg_file, track_info_writer_subsong_tag_remover> {
public:
    bool stage_tag_removal(uint32_t subsong, const abort_signal& abort) override {
        return m_file.stage_tag_removal(subsong, abort);
    }
};

class ogg_input final : public facet_input<ogg_decoder, file_info_reader<ogg_file>, ogg_writer> {
public:
    bool accepts_content_type(const char* content_type) override {
        return mime_type_matches_any(content_type, g_ogg_content_types);
    }
    bool accepts_extension(const char*, const char* extension) override { return ogg_accepts_extension(extension); }
};

service_factory_single<ogg_input, input_service> g_ogg_input;

}  // namespace

input_service& ogg_input_service() { return g_ogg_input.instance(); }

// Also used by the album art services, so playback and pictures accept the same extensions. Case
// is ignored.
bool ogg_accepts_extension(const char* extension) {
    for (const char* candidate : g_extensions)
        if (utf8_compare_nocase_fast(extension, candidate) == 0) return true;
    return false;
}
