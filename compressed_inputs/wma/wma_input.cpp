#include "compressed_inputs/wma/wma_input.h"

#include <windows.h>
#include <wmsdkidl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compressed_inputs/wma/asf_header.h"
#include "compressed_inputs/wma/asf_layout.h"
#include "compressed_inputs/wma/wma_check.h"
#include "compressed_inputs/wma/wma_fields.h"
#include "compressed_inputs/wma/wma_header_info.h"
#include "compressed_inputs/wma/wma_istream.h"
#include "compressed_inputs/wma/wma_runtime_thread.h"
#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/location_text.h"
#include "foundation/fs/pieced_stream.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/text_compare.h"
#include "foundation/kpl/utf8.h"
#include "foundation/services/service_registry.h"
#include "inputs/input_facets.h"
#include "metadata/audio_block.h"
#include "metadata/track_info.h"

namespace {

// The codec's delay (wma_start_delay) is measured with Wine's Windows Media runtime, which gives it before the
// stream's first sample at every start, a frame whose contents even differ from run to run. Windows' own runtime
// has not been seen to: there the decode is played as the runtime gives it, rather than cut by a frame of audio.
uint32_t runtime_lead_in(bool audio_present, uint16_t format_tag, uint32_t sample_rate) {
    if (!audio_present) return 0;
    static const bool wine_runtime = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine_runtime ? wma_start_delay(format_tag, sample_rate) : 0;
}

constexpr HRESULT ns_e_no_more_samples = static_cast<HRESULT>(0xC00D0BCF);
constexpr HRESULT ns_e_range_past_end = static_cast<HRESULT>(0xC00D002B);
// What one decode call gathers at least: about 0.37 s of 16-bit stereo at 44.1 kHz.
constexpr size_t decode_batch_bytes = 64 * 1024;

const GUID g_major_audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

template <class T>
class com_ref {
public:
    com_ref() = default;
    com_ref(const com_ref&) = delete;
    com_ref& operator=(const com_ref&) = delete;
    ~com_ref() { reset(); }
    void reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    T** put() {
        reset();
        return &m_p;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

template <class T, class From>
HRESULT query(From* from, com_ref<T>& out) {
    return from->QueryInterface(__uuidof(T), reinterpret_cast<void**>(out.put()));
}

using create_sync_reader_fn = HRESULT(WINAPI*)(IUnknown*, DWORD, IWMSyncReader**);
using create_editor_fn = HRESULT(WINAPI*)(IWMMetadataEditor**);

const char* const g_runtime_missing = "WMA support requires Windows Media runtime libraries installed";
const char* const g_runtime_old = "WMA support requires a newer version of Windows Media runtime libraries installed";

// What a refusal of the runtime's reader means when the header is sound and names an audio codec other than those
// every runtime that opens files at all decodes (the WMA family, MP3, PCM): the system has no decoder for it. The
// runtime itself says only "Call failed." then. Empty for those codecs and for no audio stream.
std::string missing_decoder_text(const asf_audio_format& audio, bool protected_content) {
    const uint16_t tag = audio.format_tag;
    if (!audio.present || protected_content || (tag >= 0x160 && tag <= 0x163) || tag == 0x55 || tag == 0x01) {
        return {};
    }
    const char* name = tag == 0x0A ? "WMA Voice" : tag == 0x130 ? "ACELP" : nullptr;
    if (name) return std::string("The system has no ") + name + " decoder";
    char text[64];
    std::snprintf(text, sizeof text, "The system has no decoder for audio format 0x%04X", tag);
    return text;
}

// The runtime's side of an open file: the module, the reader and its chosen audio stream, the editor. Made, used
// and released only by calls on the file's runtime thread (wma_runtime_thread), which share it with the file.
struct runtime_side {
    ~runtime_side() { release(); }

    void release() {
        if (reader) reader->Close();
        reader.reset();
        editor.reset();
        sample.reset();
        if (module) FreeLibrary(module);
        module = nullptr;
    }

    void load_module() {
        if (module) return;
        wchar_t folder[MAX_PATH + 1] = {0};
        UINT n = GetSystemDirectoryW(folder, MAX_PATH);
        if (n == 0 || n > MAX_PATH) throw ketrel_io::exception_io(g_runtime_missing);
        std::wstring path(folder, n);
        if (path.back() != L'\\') path += L'\\';
        path += L"wmvcore.dll";
        module = LoadLibraryW(path.c_str());
        if (!module) throw ketrel_io::exception_io(g_runtime_missing);
    }

    FARPROC entry(const char* name) {
        FARPROC f = GetProcAddress(module, name);
        if (!f) throw ketrel_io::exception_io(g_runtime_old);
        return f;
    }

    // The reader over the file, the audio stream and the output format.
    // A refusal of the file is told as `refused` when that is not empty (missing_decoder_text).
    void open(file_stream_ref file, const std::string& refused, const asf_audio_format& wanted) {
        auto create = reinterpret_cast<create_sync_reader_fn>(reinterpret_cast<void (*)()>(entry("WMCreateSyncReader")));
        wma_check(create(nullptr, 0, reader.put()), "WMCreateSyncReader");
        com_ref<IStream> stream;
        *stream.put() = wma_file_istream_create(std::move(file));
        const HRESULT hr = reader->OpenStream(stream.get());
        codec_refused = FAILED(hr) && !refused.empty();
        if (codec_refused) throw ketrel_io::exception_io(refused.c_str());
        wma_check(hr, "IWMSyncReader::OpenStream");
        ended = false;
        failure = nullptr;
        find_audio_stream(wanted);
        set_output();
    }

    // The audio stream the header chose (`wanted`: its format as the header states it), or the first audio stream;
    // the reader then reads that stream alone. Wine's reader numbers the streams in an order of its own that can
    // change from run to run, and describes each by its decoded format, so the stream is found by its rate and
    // channels first, then by its average bytes per second (the stream's own format, as Windows describes it),
    // then by its number. A stream left selected that nobody reads (a cover picture's, another bitrate's) makes
    // Wine's reader pick among the streams or drop the start of the audio from run to run.
    void find_audio_stream(const asf_audio_format& wanted) {
        com_ref<IWMProfile> profile;
        wma_check(query(reader.get(), profile), "WMReader::QueryInterface");
        DWORD count = 0;
        wma_check(profile->GetStreamCount(&count), "IWMProfile::GetStreamCount");
        std::vector<WORD> numbers;
        DWORD chosen = count;
        int chosen_match = -1;
        for (DWORD i = 0; i < count; ++i) {
            com_ref<IWMStreamConfig> config;
            wma_check(profile->GetStream(i, config.put()), "IWMProfile::GetStream");
            WORD number = 0;
            wma_check(config->GetStreamNumber(&number), "IWMStreamConfig::GetStreamNumber");
            numbers.push_back(number);
            std::vector<uint8_t> bytes;
            const WM_MEDIA_TYPE* mt = media_type(config.get(), bytes);
            if (!IsEqualGUID(mt->majortype, g_major_audio)) continue;
            WAVEFORMATEX wf;
            std::memset(&wf, 0, sizeof wf);
            const size_t format_at = static_cast<size_t>(mt->pbFormat - bytes.data());
            if (mt->pbFormat && mt->cbFormat >= 16 && format_at <= bytes.size() && bytes.size() - format_at >= 16) {
                std::memcpy(&wf, mt->pbFormat, 16);
            }
            int match = 0;
            if (wanted.present) {
                if (wf.nSamplesPerSec == wanted.sample_rate && wf.nChannels == wanted.channels) match += 4;
                if (wf.nAvgBytesPerSec == wanted.average_bytes_per_second) match += 2;
                if (number == wanted.stream_number) match += 1;
            }
            if (match > chosen_match) {
                chosen = i;
                chosen_match = match;
                major_type = mt->majortype;
                subtype = mt->subtype;
            }
        }
        if (chosen == count) throw ketrel_io::exception_io_data("Could not find audio stream");
        stream_number = numbers[chosen];
        if (count > 1) {
            std::vector<WMT_STREAM_SELECTION> selections(count, WMT_OFF);
            selections[chosen] = WMT_ON;
            // A runtime that cannot select streams reads them all, as before.
            reader->SetStreamsSelected(static_cast<WORD>(count), numbers.data(), selections.data());
        }
    }

    // A stream's media type, held in `bytes`.
    static const WM_MEDIA_TYPE* media_type(IWMStreamConfig* config, std::vector<uint8_t>& bytes) {
        com_ref<IWMMediaProps> props;
        wma_check(query(config, props));
        DWORD size = 0;
        wma_check(props->GetMediaType(nullptr, &size));
        if (size < sizeof(WM_MEDIA_TYPE)) throw ketrel_io::exception_io_data();
        bytes.assign(size, 0);
        WM_MEDIA_TYPE* mt = reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data());
        wma_check(props->GetMediaType(mt, &size));
        return mt;
    }

    void set_output() {
        wma_check(reader->GetOutputNumberForStream(stream_number, &output_number));
        BOOL yes = TRUE;
        DWORD zero = 0;
        wma_check(reader->SetOutputSetting(output_number, L"EnableDiscreteOutput", WMT_TYPE_BOOL,
                                           reinterpret_cast<const BYTE*>(&yes), sizeof yes),
                  "IWMSyncReader::SetOutputSetting");
        wma_check(reader->SetOutputSetting(output_number, L"SpeakerConfig", WMT_TYPE_DWORD,
                                           reinterpret_cast<const BYTE*>(&zero), sizeof zero),
                  "IWMSyncReader::SetOutputSetting");
        DWORD formats = 0;
        wma_check(reader->GetOutputFormatCount(output_number, &formats));
        if (formats == 0) throw ketrel_io::exception_io_data();
        com_ref<IWMOutputMediaProps> props;
        wma_check(reader->GetOutputFormat(output_number, 0, props.put()));
        DWORD size = 0;
        wma_check(props->GetMediaType(nullptr, &size), "IWMOutputMediaProps::GetMediaType");
        if (size < sizeof(WM_MEDIA_TYPE)) throw ketrel_io::exception_io_data();
        std::vector<uint8_t> bytes(size);
        WM_MEDIA_TYPE* mt = reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data());
        wma_check(props->GetMediaType(mt, &size), "IWMOutputMediaProps::GetMediaType");
        if (!mt->pbFormat || mt->cbFormat < sizeof(WAVEFORMATEX) - sizeof(WORD) ||
            static_cast<size_t>(mt->pbFormat - bytes.data()) > size ||
            size - static_cast<size_t>(mt->pbFormat - bytes.data()) < mt->cbFormat) {
            throw ketrel_io::exception_io_data();
        }
        WAVEFORMATEX wf;
        std::memset(&wf, 0, sizeof wf);
        std::memcpy(&wf, mt->pbFormat, std::min<size_t>(sizeof wf, mt->cbFormat));
        sample_rate = wf.nSamplesPerSec;
        channels = wf.nChannels;
        bits = wf.wBitsPerSample;
        if (sample_rate < 1000 || sample_rate > 2822400 || channels == 0 || bits == 0 || bits % 8) {
            throw ketrel_io::exception_io_data();
        }
        wma_check(reader->SetOutputProps(output_number, props.get()), "IWMSyncReader::SetOutputProps");
    }

