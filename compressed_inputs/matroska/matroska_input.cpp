// The Matroska/WebM input: "mkv", "mka" and "webm" files and the Matroska and WebM content types, opened as a
// matroska_file by each facet. The decoder facet takes an event sink, which goes on to the packet decoder.

#include "compressed_inputs/matroska/matroska_file.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/text_nocase.h"
#include "inputs/input_facets.h"
#include "inputs/mime_type.h"

namespace Matroska {

bool matroska_accepts_extension(const char* extension) {
    for (const char* e : {"mkv", "mka", "webm"}) {
        if (utf8_compare_nocase_fast(extension, e) == 0) return true;
    }
    return false;
}

namespace {

// The file under the names the decoder facet calls; a Matroska file seeks anywhere.
class matroska_decoding_file final : public matroska_file {
public:
    bool decode_chunk(audio_block& block, const abort_signal& abort) { return decode(block, abort); }
    void seek_seconds(double seconds, const abort_signal& abort) { seek(seconds, abort); }
    bool can_seek() { return true; }
};

class matroska_input final : public facet_input<file_decoder_v2<matroska_decoding_file>,
                                                file_info_reader<matroska_file>, file_info_writer<matroska_file>> {
public:
    bool accepts_content_type(const char* type) override {
        static const char* const types[] = {"audio/x-matroska", "video/x_matroska", "audio/matroska",
                                            "video/matroska",   "audio/webm",       "video/webm"};
        for (const char* t : types) {
            if (mime_type_matches(type, t)) return true;
        }
        return false;
    }
    bool accepts_extension(const char*, const char* extension) override {
        return matroska_accepts_extension(extension);
    }
};

service_factory_single<matroska_input, input_service> g_matroska_input;

}  // namespace
}  // namespace Matroska
