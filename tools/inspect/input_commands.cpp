// The input commands of vorn-inspect: they open files through input probing, as the player does.
//
// vorn-inspect info PATH: for each subsong
//     subsong 0
//     length 3.5                   (seconds in plain decimals, with as many digits as the length has)
//     info codec=FLAC              (one line per technical field)
//     meta ARTIST=A                (one line per value of each meta field, as the reader gives them)
//     replaygain track_gain=-6.20 dB   (track_gain, track_peak, album_gain, album_peak when present)
//
// vorn-inspect decode PATH SUBSONG OUT [--float] [--bits N] [--seek SECONDS] [--reports]: the subsong's audio into the
// file OUT as a WAV file's data chunk holds it: interleaved little-endian integers (8-bit unsigned, wider
// signed) of the track's bits per sample (16 when it reports none; --bits chooses), converted by the
// pcm_converter service; with --float the 32-bit floats as decoded. --seek seeks first and decodes from
// there to the end. --flags N passes N as the decoder's initialise flags (8: fail on damage; default 0).
// --reports gives the decoder, right after it is opened, an event sink that prints each damage report as
// "event SEVERITY TEXT" on standard output (with --flags 8 the findings then go there instead of ending the run).
//
// vorn-inspect decode-each OUTDIR PATH...: info and a decode of each file's first subsong in one run, a file that
// fails going on to the next. Per file, three lines:
//     file PATH
//     info length=3.5 samplerate=44100 channels=2      (or "info refused TEXT")
//     decode frames=154350 channels=2                  (or "decode refused TEXT")
// The decode goes, as 32-bit floats, into OUTDIR/NAME.f32, NAME being the file's name in PATH.
//
// vorn-inspect write PATH FIELD=VALUE... [--subsong N]: updates fields of one subsong (0 by default)
// through an info writer opened by probing, staged and committed. A field named more than once gets the
// values in that order; an empty value removes the field; the first '=' separates name and value. The four
// replaygain_* names set the ReplayGain values ("replaygain_track_gain=-6.2 dB"; empty removes).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/fs/file_system.h"
#include "foundation/fs/open_mode.h"
#include "foundation/fs/path_lock.h"
#include "foundation/kpl/array.h"
#include "foundation/kpl/bit_array.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/string.h"
#include "foundation/kpl/string_array.h"
#include "foundation/kpl/text_compare.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/audio_block.h"
#include "metadata/pcm_conversion/pcm_converter.h"
#include "metadata/replaygain.h"
#include "metadata/track_info.h"
#include "tools/inspect/inspect_command.h"

namespace {

double parse_seconds(const char* text) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (!*text || *end || !(value >= 0)) inspect_bad_argument("bad --seek", text);
    return value;
}

// The shortest plain decimal text (no exponent: "10", "3.5", "0.0001") that reads back as the same
// double; lengths too small for that (below 1e-20 s) print at 20 decimals.
void append_length(kpl::utf8_string& out, double seconds) {
    char text[400];
    for (int decimals = 0; decimals <= 20; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
        if (std::strtod(text, nullptr) == seconds) break;
    }
    out << text;
}

void print_info(const track_info& info, inspect_output& out) {
    kpl::utf8_string_pow2 line;
    for (uint32_t i = 0; i < info.info_count(); ++i) {
        line = "info ";
        line << info.info_name(i) << "=" << info.info_value(i);
        out.line(line.c_str());
    }
    for (uint32_t i = 0; i < info.meta_count(); ++i) {
        for (uint32_t j = 0; j < info.meta_value_count(i); ++j) {
            line = "meta ";
            line << info.meta_name(i) << "=" << info.meta_value(i, j);
            out.line(line.c_str());
        }
    }
    const replaygain_values rg = info.get_replaygain();
    char text[replaygain_peak_text_size];
    const char* const names[4] = {"track_gain", "track_peak", "album_gain", "album_peak"};
    for (int k = 0; k < 4; ++k) {
        bool present = k == 0   ? replaygain_gain_to_text(text, rg.track_gain)
                       : k == 1 ? replaygain_peak_to_text(text, rg.track_peak)
                       : k == 2 ? replaygain_gain_to_text(text, rg.album_gain)
                                : replaygain_peak_to_text(text, rg.album_peak);
        if (!present) continue;
        line = "replaygain ";
        line << names[k] << "=" << text;
        out.line(line.c_str());
    }
}