    // Samples of the audio stream into `pcm`, the whole frames of each, until it holds at least `enough` bytes or
    // the samples end; false once they ended with nothing to give. One call on the runtime's thread takes many
    // samples: under Wine every hand-over to that thread and back costs more than decoding a sample. A failure
    // after some samples is kept for the next call, so that the audio before it still plays, as it would were the
    // samples taken one by one.
    bool next_samples(size_t enough) {
        pcm.clear();
        if (failure) {
            std::exception_ptr kept = failure;
            failure = nullptr;
            std::rethrow_exception(kept);
        }
        const size_t frame = static_cast<size_t>(channels) * (bits / 8);
        while (!ended && pcm.size() < enough) {
            try {
                ended = !next_sample(frame);
            } catch (...) {
                if (pcm.empty()) throw;
                failure = std::current_exception();
                break;
            }
        }
        return !pcm.empty();
    }

    // Starts the samples again at `start` (100 ns units); false when the file ends before it.
    bool set_range(QWORD start) {
        ended = false;
        failure = nullptr;
        HRESULT hr = reader->SetRange(start, 0);
        if (hr == ns_e_range_past_end) return false;
        wma_check(hr, "IWMSyncReader::SetRange");
        return true;
    }

    // The next sample's whole frames of `frame` bytes, added to `pcm`; false at the end.
    bool next_sample(size_t frame) {
        sample.reset();
        QWORD time = 0, duration = 0;
        DWORD flags = 0, output = 0;
        WORD stream = 0;
        HRESULT hr = reader->GetNextSample(stream_number, sample.put(), &time, &duration, &flags, &output, &stream);
        if (hr == ns_e_no_more_samples) return false;
        wma_check(hr, "IWMSyncReader::GetNextSample");
        BYTE* data = nullptr;
        DWORD length = 0;
        wma_check(sample->GetBufferAndLength(&data, &length), "INSSBuffer::GetBufferAndLength");
        pcm.insert(pcm.end(), data, data + (length - length % frame));
        sample.reset();
        return true;
    }

