// Feeding and draining a Media Foundation transform, over a stand-in transform that refuses input while it
// holds output and that changes its output format at the first output, as real decoders do; and the MPEG
// decoder's Media Foundation path over a stand-in MP3 transform registered under the system transform's class.

#include <doctest/doctest.h>

#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfobjects.h>
#include <mftransform.h>

#include <deque>
#include <string>
#include <vector>

#include "compressed_inputs/mpeg/mpeg_frame.h"
#include "compressed_inputs/system_codecs/mf_audio_transform.h"
#include "compressed_inputs/system_codecs/system_codecs.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/audio_block.h"
#include "tests/compressed_inputs/compressed_test_support.h"

namespace {

// Two kinds of in-process IMFTransform queue a small record for each packet in ProcessInput and
// turn it into constant-valued samples in ProcessOutput, so the value and length of a run show
// which packet it came from. One kind is handed straight to mf_audio_transform through adopt. The
// other is made by a class factory that the test registers with COM before it opens the decoder,
// so the decoder's own creation path runs. The input type has to be set before the output type,
// because the MP3 transform compares the second with what the first stored. Where a test reads a
// transform's counters after decoding, it or the factory holds a reference of its own.
typedef HRESULT(WINAPI* create_media_type_fn)(IMFMediaType**);

// Looks the function up at run time, so the test program starts even on a system without
// mfplat.dll; the result is then null and the tests skip themselves. The module stays loaded,
// which keeps the returned pointer callable. The cast through a plain function pointer avoids a
// warning about incompatible function types.
create_media_type_fn media_type_maker() {
    HMODULE module = LoadLibraryW(L"mfplat.dll");
    return module ? reinterpret_cast<create_media_type_fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, "MFCreateMediaType")))
                  : nullptr;
}

// Local definitions of the Media Foundation ids used below. They have to equal the system's
// values, because the media types cross between these transforms and the decoder, and an attribute
// stored under another key would simply not be found.
const GUID pcm_subtype = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID audio_major = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID major_type_key = {0x48eba18e, 0xf8c9, 0x4687, {0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f}};
const GUID subtype_key = {0xf7e34c9a, 0x42e8, 0x4714, {0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5}};
const GUID channels_key = {0x37e48bf5, 0x645e, 0x4c5b, {0x89, 0xde, 0xad, 0xa9, 0xe2, 0x9b, 0x69, 0x6a}};
const GUID rate_key = {0x5faeeae7, 0x0290, 0x4c31, {0x9e, 0x8a, 0xc5, 0x34, 0xf6, 0x8d, 0x9d, 0xba}};
const GUID bits_key = {0xf2deb57f, 0x40fa, 0x4764, {0xaa, 0x33, 0xed, 0x4f, 0x2d, 0x1f, 0xf6, 0x69}};

// What both stand-in transforms share: one stream each way, whole output samples of at most `output_bytes`,
// the output type set last (held), reference counting, and "not implemented" for what the decoder never asks.
class stand_in_transform_base : public IMFTransform {
public:
    // `output_bytes` must cover the largest output a derived class writes, since the caller sizes
    // its buffer from it. With 65536 bytes there is room for 16384 stereo 16-bit frames.
    explicit stand_in_transform_base(DWORD output_bytes) : m_output_bytes(output_bytes) {}

    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    // The count is a plain integer, so a transform must be used from one thread at a time. After
    // the last Release the object is gone, which is why the count is returned from a local copy.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* in, DWORD* out) override {
        *in = *out = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
        // The flags don't include MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, so the caller has to
        // allocate the output sample, using cbSize. Both ProcessOutput methods rely on this and
        // write straight into the caller's buffer.
        info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES;
        info->cbSize = m_output_bytes;
        info->cbAlignment = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType** type) override {
        if (!m_output) return MF_E_TRANSFORM_TYPE_NOT_SET;
        // The caller gets a reference of its own and must release it; m_output keeps the one held
        // here.
        m_output->AddRef();
        *type = m_output;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }

