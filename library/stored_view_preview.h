#pragma once
// PLACEHOLDER until the stored preview lands.
#include "library/list_text.h"
bool stored_view_items(int level, list_text_list& out);