    // The attributes of one stream; false when the runtime cannot list them.
    bool attributes(WORD stream, std::vector<wma_attribute>& out) {
        if (!reader) return false;
        com_ref<IWMHeaderInfo3> info;
        if (FAILED(query(reader.get(), info))) return false;
        return wma_runtime_attributes(info.get(), stream, out);
    }

    double duration() {
        com_ref<IWMHeaderInfo> info;
        if (!reader || FAILED(query(reader.get(), info))) return 0;
        WORD stream = 0, length = 8;
        WMT_ATTR_DATATYPE type;
        QWORD value = 0;
        if (FAILED(info->GetAttributeByName(&stream, L"Duration", &type, reinterpret_cast<BYTE*>(&value), &length)) ||
            type != WMT_TYPE_QWORD || length != 8) {
            return 0;
        }
        return static_cast<double>(value) / 10000000.0;
    }

    // The metadata editor; false when the runtime has none that works (under Wine it is a stub).
    bool create_editor() {
        editor.reset();
        FARPROC make = GetProcAddress(module, "WMCreateEditor");
        if (!make) return false;
        if (FAILED(reinterpret_cast<create_editor_fn>(reinterpret_cast<void (*)()>(make))(editor.put())) || !editor) {
            editor.reset();
            return false;
        }
        return true;
    }