protected:
    // Protected, so a transform can't be destroyed from outside or put on the stack, only through
    // Release. Virtual, because Release deletes through the base and the derived queue has to be
    // destroyed too.
    virtual ~stand_in_transform_base() {
        if (m_output) m_output->Release();
    }
    IMFMediaType* m_output = nullptr;

private:
    // Starts at 1: the reference of whoever called new. It has to be passed on or released exactly
    // once.
    ULONG m_refs = 1;
    const DWORD m_output_bytes;
};

// Gives one stereo 16-bit frame per input byte, every value 100 x the packet's number (from 1). Its first
// `warm_up` outputs are "need more input"; it refuses input while `capacity` packets wait; it takes only PCM;
// with `change_rate` its first output is a stream change to that rate.
class stand_in_transform final : public stand_in_transform_base {
public:
    // The defaults describe a well-behaved transform: no warm-up, a queue that these short tests
    // never fill, no stream change. `refused` counts the packets turned away by a full queue, for
    // the test to read.
    uint32_t warm_up = 0, capacity = 100, change_rate = 0, refused = 0;
    HRESULT input_error = S_OK, output_type_error = S_OK;  // what ProcessInput and SetOutputType answer instead

    explicit stand_in_transform(uint32_t rate) : stand_in_transform_base(65536), m_rate(rate) {}

    // Answers no interface at all, not even IUnknown, so this transform can only be used through
    // the pointer given to adopt.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Offers a single type, built anew on each call from the current m_rate. After a stream change
    // the same index 0 therefore gives the new rate, which is how the caller learns of it.
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD, DWORD index, IMFMediaType** type) override {
        if (index > 0) return MF_E_NO_MORE_TYPES;
        create_media_type_fn make = media_type_maker();
        if (!make || FAILED(make(type))) return E_FAIL;
        (*type)->SetGUID(major_type_key, audio_major);
        (*type)->SetGUID(subtype_key, pcm_subtype);
        (*type)->SetUINT32(channels_key, 2);
        (*type)->SetUINT32(rate_key, m_rate);
        (*type)->SetUINT32(bits_key, 16);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD, IMFMediaType*, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
        if (FAILED(output_type_error)) return output_type_error;
        GUID subtype;
        if (FAILED(type->GetGUID(subtype_key, &subtype)) || !IsEqualGUID(subtype, pcm_subtype)) return MF_E_INVALIDMEDIATYPE;
        // The new type is referenced before the old one is released, so setting the type that is
        // already held doesn't destroy it in between.
        type->AddRef();
        if (m_output) m_output->Release();
        m_output = type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
        if (message == MFT_MESSAGE_COMMAND_FLUSH) m_pending.clear();
        // Ending the warm-up lets packets still waiting come out at a drain, even when fewer calls
        // were made than the warm-up asked for.
        if (message == MFT_MESSAGE_COMMAND_DRAIN) warm_up = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD, IMFSample* sample, DWORD) override {
        if (FAILED(input_error)) return input_error;
        // A refused packet gets no number, as m_packets advances only on acceptance. A caller that
        // dropped the fourth packet (40 bytes) would give the fifth (15 bytes) the number 4, so
        // the loss shows as {4, 15} where {4, 40} is expected.
        if (m_pending.size() >= capacity) {
            ++refused;
            return MF_E_NOTACCEPTING;
        }
        DWORD length = 0;
        // Only the length is used; the packet's contents don't matter here.
        sample->GetTotalLength(&length);
        m_pending.push_back({++m_packets, length});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER* out, DWORD* status) override {
        *status = 0;
        // Reported once: change_rate is cleared before returning, and the waiting packet stays
        // queued. The caller has to set a new output type and ask again to get that packet's
        // samples. m_output still holds the old type until then.
        if (change_rate) {
            m_rate = change_rate;
            change_rate = 0;
            return MF_E_TRANSFORM_STREAM_CHANGE;
        }
        // Checked before the warm-up, so a call with nothing queued doesn't use up one of the
        // warm-up answers.
        if (m_pending.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        if (warm_up > 0) {
            --warm_up;
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        }
        const packet p = m_pending.front();
        m_pending.pop_front();
        IMFMediaBuffer* buffer = nullptr;
        // GetBufferByIndex adds a reference, which the Release after writing gives back.
        if (FAILED(out->pSample->GetBufferByIndex(0, &buffer))) return E_FAIL;
        BYTE* data = nullptr;
        DWORD max = 0;
        buffer->Lock(&data, &max, nullptr);
        int16_t* samples = reinterpret_cast<int16_t*>(data);
        // Two 16-bit values for each input byte, one per channel. The product fits 16 bits up to
        // packet 327.
        for (uint32_t i = 0; i < 2 * p.bytes; ++i) samples[i] = static_cast<int16_t>(100 * p.number);
        buffer->Unlock();
        // The caller learns the amount of output only from this length. A frame takes 4 bytes, so
        // a 40-byte packet gives 160 bytes.
        buffer->SetCurrentLength(p.bytes * 4);
        buffer->Release();
        return S_OK;
    }

private:
    struct packet {
        uint32_t number, bytes;
    };
    uint32_t m_rate;
    uint32_t m_packets = 0;
    std::deque<packet> m_pending;
};

