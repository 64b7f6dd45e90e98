// The tag view: its life cycle, the levels and the choices made on them (the path), the items' tracks, and
// the rebuild after a change of the library. Building a level is in library_view_levels.cpp, the stored items
// before the first load in library_view_stored_items.cpp, the title and picture in library_view_title.cpp,
// the playback lists in library_view_track_lists.cpp.
#include "library/library_view_model.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "foundation/kpl/codepage.h"
#include "foundation/fs/window_thread_calls.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/utf8.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/services/service_registry.h"
#include "foundation/tasks/main_thread_queue.h"
#include "library/library_view_parts.h"
#include "library/tag_view_texts.h"
#include "shell/app_state.h"
#include "shell/localization.h"

using library_view_parts::stored_items_before_load;
using library_view_parts::wide;

namespace {

title_script_ref compile(const std::string& text) {
    title_script_ref script;
    if (!title_script_compiler::get().compile(script, text.c_str()) || !script) throw kpl::exception_bug_check_v2();
    return script;
}

// The localized text with {name} replaced by `value`.
std::string fill(const char* id, const char* name, const char* value) {
    text_params params;
    params.set(name, value);
    kpl::utf8_string_pow2 out;
    if (!localization_table::format(id, params, out)) return localization_table::get_text(id);
    return out.c_str();
}

}  // namespace

std::vector<std::wstring> library_value_texts(const char* utf8) {
    field_values values;
    values.add_field(utf8);
    std::vector<std::wstring> out;
    out.reserve(values.count());
    for (size_t i = 0; i < values.count(); ++i) out.emplace_back(values.text(i), values.length(i));
    return out;
}

std::vector<std::wstring> library_album_artist_texts(const browse_fields& record) {
    const char* album_artist = record.get(browse_album_artist);
    return library_value_texts(*album_artist ? album_artist : record.get(browse_artist));
}

library_view_model::library_view_model(library_view_host& host, const node_path& path, media_library* library)
    : m_host(host), m_library(library) {
    if (!m_library) {
        service_class::get_single(m_library_ref);
        m_library = m_library_ref.get();
    }
    const std::string artist_suffix = localization_table::get_text("ui_view_artist_suffix");
    const auto suffix = [&](const char* field) { return fill("ui_view_artist_suffix", "artist", field); };
    (void)artist_suffix;
    m_song_one_album = compile("[[%discnumber%.]%tracknumber%. ]%title%[" + suffix("%track artist%") + "]");
    m_song_title = compile("%title%");
    m_track_sort = compile("%album artist% - %album% - [[%discnumber%.]%tracknumber%. ]%title%");
    m_album_other = compile("ASDF\t%album%[ '['%date%']']" + suffix("%album artist%"));
    m_album_chosen = compile("%date%\t%album%[ '['%date%']']");
    m_album_all = compile(tag_view_album_line_all);
    m_album_artist = compile("%album artist%");
    m_album = compile("%album%");
    m_date = compile("[%date%]");
    m_current_sort = m_track_sort.get();
    // The stored records stand for the program's library only; a library handed in previews only through a
    // test's source.
    if (start_preview(path, preview_source ? preview_source : library ? nullptr : stored_items_before_load)) {
        m_host.on_indexing_changed(m_library->is_indexing());
        return;
    }
    m_library->register_listener(this);
    m_registered = true;
    try {
        set_path(path);
        m_host.on_indexing_changed(m_library->is_indexing());
    } catch (...) {
        m_library->unregister_listener(this);
        throw;
    }
}

library_view_model::~library_view_model() {
    if (m_check_target) *m_check_target = nullptr;
    drop_switch();
    stop_finish_timer();
    if (m_registered) m_library->unregister_listener(this);
    if (app_state.shutting_down) {
        // The program ends: the levels' texts and tracks (a million of each in a large library) are left to
        // the process end rather than freed one by one.
        for (auto& map : m_maps) map.leave_to_process_end();
        (new list_text_list)->swap(m_items);
    }
}

const wchar_t* library_view_model::pseudo_text(int level) {
    switch (level) {
        case 0: return all_genres_text;
        case 1: return tag_view_albums_by_all;
        case 2: return tag_view_songs_from_all;
        default: return nullptr;
    }
}