    // The editor on a file: false when it cannot open it.
    bool edit(const std::wstring& path, const wma_attribute_edit& edit) {
        if (FAILED(editor->Open(path.c_str()))) return false;
        try {
            com_ref<IWMHeaderInfo3> info;
            wma_check(query(editor.get(), info), "IWMMetadataEditor::QueryInterface");
            wma_runtime_retag(info.get(), edit.values, &edit.replaced);
            wma_check(editor->Flush(), "IWMMetadataEditor::Flush");
        } catch (...) {
            editor->Close();
            throw;
        }
        wma_check(editor->Close(), "IWMMetadataEditor::Close");
        return true;
    }

    HMODULE module = nullptr;
    com_ref<IWMSyncReader> reader;
    com_ref<IWMMetadataEditor> editor;
    com_ref<INSSBuffer> sample;
    WORD stream_number = 0;
    DWORD output_number = 0;
    GUID major_type = GUID_NULL;
    GUID subtype = GUID_NULL;
    uint32_t sample_rate = 0, channels = 0, bits = 0;
    std::vector<uint8_t> pcm;
    // The samples ended; a failure of the runtime kept for the next call (next_samples).
    bool ended = false;
    std::exception_ptr failure;
    // Answers of the calls that answer something.
    bool answer = false;
    bool codec_refused = false;   // the last open failed on a file in a codec not every runtime decodes
    double seconds = 0;
    std::vector<wma_attribute> listed[2];
};

// What the facets share: one open file and the runtime's side of it, on a thread of its own.
class wma_file {
public:
    wma_file() : m_runtime_side(std::make_shared<runtime_side>()) {}
    ~wma_file() = default;
    wma_file(const wma_file&) = delete;
    wma_file& operator=(const wma_file&) = delete;