// The packet numbers of the block's frames, in order, one entry per run.
std::vector<std::pair<int, uint32_t>> runs(const audio_block& block) {
    // The block must be stereo, as the index steps by two and only the first channel is read. Runs
    // are joined within one block only: a packet split over two blocks would give two entries, and
    // the comparison would fail.
    std::vector<std::pair<int, uint32_t>> out;
    for (uint32_t i = 0; i < block.get_sample_count(); ++i) {
        // Undoes the scaling to float: packet 3 has the value 300, stored as 300 / 32768, and 300
        // / 100 gives 3 again. Adding 0.5 before the cut to an integer absorbs float rounding.
        const int number = static_cast<int>(block.get_data()[2 * i] * 32768.0f / 100.0f + 0.5f);
        if (out.empty() || out.back().first != number)
            out.push_back({number, 1});
        else
            ++out.back().second;
    }
    return out;
}

// Decodes MPEG frames as a system MP3 transform fixed at its input type would: every packet gives its frame's
// samples per frame at the input type's rate and channels, each value the packet's number (bytes 4-5 of the
// frame) / 1000. It keeps `latency` packets back (chosen by the input type's rate) until more input or a drain.
// It counts the frames whose header has another format than its input type (fed on past a join of two formats).
class stand_in_mp3_transform final : public stand_in_transform_base {
public:
    // Set by SetInputType, except for foreign_frames, which ProcessInput counts up. They are
    // public so that the test can check them once decoding is over.
    uint32_t rate = 0, channels = 0, latency = 0, foreign_frames = 0;
    // Filled in by the factory before the decoder gets the transform, because SetInputType picks
    // one of the two.
    uint32_t latency_at_44100 = 0, latency_other = 0;

