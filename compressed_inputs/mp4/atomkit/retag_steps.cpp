// The retag writer's edit of the file: where the new movie box goes, and the tidying after the switch.

#include <cstring>
#include <string>
#include <vector>

#include "compressed_inputs/mp4/atomkit/atom_exceptions.h"
#include "compressed_inputs/mp4/atomkit/retag_parts.h"

namespace atomkit {
namespace retag {

namespace {

// A 4-byte field a single write changes whole on a disk of 512-byte sectors.
bool in_one_sector(uint64_t position) { return position % 512 <= 508; }


}  // namespace

void put_be32(uint8_t* p, uint64_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}


placement choose_place(const std::vector<top_box>& boxes, uint64_t box_size, uint64_t end, uint64_t limit) {
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (!is_free(boxes[i]) || boxes[i].header_size != 8) continue;
        uint64_t run = 0;
        for (size_t j = i; j < boxes.size() && is_free(boxes[j]) && boxes[j].header_size == 8; ++j) {
            if (boxes[j].offset + boxes[j].size > limit) break;
            run += boxes[j].size;
            if (run > UINT32_MAX) break;
            const bool fits = run == box_size || run >= box_size + 8;
            if (!fits) continue;
            // The run's first size field changes unless the run is one box of just the right size.
            if ((j > i || run != box_size) && !in_one_sector(boxes[i].offset)) break;
            placement p;
            p.at_end = false;
            p.offset = boxes[i].offset;
            p.run_size = run;
            p.run_boxes = j - i + 1;
            return p;
        }
    }
    placement p;
    p.offset = end;
    return p;
}

// After the switch: every other movie box becomes free, then runs of free boxes become one and free boxes
// (and whatever the scan could not read) at the end are cut off. The retired boxes are flushed first, so
// that no join can make one of them a larger movie box before the new one; the joins and the cut leave a
// file whose movie box is the new one in any order, so one flush at the end serves them.
void tidy(edit_steps& steps, file_backed_stream& file, uint64_t new_offset, uint64_t end) {
    std::vector<top_box> boxes = top_level_boxes(file, end);
    for (top_box& b : boxes) {
        if (b.type == fourcc("moov") && b.offset != new_offset) {
            steps.write_at(b.offset + 4, "free", 4);
            b.type = fourcc("free");
        }
    }
    steps.step();
    size_t keep = boxes.size();
    while (keep > 0 && is_free(boxes[keep - 1])) --keep;
    const uint64_t cut = keep == boxes.size() ? end : boxes[keep].offset;
    for (size_t i = 0; i < keep;) {
        size_t j = i;
        uint64_t run = 0;
        while (j < keep && is_free(boxes[j]) && boxes[j].header_size == 8 && run + boxes[j].size <= UINT32_MAX) {
            run += boxes[j].size;
            ++j;
        }
        if (j - i > 1 && in_one_sector(boxes[i].offset)) {
            uint8_t size[4];
            put_be32(size, run);
            steps.write_at(boxes[i].offset, size, 4);
        }
        i = j > i ? j : i + 1;
    }
    if (steps.size() > cut) steps.resize(cut);
    steps.step();
}

// The old movie box's content zeroed, once it is free space and the file no longer needs it (the switch and
// the tidying are on the device): tags the user changed or removed leave no trace in the file's bytes. Of a
// box the tidying cut off the end nothing is left to clear.
void scrub(edit_steps& steps, const std::vector<top_box>& boxes, uint64_t offset, uint64_t size) {
    uint64_t header = 8;
    for (const top_box& b : boxes) {
        if (b.offset == offset) header = b.header_size;
    }
    const uint64_t end = offset + size < steps.size() ? offset + size : steps.size();
    static const uint8_t zeros[65536] = {};
    for (uint64_t at = offset + header; at < end;) {
        const size_t n = end - at < sizeof zeros ? size_t(end - at) : sizeof zeros;
        steps.write_at(at, zeros, n);
        at += n;
    }
    steps.step();
}

}  // namespace retag
}  // namespace atomkit