key_list library_view_model::selection_to_here() {
    if (m_level == 0) return key_list();
    return m_choices[m_level - 1];
}

key_list library_view_model::choice_of(int level, const key_list& selection) {
    const wchar_t* pseudo = pseudo_text(level);
    if (pseudo)
        for (const list_text& k : selection)
            if (std::wcscmp(k.text(), pseudo) == 0) return key_list();
    return selection;
}

void library_view_model::set_choice(int level, const key_list& selection) { m_choices[level] = choice_of(level, selection); }

void library_view_model::set_path(const node_path& path) {
    finish_preview();
    m_level = 0;
    for (auto& c : m_choices) c.clear();
    for (auto& m : m_maps) m.clear();
    // Only the levels the current one draws its tracks from are built: those with a choice, and the
    // current level itself. A level without a choice lets every track through and is never looked at.
    const int target = static_cast<int>(std::min<size_t>(path.size(), 3));
    for (int l = 0; l < target; ++l) set_choice(l, path[l]);
    for (int l = 0; l <= target; ++l) {
        if (l < target && m_choices[l].empty()) continue;
        m_level = l;
        rebuild(l);
    }
    m_level = target;
}

void library_view_model::get_path(node_path& out) {
    out.clear();
    for (int i = 0; i < m_level; ++i) out.push_back(m_choices[i]);
}

bool library_view_model::item_contains_track(const list_text& key, const track_handle* handle) {
    finish_preview();
    const auto found = m_maps[m_level].find(key);
    if (found == m_maps[m_level].end()) return false;
    for (uint32_t i = 0; i < found->second.count(); ++i)
        if (found->second.items()[i].get() == handle) return true;
    return false;
}

bool library_view_model::is_summary_item(const list_text& key) {
    const wchar_t* pseudo = pseudo_text(m_level);
    return pseudo && std::wcscmp(key.text(), pseudo) == 0;
}

bool library_view_model::item_has_tracks(const list_text& key) {
    finish_preview();
    const auto found = m_maps[m_level].find(key);
    return found != m_maps[m_level].end() && found->second.count() != 0;
}

void library_view_model::get_tracks_of(const key_list& selection, track_list& out) {
    finish_preview();
    kpl::list_remove_all(out);
    if (m_level > 3) return;
    const key_list saved = m_choices[m_level];
    const int level = m_level;
    set_choice(level, selection);
    m_level = level + 1;
    try {
        get_all_tracks(out);
    } catch (...) {
        m_level = level;
        m_choices[level] = saved;
        throw;
    }
    m_level = level;
    m_choices[level] = saved;
}

void library_view_model::go_up() {
    finish_preview();
    if (m_level == 0) return;
    m_maps[m_level].clear();
    --m_level;
    m_choices[m_level].clear();
    rebuild(m_level);
}

void library_view_model::open(const key_list& selection) {
    finish_preview();
    if (m_level >= 3) return;
    set_choice(m_level, selection);
    ++m_level;
    rebuild(m_level);
    // A level left without a choice is not read again until it is current (and rebuilt) once more.
    if (m_choices[m_level - 1].empty()) m_maps[m_level - 1].clear();
}

bool library_view_model::chosen_track(int level, track_handle_ref* out) const {
    for (const list_text& key : m_choices[level]) {
        const auto found = m_maps[level].find(key);
        if (found == m_maps[level].end() || found->second.count() == 0) continue;
        if (out) *out = found->second.items()[0];
        return true;
    }
    return false;
}