    // Room for the largest frame: 1152 samples in 2 channels of 2 bytes, 4608 bytes.
    stand_in_mp3_transform() : stand_in_transform_base(1152 * 2 * 2) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        // This transform is created through COM, which asks for an interface by id, so it has to
        // answer for IUnknown and IMFTransform. The reference added here belongs to the caller and
        // comes on top of the creation reference.
        if (IsEqualGUID(id, __uuidof(IUnknown)) || IsEqualGUID(id, __uuidof(IMFTransform))) {
            AddRef();
            *out = static_cast<IMFTransform*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD, DWORD, IMFMediaType**) override {
        // With no types to enumerate, the caller has to build the PCM output type itself and offer
        // it to SetOutputType.
        return MF_E_NO_MORE_TYPES;
    }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD, IMFMediaType* type, DWORD) override {
        // The zeros stay when an attribute is missing, so a type without a rate or channel count
        // is refused like an invalid one.
        UINT32 r = 0, c = 0;
        type->GetUINT32(rate_key, &r);
        type->GetUINT32(channels_key, &c);
        if (r == 0 || c == 0 || c > 2) return MF_E_INVALIDMEDIATYPE;
        rate = r;
        channels = c;
        latency = r == 44100 ? latency_at_44100 : latency_other;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
        GUID subtype;
        UINT32 r = 0, c = 0;
        if (FAILED(type->GetGUID(subtype_key, &subtype)) || !IsEqualGUID(subtype, pcm_subtype)) {
            return MF_E_INVALIDMEDIATYPE;
        }
        type->GetUINT32(rate_key, &r);
        type->GetUINT32(channels_key, &c);
        // The output must have the input type's rate and channels, as nothing here resamples or
        // mixes. This fixes the order: before SetInputType both are 0 and no real type matches.
        if (r != rate || c != channels) return MF_E_INVALIDMEDIATYPE;
        type->AddRef();
        if (m_output) m_output->Release();
        m_output = type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
        if (message == MFT_MESSAGE_COMMAND_FLUSH) m_pending.clear();
        // Stays set until the next accepted packet, so every waiting packet can be taken in as
        // many ProcessOutput calls as it needs.
        if (message == MFT_MESSAGE_COMMAND_DRAIN) m_draining = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD, IMFSample* sample, DWORD) override {
        // At most `latency` + 1 packets wait. With no latency a second packet is refused until the
        // first one's output has been taken.
        if (m_pending.size() > latency) return MF_E_NOTACCEPTING;
        IMFMediaBuffer* buffer = nullptr;
        // Joins the sample's buffers, if there are several, so the header and number can be read
        // from one address. The returned buffer carries a reference that is released below.
        if (FAILED(sample->ConvertToContiguousBuffer(&buffer))) return E_FAIL;
        BYTE* data = nullptr;
        DWORD length = 0;
        buffer->Lock(&data, nullptr, &length);
        mpeg_frame_header h;
        // The length is tested first, so the four header bytes and the two number bytes are known
        // to exist. `h` is read only when the parse succeeded.
        const bool valid = length >= 6 && mpeg_parse_frame_header(data, h);
        if (valid && (h.sample_rate != rate || h.channels != channels)) ++foreign_frames;
        // Everything needed is copied out before Unlock, after which `data` may no longer be used.
        const packet p = {valid ? uint32_t(data[4]) << 8 | data[5] : 0u, valid ? h.samples_per_frame : 0u};
        buffer->Unlock();
        buffer->Release();
        if (!valid) return E_FAIL;
        m_pending.push_back(p);
        // New input ends a drain, and the latency holds packets back again.
        m_draining = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER* out, DWORD* status) override {
        *status = 0;
        // With a latency of 2, packets 1 and 2 wait and packet 1 comes out only when the third has
        // arrived (3 > 2). A drain lifts this for all that are left.
        const bool held_back = !m_draining && m_pending.size() <= latency;
        if (m_pending.empty() || held_back) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        const packet p = m_pending.front();
        m_pending.pop_front();
        IMFMediaBuffer* buffer = nullptr;
        if (FAILED(out->pSample->GetBufferByIndex(0, &buffer))) return E_FAIL;
        BYTE* data = nullptr;
        DWORD max = 0;
        buffer->Lock(&data, &max, nullptr);
        int16_t* samples = reinterpret_cast<int16_t*>(data);
        const uint32_t values = p.samples * channels;
        // Truncation loses little enough to be undone: packet 16 gives 16 * 32768 / 1000 = 524,
        // and 524 / 32768 * 1000 is 15.99, which the test rounds to 16. Numbers must stay below
        // 1000 to fit 16 bits.
        const int16_t value = static_cast<int16_t>(p.number * 32768 / 1000);
        for (uint32_t i = 0; i < values && i * 2 < max; ++i) samples[i] = value;
        buffer->Unlock();
        buffer->SetCurrentLength(values * 2);
        buffer->Release();
        return S_OK;
    }

