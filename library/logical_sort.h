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
#include <cstdint>
#include <memory>
#include <vector>

#include "library/list_text.h"

// The room a sort takes (the texts' keys, the places, the passes' buffers: tens of bytes a text), kept by a
// caller that sorts lists of like sizes one after another. Fresh memory costs the system a fault for every
// page the sort writes, which at a hundred thousand texts and more can cost as much as the sort's own work;
// kept, the next sort writes into pages it has. Not for two sorts at once.
//
//     logical_sort_memory memory;                // kept beside the lists it sorts
//     sort_logical(keys, &memory);               // the first sort makes its room
//     sort_logical(other_keys, &memory);         // the next reuses it
class logical_sort_memory {
public:
    logical_sort_memory();
    ~logical_sort_memory();
    logical_sort_memory(const logical_sort_memory&) = delete;
    logical_sort_memory& operator=(const logical_sort_memory&) = delete;

    struct buffers;
    // The buffers, made on first use.
    buffers& use();

private:
    std::unique_ptr<buffers> m_buffers;
};

void sort_logical(std::vector<list_text>& texts);

// The same over texts kept elsewhere (a map's keys, for instance): the pointers are put in order. With
// `memory`, the room the sort takes is the memory's (`texts` then leaves the memory its old room).
void sort_logical(std::vector<const list_text*>& texts, logical_sort_memory* memory = nullptr);

// The places of `texts` in that order, the texts left where they are (texts[order[0]] first): for a caller
// that keeps something beside each text and reads both in order.
std::vector<uint32_t> logical_order_of(const std::vector<list_text>& texts);
// The same into `order`, with `memory` as above.
void logical_order_of(const std::vector<list_text>& texts, std::vector<uint32_t>& order, logical_sort_memory* memory);
