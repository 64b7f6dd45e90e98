// mp4_input: the facets over mp4_input_core and the input service.

#include "compressed_inputs/mp4/mp4_input.h"

#include "compressed_inputs/mp4/mp4_input_core.h"
#include "foundation/kpl/text_compare.h"
#include "foundation/services/service_registry.h"
#include "inputs/input_facets.h"

namespace {

// Recognises files by content type or extension alone, without reading them, and leaves the opened
// file to the mp4_input_core named in each facet.
class mp4_input final : public facet_input<file_decoder_v2<mp4_input_core>, file_info_reader<mp4_input_core>,
                                           file_info_writer<mp4_input_core>> {
public:
    bool accepts_content_type(const char* type) override {
        // The whole string must match apart from case, so a type with parameters appended is
        // refused.
        return kpl::stricmp_ascii(type, "audio/mp4") == 0 || kpl::stricmp_ascii(type, "audio/x-mp4") == 0;
    }
    bool accepts_extension(const char*, const char* extension) override {
        for (const char* e : {"MP4", "M4A", "3GP", "3G2", "M4B", "M4R"}) {
            if (kpl::stricmp_ascii(extension, e) == 0) return true;
        }
        return false;
    }
};

// The one instance, which mp4_input_service hands out by reference.
service_factory_single<mp4_input, input_service> g_mp4_input;

}  // namespace

input_service& mp4_input_service() { return g_mp4_input.instance(); }