private:
    struct packet {
        uint32_t number, samples;
    };
    bool m_draining = false;
    std::deque<packet> m_pending;
};

// Makes the stand-in MP3 transforms in place of the system's and keeps each one made.
class stand_in_mp3_factory final : public IClassFactory {
public:
    std::vector<stand_in_mp3_transform*> made;
    uint32_t latency_at_44100 = 0, latency_other = 0;

    // Gives back the creation reference of each transform. Until then the transforms outlive the
    // decoder that used them, so their fields can still be checked.
    ~stand_in_mp3_factory() {
        for (stand_in_mp3_transform* t : made) t->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (IsEqualGUID(id, __uuidof(IUnknown)) || IsEqualGUID(id, __uuidof(IClassFactory))) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Constant counts: the factory lives on the test's stack, and no Release may destroy it. In
    // return the test has to revoke the registration before the factory goes out of scope.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** out) override {
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        stand_in_mp3_transform* t = new stand_in_mp3_transform();
        t->latency_at_44100 = latency_at_44100;
        t->latency_other = latency_other;
        // On success the transform has two references: the creation reference kept through `made`,
        // and the caller's. On failure the caller gets none, and the Release below deletes it.
        const HRESULT hr = t->QueryInterface(id, out);
        if (SUCCEEDED(hr)) {
            made.push_back(t);
        } else {
            t->Release();
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// The system's MP3 decoder transform class.
const GUID clsid_system_mp3 = {0xBBEEA841, 0x0A63, 0x4F52, {0xA7, 0xAB, 0xA9, 0xB3, 0xA8, 0x4E, 0xD3, 0x8A}};

// One frame of zeros under the header `b0..b3`, numbered `number` in bytes 4-5.
std::vector<uint8_t> numbered_frame(const uint8_t (&header)[4], uint32_t number) {
    mpeg_frame_header h;
    // REQUIRE ends the test on a bad header, so frame_bytes is never used unset. A Layer III frame
    // at 128 kbit/s and 44100 Hz has 144 * 128000 / 44100 = 417 bytes, cut to a whole number.
    REQUIRE(mpeg_parse_frame_header(header, h));
    std::vector<uint8_t> frame(h.frame_bytes, 0);
    std::copy(header, header + 4, frame.begin());
    frame[4] = static_cast<uint8_t>(number >> 8);
    frame[5] = static_cast<uint8_t>(number);
    return frame;
}

}  // namespace

TEST_CASE("Media Foundation transform: no packet is lost, stream changes go on") {
    if (!media_type_maker()) {
        MESSAGE("no Media Foundation here");
        return;
    }
    // Balanced by CoUninitialize at the end. The wrappers live inside the subcases' blocks, so
    // their transforms are released while COM is still up.
    CoInitialize(nullptr);
    SUBCASE("a packet refused while output waits is fed again once that output is taken") {
        stand_in_transform* t = new stand_in_transform(44100);
        // One "need more input" answer for each of the first three packets takes warm_up from 3 to
        // 0 and leaves three packets waiting. The fourth then meets a full queue and is refused
        // once, until output has been taken.
        t->warm_up = 3;
        t->capacity = 3;
        // adopt gets the creation reference; this second one keeps `t` readable for the check of
        // `refused` and is released at the end.
        t->AddRef();
        mf_audio_transform mf;
        mf.adopt(t, 44100, 2);
        audio_block_store block;
        std::vector<std::pair<int, uint32_t>> all;
        const uint8_t packet[40] = {};
        // All sizes differ, so a lost, repeated or swapped packet changes the list of runs.
        for (uint32_t size : {10u, 20u, 30u, 40u, 15u}) {
            mf.decode(packet, size, block, abort_never);
            for (const auto& r : runs(block)) all.push_back(r);
        }
        // A null packet of size 0 asks for whatever is still held back.
        mf.decode(nullptr, 0, block, abort_never);
        for (const auto& r : runs(block)) all.push_back(r);
        const std::vector<std::pair<int, uint32_t>> expected = {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 15}};
        CHECK(all == expected);
        CHECK(t->refused == 1);
        mf.release();
        t->Release();
    }
    SUBCASE("a stream change renegotiates the output type") {
        stand_in_transform* t = new stand_in_transform(24000);
        // The type is first agreed at 24000 Hz, then the first ProcessOutput switches to 48000 Hz.
        // All 25 frames must still arrive, labelled with the new rate.
        t->change_rate = 48000;
        mf_audio_transform mf;
        mf.adopt(t, 24000, 2);
        audio_block_store block;
        const uint8_t packet[40] = {};
        mf.decode(packet, 25, block, abort_never);
        CHECK(block.get_sample_count() == 25);
        CHECK(block.get_sample_rate() == 48000);
        // A second packet shows that the new rate lasts beyond the call in which the change came.
        mf.decode(packet, 5, block, abort_never);
        CHECK(block.get_sample_count() == 5);
        CHECK(block.get_sample_rate() == 48000);
    }
    SUBCASE("failures name the code once") {
        stand_in_transform* t = new stand_in_transform(44100);
        t->input_error = E_NOINTERFACE;
        mf_audio_transform mf;
        mf.adopt(t, 44100, 2);
        audio_block_store block;
        const uint8_t packet[4] = {};
        // The whole text is compared, so a message that repeated the code or lacked it would fail.
        CHECK_THROWS_WITH(mf.decode(packet, 4, block, abort_never), "Media Foundation decoding failed (0x80004002)");
        stand_in_transform* refusing = new stand_in_transform(44100);
        // Has to be set before adopt, since that is where the output type is offered.
        refusing->output_type_error = E_ACCESSDENIED;
        mf_audio_transform other;
        CHECK_THROWS_WITH(other.adopt(refusing, 44100, 2), "The decoder transform refused the output type (0x80070005)");
    }
    CoUninitialize();
}

// From Windows 6.0 on, MPEG audio decodes through the system's MP3 transform, made at the first frame's format.
// Streams of another rate or channel count joined end to end (here 5 stereo frames at 44100 Hz, 7 mono frames at
// 22050 Hz, 4 stereo frames at 44100 Hz again) each come out in their own format, every packet's samples once and
// in order: a transform is made anew at each change and is fed only frames of its own format, whatever the
// transforms keep back (the old one's rest ends the block; the new one's first output comes with the next call).
TEST_CASE("MPEG through Media Foundation: streams of two formats joined come out each in its own format") {
    compressed_test::services_built();
    if (!media_type_maker()) {
        MESSAGE("no Media Foundation here");
        return;
    }
    CoInitialize(nullptr);
    const uint8_t stereo_44100[4] = {0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 Layer III, 128 kbit/s: 1152 samples
    const uint8_t mono_22050[4] = {0xFF, 0xF3, 0x80, 0xC4};    // MPEG-2 Layer III, 64 kbit/s, mono: 576 samples
    struct run {
        uint32_t rate, channels, number, samples;
        bool operator==(const run& o) const {
            return rate == o.rate && channels == o.channels && number == o.number && samples == o.samples;
        }
    };
    std::vector<run> expected;
    // Frames 1 to 5 are stereo, 6 to 12 mono and 13 to 16 stereo again, one entry for each packet.
    for (uint32_t n = 1; n <= 16; ++n) {
        const bool mono = n >= 6 && n <= 12;
        expected.push_back({mono ? 22050u : 44100u, mono ? 1u : 2u, n, mono ? 576u : 1152u});
    }
    struct row {
        uint32_t version, latency_at_44100, latency_other;
    };
    // Each row pairs a system version with the packets kept back at each rate. {1, 0} holds one
    // back only in the stereo transforms and {0, 2} two only in the mono one, so both joins are
    // met with and without held output on either side.
    for (const row& r : {row{0x0600, 0, 0}, row{0x0601, 0, 0}, row{0x0601, 1, 1}, row{0x0601, 1, 0},
                         row{0x0601, 0, 2}}) {
        CAPTURE(r.version);
        CAPTURE(r.latency_at_44100);
        CAPTURE(r.latency_other);
        // Declared outside the inner block, so the transforms it keeps can be checked after the
        // decoder is gone.
        stand_in_mp3_factory factory;
        factory.latency_at_44100 = r.latency_at_44100;
        factory.latency_other = r.latency_other;
        DWORD cookie = 0;
        // A class object registered in the process is found before the one installed in the
        // system. REGCLS_MULTIPLEUSE lets one registration serve all the transforms made in a row.
        REQUIRE(SUCCEEDED(CoRegisterClassObject(clsid_system_mp3, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                                &cookie)));
        std::vector<run> got;
        {
            // Undoes the version override and the registration even when decoding throws, so the
            // next row and other tests see the real system. It is declared before the decoder and
            // so destroyed after it.
            struct scope {
                DWORD cookie;
                scope(DWORD c, uint32_t version) : cookie(c) { system_codec_version_override(version); }
                ~scope() {
                    system_codec_version_override(0);
                    CoRevokeClassObject(cookie);
                }
            } registered(cookie, r.version);
            service_ptr<codec_packet_decoder> d;
            codec_packet_decoder_open(d, true, codec_owner_mpeg_layer3, 0, nullptr, 0, abort_never);
            d->property(codec_property_sample_rate, 44100, nullptr, 0);
            d->property(codec_property_channels, 2, nullptr, 0);
            audio_block_store block;
            // Has to run after each decode call, before the block is filled again. Unlike runs(),
            // it continues a run from one call to the next, and it also starts a new one when the
            // rate or channel count changes.
            auto keep = [&] {
                for (uint32_t i = 0; i < block.get_sample_count(); ++i) {
                    const float v = block.get_data()[i * block.get_channels()];
                    const uint32_t number = static_cast<uint32_t>(v * 1000.0f + 0.5f);
                    if (got.empty() || got.back().number != number || got.back().rate != block.get_sample_rate() ||
                        got.back().channels != block.get_channels()) {
                        got.push_back({block.get_sample_rate(), block.get_channels(), number, 0});
                    }
                    ++got.back().samples;
                }
            };
            for (uint32_t n = 1; n <= 16; ++n) {
                const std::vector<uint8_t> frame = numbered_frame(n >= 6 && n <= 12 ? mono_22050 : stereo_44100, n);
                d->decode_packet(frame.data(), frame.size(), block, abort_never);
                keep();
            }
            // Drains the last transform; with a latency of 1, packet 16 comes out only here.
            d->decode_packet(nullptr, 0, block, abort_never);
            keep();
        }
        CHECK(got == expected);
        // The return to 44100 Hz must make a third transform, not take up the first again. REQUIRE
        // guards the indexing below.
        REQUIRE(factory.made.size() == 3);
        CHECK(factory.made[0]->rate == 44100);
        CHECK(factory.made[1]->rate == 22050);
        CHECK(factory.made[1]->channels == 1);
        CHECK(factory.made[2]->rate == 44100);
        for (const stand_in_mp3_transform* t : factory.made) CHECK(t->foreign_frames == 0);
    }
    CoUninitialize();
}
