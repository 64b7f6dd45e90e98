// The service registry starts only with exactly one trailing tag reader registered. Test programs below the
// floor that reads tags register this one, which reads nothing: their tests never ask it for anything, it
// only lets the registry start.
#include "foundation/kpl/guid.h"
#include "foundation/services/service_base.h"
#include "foundation/services/service_registry.h"

namespace {

// The trailing tag reader's class, as the registry looks it up.
class trailing_tag_class : public service_object {
public:
    static constexpr kpl::guid class_guid = {0xAD537D40, 0x499D, 0x4C29, {0x81, 0xD4, 0xC0, 0xFA, 0x49, 0x6D, 0xD5, 0x8C}};
};

class no_trailing_tags final : public service_static<trailing_tag_class> {};

service_factory_single<no_trailing_tags, trailing_tag_class> g_no_trailing_tags;

}  // namespace
