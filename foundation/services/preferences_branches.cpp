// The preferences-tree branches the foundation registers: "Input" under the Playback page and
// "[broken components]" at the top level.
#include "foundation/services/preferences_group.h"

namespace {

constexpr kpl::guid k_input = {0xFC01B529, 0x4BD7, 0x47CD, {0xBA, 0xF7, 0x2F, 0xB6, 0x32, 0xF0, 0xDB, 0xB6}};

preferences_branch_registration g_input(k_input, preferences_place::playback_page, "Input");
preferences_branch_registration g_broken_components(preferences_place::broken_components, preferences_group::root_guid,
                                                    "[broken components]");

}  // namespace