    void open(file_stream_ref file, const char* path, input_open_reason reason, const abort_signal& abort) {
        m_path = path;
        m_for_writing = reason == input_open_write;
        if (file.get() ? file->is_remote() : file_system_is_remote(path)) {
            throw ketrel_io::exception_io_object_is_remote();
        }
        m_file = file;
        if (reason == input_open_info && open_from_header(abort)) return;
        runtime([side = m_runtime_side] { side->load_module(); }, abort);
        if (m_for_writing) {
            open_for_writing(abort);
            return;
        }
        open_reader(abort);
    }

    uint32_t subsong_count() { return 1; }
    uint32_t subsong_id(uint32_t) { return 0; }

    void get_info(uint32_t subsong, track_info& info, const abort_signal& abort) {
        check_subsong(subsong);
        abort.check();
        std::vector<wma_attribute> stream0, audio;
        bool listed = false;
        uint32_t sample_rate = 0, channels = 0, bits = 0;
        kpl::guid subtype;
        if (m_header_only) {
            header_attributes(m_audio.stream_number, stream0, audio);
            sample_rate = m_audio.sample_rate;
            channels = m_audio.channels;
            bits = m_audio.bits_per_sample;
            subtype = wma_subtype_of_format_tag(m_audio.format_tag);
        } else {
            const WORD audio_stream = m_stream_number;
            runtime(
                [side = m_runtime_side, audio_stream] {
                    side->listed[0].clear();
                    side->listed[1].clear();
                    side->answer =
                        side->attributes(0, side->listed[0]) && side->attributes(audio_stream, side->listed[1]);
                    side->seconds = side->answer ? side->duration() : 0;
                },
                abort);
            listed = m_runtime_side->answer;
            if (listed) {
                stream0.swap(m_runtime_side->listed[0]);
                audio.swap(m_runtime_side->listed[1]);
            } else {
                header_attributes(m_stream_number, stream0, audio);
            }
            if (!IsEqualGUID(m_major_type, g_major_audio)) {
                throw ketrel_io::exception_io("Internal error (media type is not audio)");
            }
            sample_rate = m_sample_rate;
            channels = m_channels;
            std::memcpy(&subtype, &m_subtype, sizeof subtype);
            bits = m_bits;
            if (m_audio.present) {
                const kpl::guid own = wma_subtype_of_format_tag(m_audio.format_tag);
                if (!kpl::guid_equal(own, subtype)) {
                    // The runtime describes the decoded output, not the stream: take the file's own format.
                    subtype = own;
                    if (m_audio.bits_per_sample) bits = m_audio.bits_per_sample;
                }
            }
        }
        wma_info_from_attributes(stream0, info);
        wma_info_from_attributes(audio, info);
        wma_keep_first_numbers(info);
        info.info_set_int("samplerate", sample_rate);
        info.info_set_int("channels", channels);
        wma_codec_fields(subtype, bits, info);
        double seconds = 0;
        if (!wma_duration_seconds(stream0, seconds) && listed) {
            // The runtime listed attributes but no duration; the reader still answers it by name.
            seconds = m_runtime_side->seconds;
        }
        if (seconds > 0) {
            // The length played: the decode leaves out the codec's delay.
            const uint32_t lead_in = runtime_lead_in(m_audio.present, m_audio.format_tag, m_audio.sample_rate);
            if (lead_in && sample_rate) seconds = std::max(0.0, seconds - static_cast<double>(lead_in) / sample_rate);
            info.set_length(seconds);
        }
    }

