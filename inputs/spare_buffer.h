#pragma once
// spare_buffer: one read buffer kept between files by readers that each want a large one for a moment. Under Wine
// a block of 64 KiB or more taken from the heap and given back for every file costs the system calls of mapping and
// unmapping it, more than the reads it serves.
//
//     spare_buffer& spare = *new spare_buffer();   // one per kind of buffer, never destroyed: readers may still
//                                                  // run while the program ends
//     kpl::array<uint8_t> bytes;
//     spare.take(bytes);       // the kept buffer, or an empty one when another reader has it out
//     if (bytes.count() < want) bytes.resize_exact(want);
//     ...read into bytes...
//     spare.put(bytes);        // kept again when nothing is kept; else freed with `bytes`

#include <stdint.h>

#include "foundation/kpl/array.h"
#include "foundation/kpl/critical_section.h"

class spare_buffer {
public:
    void take(kpl::array<uint8_t>& buffer) {
        kpl::critical_section_scope lock(m_lock);
        buffer.swap(m_buffer);
    }
    void put(kpl::array<uint8_t>& buffer) {
        kpl::critical_section_scope lock(m_lock);
        if (m_buffer.count() == 0) buffer.swap(m_buffer);
    }

private:
    kpl::critical_section m_lock;
    kpl::array<uint8_t> m_buffer;
};