void library_view_model::rebuild_all() {
    // A switch to the loaded library still running would bring the library as it was: this takes its place.
    drop_switch();
    // The items shown are taken aside rather than copied (every level's rebuild below replaces them): the
    // current level's are made over them, which tells whether they changed (a million of them were copied a
    // node at a time, then made anew beside the copy).
    list_text_list before;
    before.swap(m_items);
    bool changed = true;
    const int current = m_level;
    // Which levels' choices are in the library before the change, with a track of each: an album view whose
    // album left the library (its folder removed, its tracks tagged otherwise) has nothing left to show.
    bool present[4] = {}, still[4] = {};
    track_handle_ref sample[4];
    for (int l = 0; l < current; ++l) present[l] = !m_choices[l].empty() && chosen_track(l, &sample[l]);
    try {
        for (int l = 0; l <= current; ++l) {
            if (l < current && m_choices[l].empty()) {  // passes every track on: nothing to build
                m_maps[l].clear();
                continue;
            }
            m_level = l;
            if (l == current) {
                changed = rebuild(l, &before);
            } else {
                rebuild(l);
                still[l] = chosen_track(l, nullptr);
            }
        }
    } catch (...) {
        // The view keeps showing what it showed.
        m_level = current;
        m_items.swap(before);
        throw;
    }
    m_level = current;
    if (current != 3 || !present[2] || still[2]) {
        if (changed) m_host.on_items_changed();
        return;
    }
    // The view the album was chosen on is shown instead, or the level below it whose choice went as well
    // (an artist with no album left), as go_up leaves them.
    int gone = 2;
    for (int l = 0; l < 2; ++l)
        if (present[l] && !still[l]) {
            gone = l;
            break;
        }
    for (int l = gone; l < 4; ++l) {
        m_choices[l].clear();
        if (l > gone) m_maps[l].clear();
    }
    m_level = gone;
    rebuild(gone);
    m_host.on_place_gone("");
    tell_vanished_folder(folder_of(sample[2]));
}

std::string library_view_model::folder_of(const track_handle_ref& track) {
    if (!track) return std::string();
    const std::string location = track->get_location().get_path();
    if (location.compare(0, 7, "file://") != 0) return std::string();
    const size_t cut = location.find_last_of('\\');
    if (cut == std::string::npos || cut <= 7) return std::string();
    std::string folder = location.substr(7, cut - 7);
    if (folder.size() == 2 && folder[1] == ':') folder += '\\';
    return folder;
}

// One look whether an album's folder is still there, on a worker: the folder may be on a share that stopped
// answering, and nobody waits for it. The answer reaches the model on the main thread while it lives.
struct library_view_model::folder_check final : kpl::thread_work, std::enable_shared_from_this<folder_check> {
    std::string folder;
    std::shared_ptr<library_view_model*> target;
    std::string reason;  // "<folder>: <system's words>" when it cannot be found, else empty

    class answer final : public service_counted<main_thread_callback> {
    public:
        explicit answer(std::shared_ptr<folder_check> check) : m_check(std::move(check)) {}
        void run() override {
            try {
                if (library_view_model* model = *m_check->target) model->m_host.on_place_gone_reason(m_check->reason.c_str());
            } catch (...) {
            }
        }

    private:
        std::shared_ptr<folder_check> m_check;
    };

    void run() override {
        if (!folder.empty()) {
            kpl::wide_array wide_folder;
            kpl::utf8_to_wide_array(wide_folder, folder.c_str());
            window_thread_calls::note(wide_folder.c_str());
            // The folder and the system's words, as a folder that cannot be opened is named: "E:\Music: ...".
            if (GetFileAttributesW(wide_folder.c_str()) == INVALID_FILE_ATTRIBUTES)
                reason = folder + ": " + win32_error_text_or_code(GetLastError()).c_str();
        }
        service_ptr<main_thread_callback> call;
        call.assign(new answer(shared_from_this()));
        call->release();  // the creation's reference: `call` holds the one left
        main_thread_queue::post(call.get());
    }
};

std::shared_ptr<library_view_model*> library_view_model::target() {
    if (!m_check_target) m_check_target = std::make_shared<library_view_model*>(this);
    return m_check_target;
}

void library_view_model::tell_vanished_folder(const std::string& folder) {
    const std::shared_ptr<folder_check> check = std::make_shared<folder_check>();
    check->folder = folder;
    check->target = target();
    try {
        m_folder_check.start(check, THREAD_PRIORITY_BELOW_NORMAL);
    } catch (const kpl::thread::exception_creation&) {
        // No thread: the view has moved, and the reason stays untold.
    }
}
