/*
 * Keeps pretend audio files in one in-memory table and lets tag operations run on them without a
 * disk, a window or a second thread. Opening a path through the installed host yields a writer
 * that works directly on the table's entry, so tests steer failures through the entry's flags and
 * read its counters afterwards. Changes are staged in the writer and reach the entry only on
 * commit. A second helper registers for change notices and records them. Entries have to be added
 * before they are opened, and clearing the table ends the life of every entry a writer or test
 * still refers to.
 */
#include "tests/properties/tag_fakes.h"

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"
#include "inputs/safe_rewrite.h"
#include "inputs/tag_remover.h"

namespace tag_fakes {

namespace {

std::map<std::string, file>& table() {
    static std::map<std::string, file> files;
    return files;
}

class fake_writer : public service_counted<track_info_writer, track_info_writer_tag_remover> {
public:
    explicit fake_writer(file& f) : m_file(f) {}

    uint32_t subsong_count() override { return static_cast<uint32_t>(m_file.ids.size()); }
    uint32_t subsong_id(uint32_t index) override { return m_file.ids.at(index); }
    void get_info(uint32_t subsong, track_info& info, const abort_signal& abort) override {
        abort.check();
        // The failure starts only after a commit or a removal, so an operation can read the old
        // tags normally and then fail when it reads back what it wrote.
        if (m_file.committed && m_file.read_after_commit_fails) throw ketrel_io::exception_io_data("read-back broken");
        auto found = m_file.infos.find(subsong);
        if (found == m_file.infos.end()) throw ketrel_io::exception_io_data("no such subsong");
        info.copy(found->second);
    }
    file_stats get_file_stats(const abort_signal& abort) override {
        abort.check();
        file_stats s;
        s.size = 100;
        s.timestamp = m_file.stamp;
        return s;
    }
    void stage_info(uint32_t subsong, const track_info& info, const abort_signal& abort) override {
        abort.check();
        // Staging a subsong twice keeps the later info. get_info reads the file's own entry, so
        // staged changes don't show before the commit.
        m_staged[subsong].copy(info);
    }
    void commit_info(const abort_signal& abort) override {
        abort.check();
        // This failure comes before any change: the file keeps its old infos and stamp, and the
        // staged ones remain.
        if (m_file.commit_fails) throw ketrel_io::exception_io_data("commit broken");
        for (auto& s : m_staged) m_file.infos[s.first].copy(s.second);
        m_staged.clear();
        ++m_file.commits;
        ++m_file.stamp;
        m_file.committed = true;
        // Thrown last on purpose: by now the infos are written, and the commit and the new stamp
        // are counted. The caller gets an exception although the file has changed.
        if (m_file.commit_written_not_reopened) throw exception_rewrite_not_reopened("held by an indexer");
    }
    // Works on the file at once, without staging, and counts as a removal rather than a commit.
    // Only the tags go; the length set in add stays.
    void remove_all_tags(const abort_signal& abort) override {
        abort.check();
        for (auto& s : m_file.infos) s.second.meta_remove_all();
        ++m_file.removes;
        ++m_file.stamp;
        m_file.committed = true;
    }
    bool query(service_ref& out, const kpl::guid& guid) override {
        // The class always implements the remover, so a file without one is imitated by denying
        // the query.
        if (guid == track_info_writer_tag_remover::class_guid && !m_file.has_remover) return false;
        return service_counted::query(out, guid);
    }

private:
    file& m_file;
    std::map<uint32_t, track_info_store> m_staged;
};

file& open_file(const char* path, const abort_signal& abort) {
    abort.check();
    auto found = table().find(path);
    if (found == table().end()) throw ketrel_io::exception_io_not_found();
    file& f = found->second;
    if (f.open_denied) throw ketrel_io::exception_io_denied();
    // Counted only after the checks, so aborted, missing and denied opens don't show in opens.
    ++f.opens;
    return f;
}

}  // namespace

file& add(const std::string& path, const std::vector<uint32_t>& ids) {
    file& f = table()[path];
    // Adding a path again starts it over with cleared flags, counters and infos, in the same map
    // entry.
    f = file();
    f.ids = ids;
    std::vector<uint32_t> all = ids;
    // Subsong 0 gets an info even when ids doesn't list it: with empty ids the writer reports no
    // subsongs, yet get_info(0) works.
    all.push_back(0);
    for (uint32_t id : all) {
        track_info_store& info = f.infos[id];
        info.meta_set("title", track_info::npos, (path.substr(7) + " #" + std::to_string(id)).c_str(), track_info::npos);
        info.set_length(2);
    }
    return f;
}

file& get(const std::string& path) { return table().at(path); }
void reset() { table().clear(); }

// Takes the handle from the registry without looking at the table, so a track may name a file that
// was never added.
track_handle_ref handle(const std::string& path, uint32_t subsong) {
    track_handle_ref h;
    track_handle_registry::get().get_handle(h, track_location(path.c_str(), subsong));
    return h;
}

kpl::array_list<track_handle_ref> list(const std::vector<track_handle_ref>& tracks) {
    kpl::array_list<track_handle_ref> out;
    for (const track_handle_ref& t : tracks) out.append(t);
    return out;
}

std::string title_of(const track_handle_ref& track) {
    browse_fields_builder record;
    if (!track->copy_browse_fields(record)) return "";
    return record.get(::browse_title);
}

// Replaces the current host for this object's lifetime. Nested hosts must go in reverse order, or
// an older one is put back too early.
quiet_host::quiet_host() { m_previous = tag_operation_host::install(this); }
quiet_host::~quiet_host() { tag_operation_host::install(m_previous); }

// Runs the whole task in the calling thread, so its results can be checked as soon as this
// returns. Only an abort is caught; another exception passes through to the caller, and on_done is
// then not called.
void quiet_host::run_task(threaded_process::task* task, uint32_t options, HWND, const char* title) {
    ++tasks;
    last_options = options;
    last_title = title;
    service_ptr<threaded_process::task> held(task);
    task->on_start(nullptr);
    bool aborted = false;
    try {
        task->run(*this, abort);
    } catch (const ketrel_io::exception_aborted&) {
        aborted = true;
    }
    // A task that returns normally after the abort signal was set is reported as aborted too.
    task->on_done(nullptr, aborted || abort.is_set());
}

void quiet_host::open_reader(service_ptr<track_info_reader>& out, const char* path, const abort_signal& abort) {
    if (real_files && std::string(path).compare(0, 7, "file://") == 0) {
        tag_operation_host::open_reader(out, path, abort);
        return;
    }
    file& f = open_file(path, abort);
    service_ref r;
    // The cast settles which of the two interfaces the reference points to. A reader is the same
    // fake writer.
    r.attach(static_cast<track_info_writer*>(new fake_writer(f)));
    out.attach_ref(std::move(r));
}

void quiet_host::open_writer(service_ptr<track_info_writer>& out, const char* path, const abort_signal& abort,
                             double timeout) {
    if (real_files && std::string(path).compare(0, 7, "file://") == 0) {
        tag_operation_host::open_writer(out, path, abort, timeout);
        return;
    }
    file& f = open_file(path, abort);
    service_ref r;
    r.attach(static_cast<track_info_writer*>(new fake_writer(f)));
    out.attach_ref(std::move(r));
}

void quiet_host::show_report(const char* text, const char* title) { reports.push_back(std::string(title) + "|" + text); }

recorder::recorder() {
    service_ptr<tag_operations> ops;
    service_class::get_single(ops);
    service_ptr<tag_operations_ext2> ext;
    service_query(ops.get(), ext);
    ext->register_info_change_callback(this);
}

// Must undo the registration, or later notices would go to a destroyed object.
recorder::~recorder() {
    service_ptr<tag_operations> ops;
    service_class::get_single(ops);
    service_ptr<tag_operations_ext2> ext;
    service_query(ops.get(), ext);
    ext->unregister_info_change_callback(this);
}

void recorder::on_info_changed(const kpl::ref_list<track_handle_ref>& tracks, uint8_t flag) {
    call c;
    c.flag = flag;
    for (uint32_t i = 0; i < tracks.count(); ++i) c.tracks.push_back(tracks.get_item(i).get());
    calls.push_back(c);
    // Runs after the call has been stored, so the hook already finds it in calls.
    if (during) during();
}

}  // namespace tag_fakes
