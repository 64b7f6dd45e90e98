#include "metadata/tags/trailing_tag_io.h"

#include <cstring>

#include "foundation/fs/file_helpers.h"
#include "foundation/fs/file_stats.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/required_service.h"
#include "foundation/services/service_registry.h"
#include "metadata/tags/ape_tag.h"
#include "metadata/tags/id3v1_tag.h"
#include "metadata/tags/tag_exceptions.h"

namespace {

// When the 128 bytes before `end` are an ID3v1 tag, reads them into `tag` and answers true.
bool id3v1_at(file_stream& file, uint64_t end, uint8_t tag[id3v1_tag_size], const abort_signal& abort) {
    if (end < id3v1_tag_size) return false;
    file.seek(end - id3v1_tag_size, abort);
    file.read_exact(tag, id3v1_tag_size, abort);
    return std::memcmp(tag, "TAG", 3) == 0;
}

class trailing_tag_io_impl final : public service_static<trailing_tag_io> {
public:
    void read(file_stream& file, track_info& info, const abort_signal& abort) override {
        uint64_t position;
        read_and_locate(file, info, position, abort);
    }

    void write(file_stream& file, const track_info& info, uint32_t mode, const abort_signal& abort) override {
        abort.check();
        ape_item_list items;
        uint64_t start = trailing_tags_locate(file, &items, abort);
        kpl::array<uint8_t> tail;
        trailing_tags_build(info, mode, items, tail);
        // Anything more than a cut or a change within one sector would go through a copy of the file,
        // which takes its path (trailing_tags_write).
        if (!file_replace_tail_in_place(file, start, tail, abort)) throw ketrel_io::exception_io_denied();
    }

    void remove(file_stream& file, const abort_signal& abort) override {
        abort.check();
        uint64_t start = trailing_tags_locate(file, nullptr, abort);
        kpl::array<uint8_t> none;
        file_replace_tail_in_place(file, start, none, abort);
    }

    bool fits_id3v1(const track_info& info) override { return id3v1_fits(info); }

    void reduce_to_id3v1(track_info& info) override { id3v1_reduce(info); }

    void read_and_locate(file_stream& file, track_info& info, uint64_t& position, const abort_signal& abort) override {
        if (!trailing_tags_read_if_any(file, info, position, abort)) throw exception_tag_not_found();
    }
};

service_factory_single<trailing_tag_io_impl, trailing_tag_io> g_trailing_tag_io;
// The tag operations of every format rely on it: a program holding this floor starts only with exactly one.
service_factory_single<required_service_record, required_service> g_trailing_tag_io_required(
    trailing_tag_io::class_guid);

}  // namespace

namespace {

// Reads the trailing APE tag and ID3v1 tag, at most one of each, going back from the end of the file; `end`
// becomes where they begin.
void read_trailing(file_stream& file, uint64_t& end, track_info& ape_info, bool& ape_found, track_info& id3v1_info,
                   bool& id3v1_found, const abort_signal& abort) {
    end = file.get_size(abort);
    if (end == file_size_unknown) throw ketrel_io::exception_io_no_length();
    ape_found = id3v1_found = false;
    for (;;) {
        uint64_t before = end;
        if (!ape_found) {
            try {
                ape_item_list items;
                uint32_t version = 0;
                uint64_t start;
                if (ape_read_footer_if_any(file, end, start, &items, &version, abort)) {
                    end = start;
                    ape_items_to_info(items, version, ape_info);
                    ape_found = true;
                }
            } catch (const ketrel_io::exception_io_data&) {
            }
        }
        if (!id3v1_found) {
            try {
                uint8_t tag[id3v1_tag_size];
                if (id3v1_at(file, end, tag, abort)) {
                    id3v1_parse(tag, id3v1_info);
                    id3v1_found = true;
                    end -= id3v1_tag_size;
                }
            } catch (const ketrel_io::exception_io_data&) {
            }
        }
        if (end == before) break;
    }
}

}  // namespace

bool trailing_tags_read_if_any(file_stream& file, track_info& info, uint64_t& position, const abort_signal& abort) {
    uint64_t end;
    track_info_store ape_info, id3v1_info;
    bool ape_found, id3v1_found;
    read_trailing(file, end, ape_info, ape_found, id3v1_info, id3v1_found, abort);
    if (!ape_found && !id3v1_found) return false;
    if (ape_found) {
        info.copy_tags_from(ape_info);
        if (id3v1_found) info.merge_tags_from(id3v1_info);
    } else {
        info.copy_tags_from(id3v1_info);
    }
    position = end;
    return true;
}