int run_info(const inspect_arguments& args, inspect_output& out) {
    args.expect(1);
    inspect_ensure_services();
    kpl::utf8_string_tight location = inspect_location(args.required(0, "PATH"));
    service_ptr<track_info_reader> reader;
    input_open_info_reader(reader, file_stream_ref(), location.c_str(), abort_never, false);
    const uint32_t count = reader->subsong_count();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t subsong = reader->subsong_id(i);
        track_info_store info;
        reader->get_info(subsong, info, abort_never);
        kpl::utf8_string_pow2 line("subsong ");
        line << subsong;
        out.line(line.c_str());
        line = "length ";
        append_length(line, info.get_length());
        out.line(line.c_str());
        print_info(info, out);
    }
    return 0;
}

void decode_to(track_decoder& decoder, file_stream& target, bool as_float, uint32_t bits) {
    service_ptr<pcm_converter> converter;
    if (!as_float) service_class::get_single(converter);
    const uint32_t container = (bits + 7) / 8 * 8;
    audio_block_store_pow2 block;
    kpl::byte_array pcm;
    while (decoder.decode_chunk(block, abort_never)) {
        if (as_float) {
            target.write(block.get_data(), kpl::checked_multiply(block.get_sample_count() * 4, block.get_channels()),
                         abort_never);
        } else {
            converter->convert(block, pcm, bits, container, 0, 1.0f);
            target.write(pcm.data(), pcm.count(), abort_never);
        }
    }
}

// Prints every report of the decoder as "event SEVERITY TEXT".
class printing_event_sink final : public service_counted<decoder_event_sink> {
public:
    explicit printing_event_sink(inspect_output& out) : m_out(out) {}
    void report(const char* message, uint32_t severity) override {
        kpl::utf8_string_pow2 line("event ");
        line << severity << " " << message;
        m_out.line(line.c_str());
    }

private:
    inspect_output& m_out;
};

int run_decode(const inspect_arguments& args, inspect_output& out) {
    static const char* const options[] = {"float", "bits", "seek", "flags", "reports", nullptr};
    args.expect(3, options);
    inspect_ensure_services();
    kpl::utf8_string_tight location = inspect_location(args.required(0, "PATH"));
    const uint32_t subsong = inspect_count(args.required(1, "SUBSONG"), "bad SUBSONG");
    kpl::utf8_string_tight output = inspect_location(args.required(2, "OUT"));
    const bool as_float = args.has_option("float");
    uint32_t bits = 0;
    if (const char* text = args.option("bits")) {
        bits = inspect_count(text, "bad --bits");
        if (bits < 2 || bits > 32) inspect_bad_argument("bad --bits", text);
    }

    service_ptr<track_decoder> decoder;
    input_open_decoder(decoder, file_stream_ref(), location.c_str(), abort_never, false);
    service_ptr<decoder_event_sink> sink;
    if (args.has_option("reports")) {
        service_ptr<track_decoder_v2> v2;
        if (!service_query(decoder.get(), v2)) throw kpl::exception_invalid_params("the decoder takes no event sink");
        service_ref holder;
        holder.attach(static_cast<decoder_event_sink*>(new printing_event_sink(out)));
        sink.attach_ref(std::move(holder));
        v2->set_event_sink(sink.get());
    }
    if (bits == 0) {
        track_info_store info;
        decoder->get_info(subsong, info, abort_never);
        bits = info.effective_bits_per_sample();
        if (bits == 0 || bits > 32) bits = 16;
    }
    uint32_t flags = 0;
    if (const char* text = args.option("flags")) flags = inspect_count(text, "bad --flags");
    decoder->initialise(subsong, flags, abort_never);
    if (const char* text = args.option("seek")) decoder->seek_seconds(parse_seconds(text), abort_never);

    file_stream_ref target;
    file_system_open(target, output.c_str(), open_mode_create, abort_never);
    try {
        decode_to(*decoder, *target, as_float, bits);
    } catch (...) {
        target.reset();
        try {
            file_system_remove(output.c_str(), abort_never);
        } catch (...) {
        }
        throw;
    }
    return 0;
}

