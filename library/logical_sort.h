#pragma once
// Sorting browse texts the way the views list them: in logical order (that of StrCmpLogicalW, digit runs by
// their whole value), texts the logical order calls equal by their code units, so distinct texts never tie and
// the order is fully defined.
//
//     std::vector<list_text> names = {list_text(L"Track 10"), list_text(L"track 9"), list_text(L"Track 9")};
//     sort_logical(names);    // "Track 9", "track 9", "Track 10"
//
// Each text gets one logical sort key (foundation/win32/logical_order.h), and the sort compares keys as
// bytes. With comparisons this cheap the calling thread sorts 100,000 texts in milliseconds, less than starting
// worker threads costs under Wine, so the sort stays on that thread.

#include <cstddef>
#include <vector>

#include "library/list_text.h"

void sort_logical(std::vector<list_text>& texts);

// The same over texts kept elsewhere (a map's keys, for instance): the pointers are put in order.
void sort_logical(std::vector<const list_text*>& texts);