bool trailing_id3v1_read(file_stream& file, track_info& info, const abort_signal& abort) {
    uint64_t end;
    track_info_store ape_info;
    bool ape_found, id3v1_found;
    read_trailing(file, end, ape_info, ape_found, info, id3v1_found, abort);
    return id3v1_found;
}

uint64_t trailing_tags_locate(file_stream& file, ape_item_list* items, const abort_signal& abort) {
    uint64_t end = file.get_size(abort);
    if (end == file_size_unknown) throw ketrel_io::exception_io_no_length();
    bool ape_found = false;
    for (;;) {
        uint64_t before = end;
        if (!ape_found) {
            try {
                ape_item_list found;
                uint64_t start;
                if (ape_read_footer_if_any(file, end, start, items ? &found : nullptr, nullptr, abort)) {
                    end = start;
                    ape_found = true;
                    if (items) items->swap(found);
                }
            } catch (const exception_tag_damaged_ape&) {
                throw;
            } catch (const ketrel_io::exception_io_data&) {
            }
        }
        try {
            uint8_t tag[id3v1_tag_size];
            if (id3v1_at(file, end, tag, abort)) end -= id3v1_tag_size;
        } catch (const ketrel_io::exception_io_data&) {
        }
        if (end == before) break;
    }
    return end;
}

void trailing_tags_build(const track_info& info, uint32_t mode, ape_item_list& old_items, kpl::array<uint8_t>& out,
                         const track_info* shown) {
    out.resize_exact(0);
    if (mode & trailing_mode_ape) {
        if (shown) {
            ape_items_edit(track_info_changes(*shown, info), info, old_items);
        } else {
            ape_items_edit(info, old_items);
        }
        ape_serialize(old_items, true, out);
    }
    if (mode & trailing_mode_id3v1) {
        uint8_t tag[id3v1_tag_size];
        id3v1_build(info, tag);
        uint32_t at = out.count();
        out.resize_exact(at + id3v1_tag_size);
        std::memcpy(out.data() + at, tag, id3v1_tag_size);
    }
}

bool file_replace_tail_in_place(file_stream& file, uint64_t start, const kpl::array<uint8_t>& tail,
                                const abort_signal& abort) {
    abort.check();
    const uint64_t size = file.get_size(abort);
    if (size == file_size_unknown) throw ketrel_io::exception_io_no_length();
    if (start > size) throw ketrel_io::exception_io_data();
    if (file.is_in_memory()) {
        // Nothing outlives the program here: no crash can see a step between.
        file.resize(start, abort);
        file.seek(start, abort);
        if (tail.count()) file.write(tail.data(), tail.count(), abort);
        return true;
    }
    const uint64_t old_length = size - start;
    if (old_length > ape_max_tag_size + 2 * ape_block_size + 0x10000) return false;
    kpl::array<uint8_t> old_tail;
    old_tail.resize_exact(static_cast<uint32_t>(old_length));
    file.seek(start, abort);
    if (old_tail.count()) file.read_exact(old_tail.data(), old_tail.count(), abort);

    // The new tail is the start of the old one (a tag dropped from the end, or nothing at all): one cut.
    if (tail.count() <= old_tail.count() && (tail.count() == 0 || std::memcmp(tail.data(), old_tail.data(), tail.count()) == 0)) {
        if (tail.count() == old_tail.count()) return true;
        file_truncate_to(file, start + tail.count(), abort);
        file_flush(file, abort);
        return true;
    }
    // Same length, and every changed byte within one sector of the disk: one write that the device makes
    // whole or not at all.
    if (tail.count() != old_tail.count()) return false;
    uint32_t first = 0, last = tail.count();
    while (first < last && tail[first] == old_tail[first]) ++first;
    while (last > first && tail[last - 1] == old_tail[last - 1]) --last;
    const uint64_t sector = 512;
    if ((start + first) / sector != (start + last - 1) / sector) return false;
    file.seek(start + first, abort);
    try {
        file.write(tail.data() + first, last - first, abort);
        file_flush(file, abort);
    } catch (...) {
        // A write that failed part way (a full disk) may have left some of its bytes: the old ones go back.
        try {
            file.seek(start + first, abort_never);
            file.write(old_tail.data() + first, last - first, abort_never);
            file_flush(file, abort_never);
        } catch (...) {
        }
        throw;
    }
    return true;
}
