#include "library/stored_view_preview.h"
bool stored_view_items(int, list_text_list&) { return false; }