    file_stats get_file_stats(const abort_signal& abort) {
        if (m_runtime) m_runtime->check();
        return file_stats_read(*m_file, abort);
    }

    void initialise(uint32_t subsong, const abort_signal& abort) {
        check_subsong(subsong);
        seek(0, abort);
    }

    bool decode(audio_block& block, const abort_signal& abort) {
        for (;;) {
            abort.check();
            if (m_end_reached || !m_reader_open) return false;
            runtime([side = m_runtime_side] { side->answer = side->next_samples(decode_batch_bytes); }, abort);
            if (!m_runtime_side->answer) {
                m_end_reached = true;
                return false;
            }
            const std::vector<uint8_t>& pcm = m_runtime_side->pcm;
            // The codec's delay that the runtime gives before the stream's first sample (runtime_lead_in).
            const size_t frame = static_cast<size_t>(m_channels) * (m_bits / 8);
            const size_t dropped = std::min<size_t>(m_lead_in, pcm.size() / frame);
            m_lead_in -= static_cast<uint32_t>(dropped);
            if (dropped * frame == pcm.size()) continue;
            block.set_wave_pcm(pcm.data() + dropped * frame, pcm.size() - dropped * frame, m_sample_rate, m_channels,
                               channel_mask_default(m_channels), m_bits);
            return true;
        }
    }

    void seek(double seconds, const abort_signal& abort) {
        abort.check();
        if (!m_reader_open) throw ketrel_io::exception_io_data();
        const QWORD start = wma_seek_start(seconds, m_sample_rate);
        runtime(
            [side = m_runtime_side, start] { side->answer = side->set_range(start); },
            abort);
        m_end_reached = !m_runtime_side->answer;
        // Every start of the runtime's decode, at the beginning or after a seek, begins with the codec's delay.
        m_lead_in = runtime_lead_in(m_audio.present, m_audio.format_tag, m_audio.sample_rate);
    }

    void on_idle(const abort_signal&) {}

    void stage_info(uint32_t subsong, const track_info& info, const abort_signal& abort) {
        check_subsong(subsong);
        close_reader(abort);
        try {
            if (!m_file.get()) filesystem_open_mode(m_file, m_path.c_str(), input_open_write, abort);
            // A write is an edit: the attributes of the fields that changed against what the header holds now
            // are replaced, every other one stays as stored (its type, language and stream, WM/Track beside
            // WM/TrackNumber).
            std::vector<wma_attribute> stored;
            const track_info_store stored_fields = stored_info(stored, abort);
            const wma_attribute_edit edit = wma_attribute_edit_of(stored_fields, info, stored);
            if (edit.empty()) {
                reopen_after_write(abort);
                return;
            }
            // A file shown to the runtime rearranged is not handed to its editor, which would read it as it is
            // on disk: the program's own writer keeps every byte after the attributes where it was.
            if (!m_view.empty() || !write_with_editor(edit, abort)) {
                asf_write_tags(m_file, m_path.c_str(), edit.values, abort, &edit.replaced);
            }
        } catch (...) {
            // The file is as it was; the object stays usable on it when it can.
            try {
                open_reader(abort);
            } catch (...) {
            }
            throw;
        }
        reopen_after_write(abort);
    }

    void commit_info(const abort_signal&) {}

private:
    // The file holds the new tags: a reader that does not open on it again (the runtime fails or stops
    // responding on a damaged file) does not make the write a failure. What the object is asked next then
    // comes from the header, or is refused.
    void reopen_after_write(const abort_signal& abort) {
        try {
            open_reader(abort);
        } catch (const ketrel_io::exception_io&) {
        } catch (const ketrel_io::exception_aborted&) {
        }
    }

