/*
 * Turns a location into track deliveries on the caller's sink. The loader services get the first
 * chance, and only their unsupported-format exception leads to the walk; other exceptions from
 * them reach the caller. The walk recurses through folder listings and passes accepted files to
 * the reader, which makes one delivery per subsong. The walk flag and the listing's stats travel
 * down with the recursion, and nothing is kept between calls.
 */
#include "metadata/decoding/location_tracks.h"

#include <exception>

#include "foundation/fs/file_system.h"
#include "foundation/kpl/array.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/path_names.h"
#include "foundation/kpl/string.h"
#include "foundation/services/service_registry.h"
#include "foundation/win32/text_nocase.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/track_info.h"

namespace {

struct folder_entry {
    kpl::utf8_string_tight location;
    file_stats stats;
};

// Gathers the whole listing first, so the recursion starts after the listing call has returned and
// never runs inside its callback.
class entry_collector final : public folder_list_callback {
public:
    bool on_entry(filesystem_provider&, const abort_signal&, const char* location, bool, const file_stats& stats) override {
        folder_entry e;
        e.location = location;
        e.stats = stats;
        entries.append(std::move(e));
        return true;
    }
    kpl::array<folder_entry> entries;
};

void deliver_plain(const char* path, location_track_sink& sink, uint32_t walk_flag, const file_stats& stats) {
    track_handle_ref handle;
    sink.make_handle(handle, track_location(path, 0));
    sink.on_track(handle, walk_flag, stats, 1);
}

void read_file(const char* path, location_track_sink& sink, const abort_signal& abort, uint32_t walk_flag,
               const file_stats& walk_stats) {
    if (file_system_is_remote(path)) {
        deliver_plain(path, sink, walk_flag, walk_stats);
        return;
    }
    // Set after each delivery, so a failure at the third subsong keeps the first two and adds no
    // plain track for the same file.
    bool delivered = false;
    try {
        service_ptr<track_info_reader> reader;
        input_open_info_reader(reader, file_stream_ref(), path, abort, false);
        // The opened reader's stats replace the walk's, which are blank for a location the caller
        // named.
        file_stats stats = reader->get_file_stats(abort);
        uint32_t count = reader->subsong_count();
        for (uint32_t i = 0; i < count; ++i) {
            abort.check();
            track_handle_ref handle;
            sink.make_handle(handle, track_location(path, reader->subsong_id(i)));
            if (sink.wants_info(handle, walk_flag, stats, 1)) {
                track_info_store info;
                // Reads by the subsong number in the handle, not by i, because ids need not equal
                // positions.
                reader->get_info(handle->get_location().get_subsong(), info, abort);
                sink.on_track_info(handle, walk_flag, stats, info, 1);
            } else {
                sink.on_track(handle, walk_flag, stats, 1);
            }
            delivered = true;
        }
    } catch (const ketrel_io::exception_aborted&) {
        // Rethrown so that an abort leaves the whole walk instead of counting as one unreadable
        // file.
        throw;
    } catch (const std::exception&) {
        // A file named by the caller is still a track; one found in a folder is skipped.
        if (!delivered && !abort.is_set() && walk_flag == 0) deliver_plain(path, sink, walk_flag, walk_stats);
    }
}

void walk(const char* path, location_track_sink& sink, const abort_signal& abort, uint32_t walk_flag,
          const file_stats& stats) {
    abort.check();
    sink.on_location(path);
    entry_collector folder;
    bool is_folder = true;
    try {
        // There is no separate folder test: a path that cannot be listed is treated as a file.
        file_system_list_folder(path, folder, abort);
    } catch (const ketrel_io::exception_aborted&) {
        throw;
    } catch (const std::exception&) {
        // Entries gathered before the failure are ignored, since the loop below needs is_folder to
        // be true.
        is_folder = false;
    }
    if (is_folder) {
        // Everything below the first location gets walk flag 1, whatever the caller passed, along
        // with the stats from its listing.
        for (const folder_entry& e : folder.entries) walk(e.location.c_str(), sink, abort, 1, e.stats);
    } else if (sink.accepts_file(path, walk_flag)) {
        read_file(path, sink, abort, walk_flag, stats);
    }
}

// Offers the location to one loader; false when it is not the loader's (the file is rewound for the next).
bool try_loader(location_loader_service& loader, const char* path, file_stream_ref& file, location_track_sink& sink,
                const abort_signal& abort) {
    try {
        loader.load(path, file, sink, abort);
        return true;
    } catch (const ketrel_io::exception_io_unsupported_format&) {
        if (file) file->rewind(abort);
        return false;
    }
}

}  // namespace

void location_read_tracks(const char* path, location_track_sink& sink, const abort_signal& abort, uint32_t walk_flag) {
    try {
        location_load_through_services(path, sink, abort);
    } catch (const ketrel_io::exception_io_unsupported_format&) {
        location_enumerate_tracks(path, sink, abort, walk_flag);
    }
}

void location_enumerate_tracks(const char* path, location_track_sink& sink, const abort_signal& abort,
                               uint32_t walk_flag) {
    kpl::utf8_string_pow2 canonical;
    file_system_canonical_path(path, canonical);
    // The string lives in this frame until the recursion ends, so the raw pointer passed down
    // stays valid.
    walk(canonical.c_str(), sink, abort, walk_flag, file_stats());
}

void location_load_through_services(const char* path, location_track_sink& sink, const abort_signal& abort) {
    kpl::utf8_string_pow2 canonical;
    file_system_canonical_path(path, canonical);
    char extension[32];
    kpl::extension_of(canonical.c_str(), extension);

    file_stream_ref file;
    filesystem_provider_ref provider;
    // Opens early only when the provider asks for it; otherwise file stays null, the content type
    // pass is skipped and the first extension match opens it.
    if (file_system_try_find(canonical.c_str(), provider) && provider->open_before_probe()) {
        file_system_open_read(file, canonical.c_str(), abort);
    }

    service_iterator by_type(location_loader_service::class_guid);
    service_ref loader;
    kpl::utf8_string_pow2 content_type;
    if (file && file->get_content_type(content_type)) {
        while (by_type.next(loader)) {
            location_loader_service& l = *loader.as<location_loader_service>();
            if (l.accepts_content_type(content_type.c_str()) && try_loader(l, canonical.c_str(), file, sink, abort)) {
                return;
            }
        }
    }

    // A fresh iterator, because the first pass has advanced the other one. A loader that refused
    // by content type is offered the file again if its extension matches.
    service_iterator by_extension(location_loader_service::class_guid);
    while (by_extension.next(loader)) {
        location_loader_service& l = *loader.as<location_loader_service>();
        if (utf8_compare_nocase_fast(l.get_extension(), extension) != 0) continue;
        // Opened at most once and kept for later matches.
        if (!file) file_system_open_read(file, canonical.c_str(), abort);
        if (try_loader(l, canonical.c_str(), file, sink, abort)) return;
    }
    // Both passes ended without a taker; location_read_tracks answers this by walking.
    throw ketrel_io::exception_io_unsupported_format();
}
