/*
 * Makes the data the input tests run on and the places to keep it. Synthetic samples are encoded
 * with libFLAC, natively or in Ogg, into a byte vector through callbacks that share one
 * encoder_output; the resulting bytes can then go into a memory file or a scratch folder on disk.
 * Because the samples follow a formula, a test can work out what any decoded sample should be. A
 * wrapper stream counts the calls that reach it and can pose as unseekable. Failures are reported
 * with REQUIRE, so most helpers must be called from a running test case.
 */
#include "tests/inputs/input_test_support.h"

#include <doctest/doctest.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cstring>

#include "foundation/fs/memory_file.h"
#include "foundation/kpl/codepage.h"
#include "foundation/services/service_registry.h"

namespace input_test {

// Can be called at the start of every test: once the table holds classes, further calls do
// nothing.
void services_built() {
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
}

// A rising sawtooth with a different slope per channel, so swapped channels show up. With 16 bits,
// channel 0 starts at -32768 and climbs by 37; sample 1771 is 32759, and sample 1772 wraps to
// -32740. The product is taken in 64 bits to avoid overflow, and the result always fits the bit
// depth.
int32_t fixture_sample(const flac_fixture& fixture, uint32_t i, uint32_t c) {
    const int64_t range = int64_t(1) << (fixture.bits - 1);
    const int64_t step = 37 + 101 * c;
    return static_cast<int32_t>((int64_t(i) * step) % (2 * range) - range);
}

namespace {

// An in-memory file for the encoder. Reads, writes and seeks share the one position, as they would
// on a real file.
struct encoder_output {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n, uint32_t,
                                           uint32_t, void* data) {
    encoder_output& out = *static_cast<encoder_output*>(data);
    // Grows only when the write runs past the end. After a seek back, bytes are overwritten in
    // place, which is how the encoder updates headers it has already written.
    if (out.position + n > out.bytes.size()) out.bytes.resize(out.position + n);
    std::memcpy(out.bytes.data() + out.position, buffer, n);
    out.position += n;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_bytes(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
    static_cast<encoder_output*>(data)->position = static_cast<size_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_bytes(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
    *offset = static_cast<encoder_output*>(data)->position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

FLAC__StreamEncoderReadStatus read_bytes(const FLAC__StreamEncoder*, FLAC__byte buffer[], size_t* n, void* data) {
    encoder_output& out = *static_cast<encoder_output*>(data);
    const size_t left = out.bytes.size() - out.position;
    // Cut to what is left, so the copy stays inside the vector; nothing left is reported as the
    // end of the stream.
    if (*n > left) *n = left;
    if (*n == 0) return FLAC__STREAM_ENCODER_READ_STATUS_END_OF_STREAM;
    std::memcpy(buffer, out.bytes.data() + out.position, *n);
    out.position += *n;
    return FLAC__STREAM_ENCODER_READ_STATUS_CONTINUE;
}

// Declared ahead because the two public functions below use it before its definition. Both unnamed
// namespace blocks are the same namespace, so this is the same function.
std::vector<uint8_t> encode(const flac_fixture& fixture, bool ogg);

}  // namespace

std::vector<uint8_t> encode_flac(const flac_fixture& fixture) { return encode(fixture, false); }

std::vector<uint8_t> encode_ogg_flac(const flac_fixture& fixture) { return encode(fixture, true); }

namespace {

// The order matters: settings and metadata go in before init, samples after it, and the output is
// complete only after finish. The metadata blocks must stay alive until then.
std::vector<uint8_t> encode(const flac_fixture& fixture, bool ogg) {
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    REQUIRE(encoder != nullptr);
    FLAC__stream_encoder_set_channels(encoder, fixture.channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, fixture.bits);
    FLAC__stream_encoder_set_sample_rate(encoder, fixture.rate);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    FLAC__stream_encoder_set_blocksize(encoder, fixture.block_size);
    FLAC__stream_encoder_set_total_samples_estimate(encoder, fixture.frames);

    std::vector<FLAC__StreamMetadata*> blocks;
    FLAC__StreamMetadata* picture = nullptr;
    if (fixture.picture > 0) {
        picture = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
        picture->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
        std::vector<FLAC__byte> image(fixture.picture);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<FLAC__byte>(i * 7 + 1);
        char mime[] = "image/png";
        FLAC__byte description[] = "";
        REQUIRE(FLAC__metadata_object_picture_set_mime_type(picture, mime, true));
        REQUIRE(FLAC__metadata_object_picture_set_description(picture, description, true));
        // The final true makes the block copy the data, so the local image may go out of scope.
        REQUIRE(FLAC__metadata_object_picture_set_data(picture, image.data(), fixture.picture, true));
        // The flag decides on which side of the comments the picture goes, giving tests both block
        // orders.
        if (!fixture.picture_after_comments) blocks.push_back(picture);
    }
    if (!fixture.comments.empty()) {
        FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        for (const std::string& c : fixture.comments) {
            FLAC__StreamMetadata_VorbisComment_Entry e;
            e.length = static_cast<FLAC__uint32>(c.size());
            // The entry points into the string and relies on length, not on a terminator; the
            // append below takes a copy.
            e.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(c.data()));
            REQUIRE(FLAC__metadata_object_vorbiscomment_append_comment(block, e, true));
        }
        blocks.push_back(block);
    }
    if (picture && fixture.picture_after_comments) blocks.push_back(picture);
    if (fixture.padding > 0) {
        FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
        block->length = fixture.padding;
        blocks.push_back(block);
    }
    if (!blocks.empty()) {
        FLAC__stream_encoder_set_metadata(encoder, blocks.data(), static_cast<uint32_t>(blocks.size()));
    }

    encoder_output out;
    if (ogg) {
        // A fixed serial number, so that it does not vary the output between runs.
        FLAC__stream_encoder_set_ogg_serial_number(encoder, 4321);
        // Without md5 the seek and tell callbacks are left out. The encoder then cannot return to
        // the stream header at the end, and the MD5 sum there stays unset. Ogg also needs the read
        // callback, to fetch a page before rewriting it.
        REQUIRE(FLAC__stream_encoder_init_ogg_stream(encoder, fixture.md5 ? &read_bytes : nullptr, &write_bytes,
                                                     fixture.md5 ? &seek_bytes : nullptr, fixture.md5 ? &tell_bytes : nullptr,
                                                     nullptr, &out) == FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    } else {
        REQUIRE(FLAC__stream_encoder_init_stream(encoder, &write_bytes, fixture.md5 ? &seek_bytes : nullptr,
                                                 fixture.md5 ? &tell_bytes : nullptr, nullptr,
                                                 &out) == FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    }
    std::vector<FLAC__int32> pcm(size_t(fixture.frames) * fixture.channels);
    for (uint32_t i = 0; i < fixture.frames; ++i) {
        // Interleaved order: in stereo, frame 3 of channel 1 lands at index 7.
        for (uint32_t c = 0; c < fixture.channels; ++c) pcm[size_t(i) * fixture.channels + c] = fixture_sample(fixture, i, c);
    }
    // The count is in frames, not in single values.
    REQUIRE(FLAC__stream_encoder_process_interleaved(encoder, pcm.data(), fixture.frames));
    // Writes out the last block and, given the callbacks, goes back to complete the header.
    REQUIRE(FLAC__stream_encoder_finish(encoder));
    FLAC__stream_encoder_delete(encoder);
    // The encoder only borrowed the blocks, so they are freed here, after it is gone.
    for (FLAC__StreamMetadata* block : blocks) FLAC__metadata_object_delete(block);
    return out.bytes;
}

}  // namespace

file_stream_ref memory_file_with(const std::vector<uint8_t>& bytes) {
    file_stream_ref file = memory_file::create();
    file->write(bytes.data(), bytes.size(), abort_never);
    // Writing leaves the position at the end; without this a reader would find nothing.
    file->seek(0, abort_never);
    return file;
}

// Returns the concrete type so that the caller can read the counters and set content_type.
kpl::rc_ptr<counting_file> counting_file::wrap(file_stream_ref inner, bool seekable) {
    return kpl::rc_ptr<counting_file>::adopt(new counting_file(std::move(inner), seekable));
}

size_t counting_file::read(void* buffer, size_t n, const abort_signal& abort) {
    ++m_reads;
    return m_inner->read(buffer, n, abort);
}
void counting_file::write(const void* buffer, size_t n, const abort_signal& abort) { m_inner->write(buffer, n, abort); }
uint64_t counting_file::get_size(const abort_signal& abort) {
    // A stream posing as unseekable gives the largest 64-bit value in place of a size.
    return m_seekable ? m_inner->get_size(abort) : ~uint64_t(0);
}
uint64_t counting_file::get_position(const abort_signal& abort) { return m_inner->get_position(abort); }
void counting_file::resize(uint64_t size, const abort_signal& abort) { m_inner->resize(size, abort); }
void counting_file::seek(uint64_t position, const abort_signal& abort) {
    // Code under test must not seek a stream that can't; if it does, the test fails here.
    REQUIRE(m_seekable);
    ++m_seeks;
    m_inner->seek(position, abort);
}
// Allowed even when not seekable, and counted as a seek.
void counting_file::rewind(const abort_signal& abort) {
    ++m_seeks;
    m_inner->seek(0, abort);
}
bool counting_file::get_content_type(kpl::utf8_string& out) {
    // An empty content_type means that there is none; out is left untouched.
    if (content_type.empty()) return false;
    out = content_type.c_str();
    return true;
}

scratch_folder::scratch_folder(const wchar_t* name) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The temporary path already ends in a backslash. The process id keeps test programs running
    // side by side out of each other's folders.
    m_path = std::wstring(base) + name + L"-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(m_path.c_str(), nullptr);
}

// The folder can only be removed when empty, so its files go first, and a read-only file can't be
// deleted until that attribute is cleared. Files must be closed by then, so declare the folder
// before the objects that open files in it.
scratch_folder::~scratch_folder() {
    for (const std::wstring& name : files()) {
        SetFileAttributesW(path(name.c_str()).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path(name.c_str()).c_str());
    }
    RemoveDirectoryW(m_path.c_str());
}

std::string scratch_folder::location(const wchar_t* name) const {
    return std::string("file://") + kpl::utf8_string_from_utf16(path(name).c_str()).c_str();
}

// Gives bare names without the folder, leaving out the "." and ".." entries.
std::vector<std::wstring> scratch_folder::files() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((m_path + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

void write_file(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    // An existing file is replaced, so a test may write the same name again with other contents.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    REQUIRE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(h);
    REQUIRE(written == bytes.size());
}

std::vector<uint8_t> read_file(const std::wstring& path) {
    // Sharing for reading and writing lets a test look at a file that is still open elsewhere.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    std::vector<uint8_t> bytes(GetFileSize(h, nullptr));
    DWORD got = 0;
    // An empty file skips the read; got stays 0 and still equals the size.
    if (!bytes.empty()) ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(h);
    REQUIRE(got == bytes.size());
    return bytes;
}

}  // namespace input_test
