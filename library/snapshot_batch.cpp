// The batch: one unit of the snapshot's work, with the location it visits.
#include "library/folder_snapshot.h"

#include <utility>

#include "foundation/kpl/exceptions.h"
#include "foundation/services/service_registry.h"

// --- batch ------------------------------------------------------------------------------------------------

snapshot_batch::snapshot_batch(snapshot_host& host, bool on_main_thread)
    : m_host(host), m_on_main_thread(on_main_thread), m_visited(host.root()), m_root_length(m_visited.length()) {}

snapshot_batch::~snapshot_batch() = default;

// The latest report wins: a track added and then removed stays only in m_removed, so the two sets
// never share one.
void snapshot_batch::report_added(const track_handle_ref& track) {
    m_removed.erase(track.get());
    m_added.emplace(track.get(), track);
}

void snapshot_batch::report_removed(const track_handle_ref& track) {
    m_added.erase(track.get());
    m_removed.emplace(track.get(), track);
}

void snapshot_batch::take_sets(std::map<track_handle*, track_handle_ref>& added,
                               std::map<track_handle*, track_handle_ref>& removed) {
    // The swap also brings in whatever the caller's maps held; clearing drops that, so the batch
    // starts again empty.
    added.swap(m_added);
    removed.swap(m_removed);
    m_added.clear();
    m_removed.clear();
}

uint32_t snapshot_batch::change_count() const {
    return static_cast<uint32_t>(m_added.size() + m_removed.size()) + m_infos_read;
}

info_hint_collector& snapshot_batch::hints() {
    // Made on first use; when the extension is missing, the throw leaves m_hints unset and a later
    // call tries again.
    if (!m_hints) {
        service_ptr<tag_operations> ops;
        service_class::get_single(ops);
        service_ptr<tag_operations_ext> ext;
        if (!service_query(ops.get(), ext)) throw exception_service_extension_not_found();
        ext->create_info_hint_collector(m_hints);
    }
    return *m_hints;
}

void snapshot_batch::commit_hints() {
    if (!m_hints) return;
    // Moved to a local first, so the batch has given up the collector even if the commit throws.
    service_ptr<info_hint_collector> hints(std::move(m_hints));
    hints->commit();
}

// Points into m_visited, so the result lasts only until the location changes. Under the root
// "C:\Music", "C:\Music\Rock" gives "Rock"; under "C:\", which already ends in the separator,
// "C:\Rock" gives "Rock" too. The root itself gives an empty string.
const char* snapshot_batch::relative() const {
    const char* text = m_visited.c_str();
    const uint32_t length = m_visited.length();
    if (length < m_root_length) throw kpl::exception_bug_check_v2();
    if (length == m_root_length) return text + length;
    if (m_root_length > 0 && text[m_root_length - 1] == '\\') return text + m_root_length;
    if (text[m_root_length] != '\\') throw kpl::exception_bug_check_v2();
    return text + m_root_length + 1;
}

// --- visiting ---------------------------------------------------------------------------------------------

uint32_t snapshot_batch::enter(const char* name, uint32_t length) {
    const uint32_t old = m_visited.length();
    // The test for 0 comes first, or old - 1 would wrap and read outside the text. The old length
    // is returned so that the caller can go back to it.
    if (old == 0 || m_visited.c_str()[old - 1] != '\\') m_visited.append_char('\\');
    m_visited.append(name, length);
    return old;
}