    // The fields the file's header holds now, as get_info reads them from its attributes (all of them in
    // `attributes`).
    track_info_store stored_info(std::vector<wma_attribute>& attributes, const abort_signal& abort) {
        asf_header header;
        asf_header_read(*m_file, header, abort);
        std::vector<wma_attribute> stream0, audio;
        const uint16_t audio_stream = header.audio.present ? header.audio.stream_number : 0;
        for (const wma_attribute& a : header.attributes) {
            if (a.stream == 0) stream0.push_back(a);
            else if (a.stream == audio_stream) audio.push_back(a);
        }
        track_info_store info;
        wma_info_from_attributes(stream0, info);
        wma_info_from_attributes(audio, info);
        wma_keep_first_numbers(info);
        attributes = std::move(header.attributes);
        return info;
    }

    void check_subsong(uint32_t subsong) {
        if (subsong != 0) throw ketrel_io::exception_io_data();
    }

    // A call on the runtime's thread, started by the first call. Once one is given up, the file object is left to
    // the runtime, which may still be reading it: later work opens the file afresh, should it get that far.
    void runtime(std::function<void()> work, const abort_signal& abort) {
        if (!m_runtime) {
            m_runtime.reset(new wma_runtime_thread([side = m_runtime_side] { side->release(); }));
        }
        try {
            m_runtime->call(std::move(work), abort);
        } catch (...) {
            if (m_runtime->given_up()) {
                m_file.reset();
                m_reader_open = false;
            }
            throw;
        }
    }

    void close_reader(const abort_signal& abort) {
        if (!m_reader_open) return;
        m_reader_open = false;
        runtime(
            [side = m_runtime_side] {
                if (side->reader) side->reader->Close();
                side->reader.reset();
            },
            abort);
    }

    // Open step 3 onwards: the file, the reader over it, the audio stream and the output format.
    void open_reader(const abort_signal& abort) {
        if (m_runtime) m_runtime->check();
        filesystem_open_mode(m_file, m_path.c_str(), m_for_writing ? input_open_write : input_open_info, abort);
        // A file whose header the program cannot read is refused before the runtime sees it: the runtime's
        // failure says little ("Call failed.") and under Wine a cut header can leave its reader hanging.
        read_header(abort);
        m_file->rewind(abort);
        file_stream_ref shown = m_view.empty() ? m_file : pieced_stream::create(*m_file, m_view);
        runtime([side = m_runtime_side, file = shown, refused = missing_decoder_text(m_audio, m_protected),
                 wanted = m_audio] {
            side->open(file, refused, wanted);
        }, abort);
        m_reader_open = true;
        m_stream_number = m_runtime_side->stream_number;
        m_major_type = m_runtime_side->major_type;
        m_subtype = m_runtime_side->subtype;
        m_sample_rate = m_runtime_side->sample_rate;
        m_channels = m_runtime_side->channels;
        m_bits = m_runtime_side->bits;
        m_end_reached = false;
    }

    // A tag write needs no decoder: a file the runtime's reader refuses in a codec that not every system decodes
    // (a voice codec) is written as its header describes it, as an info open reads it, by the runtime's editor or
    // the program's own writer.
    void open_for_writing(const abort_signal& abort) {
        try {
            open_reader(abort);
        } catch (const ketrel_io::exception_io&) {
            if (!m_runtime_side->codec_refused) throw;
            m_header_only = true;
        }
    }

    // The program's own reading of the header: the attributes for when the runtime cannot list them, and the
    // stream's own format.
    void read_header(const abort_signal& abort) {
        m_header_attributes.clear();
        asf_header h;
        asf_header_read(*m_file, h, abort);
        // A file with any sound holds a Data Object with one packet whose payloads are all there. Under Wine the
        // runtime's open can wait for ever on a file cut before that, so such a file is refused here; a last
        // packet missing only padding, and a Data Object stored inside the header, are shown to the runtime
        // rearranged (asf_layout.h).
        asf_runtime_view view = asf_runtime_view_plan(*m_file, h, abort);
        m_view = std::move(view.pieces);
        m_header_attributes = std::move(h.attributes);
        m_audio = h.audio;
        m_protected = h.protected_content;
    }

