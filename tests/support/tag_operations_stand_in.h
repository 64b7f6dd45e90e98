#pragma once
// The tag operations of test programs below the floor that implements them, for tests of code that opens
// decoders with their info refreshed: the info hint collector reads every subsong's info through the reader,
// as the real one does (so a decoder's read error takes the same way out), and keeps none of it. The other
// operations are not there. A test program registers it from one of its files:
//
//     service_factory_single<tag_operations_stand_in, tag_operations> g_tag_operations;

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "metadata/decoding/input_service.h"
#include "metadata/tag_operations.h"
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
        made.attach(static_cast<info_hint_collector*>(new reading_collector()));
        out.attach_ref(std::move(made));
    }
    void create_stream_info_loader(service_ptr<stream_info_loader>&) override { throw kpl::exception_not_implemented(); }

private:
    class reading_collector final : public service_counted<info_hint_collector> {
    public:
        void add_hint(const track_handle_ref&, const track_info&, uint64_t, bool) override {}
        // Every subsong, then subsong 0 when no subsong has id 0 (a data error refusing that one is no error).
        void add_hints_from_reader(const char*, track_info_reader* reader, const abort_signal& abort) override {
            const uint32_t count = reader->subsong_count();
            reader->get_file_stats(abort);
            bool zero_seen = false;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t id = reader->subsong_id(i);
                zero_seen = zero_seen || id == 0;
                track_info_store info;
                reader->get_info(id, info, abort);
            }
            if (zero_seen) return;
            track_info_store info;
            try {
                reader->get_info(0, info, abort);
            } catch (const ketrel_io::exception_io_data&) {
                if (count == 0) throw;
            }
        }
        void commit() override {}
    };
};
