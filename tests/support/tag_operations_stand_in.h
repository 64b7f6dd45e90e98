#pragma once
// The tag operations of test programs below the floor that implements them, for tests of code that reads
// files into tracks: info hints and stored records reach the track handles as the real ones bring them, but
// at once on any thread, and nobody is told. The info hint collector reads every subsong's info through a
// reader, as the real one does (so a decoder's read error takes the same way out); the stream info loader
// hands stored records to their handles. The other operations are not there. A test program registers it
// from one of its files:
//
//     service_factory_single<tag_operations_stand_in, tag_operations> g_tag_operations;

#include <windows.h>

#include <vector>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "metadata/browse_fields.h"
#include "metadata/decoding/input_service.h"
#include "metadata/tag_operations.h"
#include "metadata/track_handle.h"
#include "metadata/track_info.h"

class tag_operations_stand_in final : public service_static<tag_operations, tag_operations_ext> {
public:
    void resolve_location(const char*, tag_track_list&) override { throw kpl::exception_not_implemented(); }
    void notify_changed(const tag_track_list&) override { throw kpl::exception_not_implemented(); }
    void load_info(const tag_track_list&, int, HWND, uint32_t, info_observer*, result_notifier*) override {
        throw kpl::exception_not_implemented();
    }
    void update_info(const tag_track_list&, info_editor*, HWND, uint32_t, info_observer*, result_notifier*) override {
        throw kpl::exception_not_implemented();
    }
    void remove_tags(const tag_track_list&, HWND, uint32_t, info_observer*, result_notifier*) override {
        throw kpl::exception_not_implemented();
    }
    void create_info_hint_collector(service_ptr<info_hint_collector>& out) override {
        service_ref made;
        made.attach(static_cast<info_hint_collector*>(new handing_collector()));
        out.attach_ref(std::move(made));
    }
    void create_stream_info_loader(service_ptr<stream_info_loader>& out) override {
        service_ref made;
        made.attach(static_cast<stream_info_loader*>(new handing_loader()));
        out.attach_ref(std::move(made));
    }

private:
    // Each hint goes to its handle when it adds to what the handle has (a fresh read counts as newest).
    class handing_collector final : public service_counted<info_hint_collector> {
    public:
        void add_hint(const track_handle_ref& track, const track_info& info, uint64_t stamp, bool fresh) override {
            if (!track_handle::info_is_stale(*track, stamp, fresh)) return;
            browse_fields_builder builder;
            builder.fill_from_info(info);
            browse_fields_packed record;
            record.copy_from(builder);
            record.length = builder.length;
            track->set_info(record, stamp, fresh ? now() : 0, false);
        }
        // Every subsong, then subsong 0 when no subsong has id 0 (a data error refusing that one is no error).
        void add_hints_from_reader(const char* path, track_info_reader* reader, const abort_signal& abort) override {
            const uint32_t count = reader->subsong_count();
            const file_stats stats = reader->get_file_stats(abort);
            bool zero_seen = false;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t id = reader->subsong_id(i);
                zero_seen = zero_seen || id == 0;
                read_one(path, *reader, id, stats, abort);
            }
            if (zero_seen) return;
            try {
                read_one(path, *reader, 0, stats, abort);
            } catch (const ketrel_io::exception_io_data&) {
                if (count == 0) throw;
            }
        }
        void commit() override {}

    private:
        void read_one(const char* path, track_info_reader& reader, uint32_t id, const file_stats& stats,
                      const abort_signal& abort) {
            track_info_store info;
            reader.get_info(id, info, abort);
            track_handle_ref track;
            track_handle_registry::get().get_handle(track, track_location(path, id));
            add_hint(track, info, stats.timestamp, true);
        }
        static uint64_t now() {
            FILETIME time;
            GetSystemTimeAsFileTime(&time);
            return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
        }
    };

    class handing_loader final : public service_counted<stream_info_loader> {
    public:
        void load(const track_handle_ref& track, uint64_t stamp, byte_source& source, const abort_signal& abort) override {
            track->load_info(stamp, source, abort);
        }
        void load_location(track_handle_ref& out, const track_location& location, uint64_t stamp, byte_source& source,
                           const abort_signal& abort) override {
            track_handle_registry::get().get_handle(out, location);
            out->load_info(stamp, source, abort);
        }
        uint32_t load_placed(track_handle_ref& out, const char* path, uint32_t subsong, uint64_t stamp,
                             browse_text_block& block, uint32_t offset) override {
            track_handle_registry::get().get_handle_at(out, path, subsong);
            uint32_t size = 0;
            out->load_info_placed(stamp, block, offset, size);
            return size;
        }
        void commit() override {}
    };
};