    // An info open answered by the header alone, without the runtime: the header names the played audio stream's
    // rate and channels, and bits for the lossless rows, in a format whose decoded output keeps them. False
    // (nothing decided) for a file only the runtime can describe: no audio stream the header reader knows,
    // protected content, another format; those open the runtime's reader as a decode does.
    bool open_from_header(const abort_signal& abort) {
        filesystem_open_mode(m_file, m_path.c_str(), input_open_info, abort);
        read_header(abort);
        if (!m_audio.present || m_protected) return false;
        const uint16_t tag = m_audio.format_tag;
        const bool lossless = tag == 0x01 || tag == 0x163;
        if (!lossless && tag != 0x55 && tag != 0x160 && tag != 0x161 && tag != 0x162) return false;
        // The checks the runtime's output format gets.
        const uint32_t bits = m_audio.bits_per_sample;
        if (m_audio.sample_rate < 1000 || m_audio.sample_rate > 2822400 || m_audio.channels == 0 ||
            (lossless && (bits == 0 || bits % 8 || bits > 32))) {
            throw ketrel_io::exception_io_data("Corrupted ASF header (audio format)");
        }
        m_header_only = true;
        return true;
    }

    // The header's attributes of stream 0 and of the audio stream.
    void header_attributes(WORD audio_stream, std::vector<wma_attribute>& stream0, std::vector<wma_attribute>& audio) {
        for (const wma_attribute& a : m_header_attributes) {
            if (a.stream == 0) stream0.push_back(a);
            else if (a.stream == audio_stream) audio.push_back(a);
        }
    }

    // The runtime's metadata editor on a temporary copy beside the file; false when the runtime has no
    // working editor (then nothing was changed).
    bool write_with_editor(const wma_attribute_edit& edit, const abort_signal& abort) {
        runtime([side = m_runtime_side] { side->answer = side->create_editor(); }, abort);
        if (!m_runtime_side->answer) return false;
        return wma_rewrite_through_copy(
            m_file, m_path.c_str(),
            [&](const std::wstring& copy) {
                runtime([side = m_runtime_side, copy, edit] { side->answer = side->edit(copy, edit); }, abort);
                return m_runtime_side->answer;
            },
            abort);
    }

    kpl::utf8_string_tight m_path;
    bool m_for_writing = false;
    file_stream_ref m_file;
    std::shared_ptr<runtime_side> m_runtime_side;
    std::unique_ptr<wma_runtime_thread> m_runtime;
    bool m_header_only = false;   // an info open the header answers (no runtime), or a write without a decoder
    bool m_reader_open = false;
    WORD m_stream_number = 0;
    GUID m_major_type = GUID_NULL;
    GUID m_subtype = GUID_NULL;
    uint32_t m_sample_rate = 0, m_channels = 0, m_bits = 0;
    bool m_end_reached = false;
    uint32_t m_lead_in = 0;   // sample frames still to drop at the start of the runtime's decode
    std::vector<wma_attribute> m_header_attributes;
    asf_audio_format m_audio;
    bool m_protected = false;
    std::vector<stream_piece> m_view;   // the file as the runtime is shown it; empty: as it is
};

class wma_input final
    : public facet_input<file_decoder<wma_file>, file_info_reader<wma_file>, file_info_writer<wma_file>> {
public:
    bool accepts_content_type(const char*) override { return false; }
    bool accepts_extension(const char* path, const char* extension) override {
        if (kpl::stricmp_ascii(extension, "wma") != 0 && kpl::stricmp_ascii(extension, "wmv") != 0 &&
            kpl::stricmp_ascii(extension, "asf") != 0) {
            return false;
        }
        return !file_system_is_remote(path);
    }
};

service_factory_single<wma_input, input_service> g_wma_input;

}  // namespace

input_service& wma_input_service() { return g_wma_input.instance(); }