// Each step's failure as one line of text, so that the next file is tried.
template <typename Step>
void each_step(inspect_output& out, const char* name, Step step) {
    kpl::utf8_string_pow2 line(name);
    try {
        step(line);
    } catch (const std::exception& e) {
        line = name;
        line << " refused " << (*e.what() ? e.what() : "(no text)");
    }
    out.line(line.c_str());
}

int run_decode_each(const inspect_arguments& args, inspect_output& out) {
    args.expect(0xFFFFFFFF);
    inspect_ensure_services();
    const kpl::utf8_string_tight folder(args.required(0, "OUTDIR"));
    args.required(1, "PATH");
    for (uint32_t i = 1; i < args.positional.count(); ++i) {
        const char* path = args.positional[i].c_str();
        kpl::utf8_string_pow2 line("file ");
        line << path;
        out.line(line.c_str());
        const kpl::utf8_string_tight location = inspect_location(path);
        each_step(out, "info", [&](kpl::utf8_string_pow2& text) {
            service_ptr<track_info_reader> reader;
            input_open_info_reader(reader, file_stream_ref(), location.c_str(), abort_never, false);
            track_info_store info;
            reader->get_info(reader->subsong_id(0), info, abort_never);
            text << " length=";
            append_length(text, info.get_length());
            text << " samplerate=" << info.info_get_int("samplerate") << " channels=" << info.info_get_int("channels");
        });
        each_step(out, "decode", [&](kpl::utf8_string_pow2& text) {
            service_ptr<track_decoder> decoder;
            input_open_decoder(decoder, file_stream_ref(), location.c_str(), abort_never, false);
            const char* slash = std::strrchr(path, '/');
            kpl::utf8_string_pow2 target_path(folder.c_str());
            target_path << "/" << (slash ? slash + 1 : path) << ".f32";
            const kpl::utf8_string_tight output = inspect_location(target_path.c_str());
            file_stream_ref target;
            file_system_open(target, output.c_str(), open_mode_create, abort_never);
            decoder->initialise(decoder->subsong_id(0), 0, abort_never);
            audio_block_store_pow2 block;
            uint64_t frames = 0;
            uint32_t channels = 0;
            while (decoder->decode_chunk(block, abort_never)) {
                target->write(block.get_data(), kpl::checked_multiply(block.get_sample_count() * 4, block.get_channels()),
                              abort_never);
                frames += block.get_sample_count();
                channels = block.get_channels();
            }
            text << " frames=" << frames << " channels=" << channels;
        });
    }
    return 0;
}

int run_write(const inspect_arguments& args, inspect_output&) {
    static const char* const options[] = {"subsong", nullptr};
    args.expect(0xFFFFFFFF, options);
    inspect_ensure_services();
    kpl::utf8_string_tight location = inspect_location(args.required(0, "PATH"));
    if (args.positional.count() < 2) args.required(1, "FIELD=VALUE");
    uint32_t subsong = 0;
    if (const char* text = args.option("subsong")) subsong = inspect_count(text, "bad --subsong");

    service_ref lock;
    path_lock_manager::acquire_exclusive(lock, location.c_str(), abort_never);
    service_ptr<track_info_writer> writer;
    input_open_info_writer(writer, file_stream_ref(), location.c_str(), abort_never, false);
    track_info_store info;
    writer->get_info(subsong, info, abort_never);

    inspect_assign_fields(args, 1, info);
    writer->stage_info(subsong, info, abort_never);
    writer->commit_info(abort_never);
    return 0;
}

inspect_command g_info("info", "PATH", "subsongs, length, technical info, meta fields and ReplayGain of a file",
                       &run_info);
inspect_command g_decode("decode", "PATH SUBSONG OUT [--float] [--bits N] [--seek SECONDS] [--reports]",
                         "decodes a subsong into OUT as raw little-endian PCM (a WAV data chunk) or floats",
                         &run_decode);
inspect_command g_decode_each("decode-each", "OUTDIR PATH...",
                              "info and decode (floats into OUTDIR/NAME.f32) of each file's first subsong, going on past failures",
                              &run_decode_each);
inspect_command g_write("write", "PATH FIELD=VALUE... [--subsong N]",
                        "updates fields of a subsong through its info writer (empty value removes)", &run_write);

}  // namespace
