// The folder tree: drives, folder listings, covers, titles and the watcher of the shown folder.
#include "library/folder_tree_node.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/fs/config_variable.h"
#include "foundation/fs/window_thread_calls.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/win32_errors.h"
#include "foundation/tasks/leavable_thread.h"
#include "foundation/tasks/win32_event.h"
#include "foundation/win32/find_search.h"
#include "library/device_removal.h"
#include "library/folder_presence.h"
#include "shell/debug_log.h"
#include "library/logical_sort.h"
#include "foundation/tasks/main_thread_queue.h"

namespace {

const wchar_t* const k_cover_names[] = {L"front cover.jpg", L"front.jpg", L"cover.jpg", L"folder.jpg"};
// How often the watcher looks whether its folder is still there.
constexpr DWORD k_presence_check_ms = 2000;
// How long a removal query waits for a watcher to end at most (the query's own bound may be shorter); a move
// of the view waits for no watcher, to begin or to end.
constexpr DWORD k_removal_wait_ms = 500;

bool is_drive(const std::wstring& c) {
    return c.size() == 2 && c[0] >= L'A' && c[0] <= L'Z' && c[1] == L':';
}

// The folder's path text: the components joined by "\"; a lone drive gets its backslash ("E:\").
std::wstring text_of(const std::vector<std::wstring>& path) {
    std::wstring out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i) out += L"\\";
        out += path[i];
    }
    if (path.size() == 1 && is_drive(path[0])) out += L"\\";
    return out;
}

// A kernel handle (a file or an event), closed when the holder goes.
class handle_holder {
public:
    explicit handle_holder(HANDLE handle) : m_handle(handle) {}
    ~handle_holder() {
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    handle_holder(const handle_holder&) = delete;
    handle_holder& operator=(const handle_holder&) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

}  // namespace

namespace {

// The program's own gate for the slow calls: the stand-in of the window script tests, switched on in the
// configuration, holds each call as long as a network's time-out would; otherwise nothing.
// {3FBBA94C-7113-4CC1-B91B-519577D2156D}
config_bool cfg_slow_call_stand_in({0x3FBBA94C, 0x7113, 0x4CC1, {0xB9, 0x1B, 0x51, 0x95, 0x77, 0xD2, 0x15, 0x6D}},
                                   false);
constexpr DWORD k_stand_in_ms = 30000;

void program_gate(const wchar_t*) {
    if (cfg_slow_call_stand_in.get()) Sleep(k_stand_in_ms);
}

folder_tree_node::slow_call_gate g_slow_call_gate = &program_gate;

}  // namespace

void folder_tree_node::set_slow_call_gate(slow_call_gate gate) { g_slow_call_gate = gate ? gate : &program_gate; }

std::wstring drive_label(const std::wstring& root) {
    window_thread_calls::note(root.c_str());
    g_slow_call_gate(root.c_str());
    wchar_t label[261] = {0};
    if (!GetVolumeInformationW(root.c_str(), label, 261, nullptr, nullptr, nullptr, nullptr, 0)) return L"";
    return label;
}

// Who a posted notice reaches: the node while it lives, nobody after.
class folder_tree_node::notice_target {
public:
    explicit notice_target(folder_tree_node* node) : node(node) {}
    folder_tree_node* node;  // main thread only
};

namespace {

// A notice of the watcher: something changed in the folder, or the watching ended (`ended`) other than by
// the node's own wish.
class change_notice final : public service_counted<main_thread_callback> {
public:
    change_notice(std::shared_ptr<folder_tree_node::notice_target> target, uint32_t generation, bool ended)
        : m_target(std::move(target)), m_generation(generation), m_ended(ended) {}
    void run() override {
        try {
            if (!m_target->node) return;
            if (m_ended)
                m_target->node->on_watch_ended(m_generation);
            else
                m_target->node->on_change_notice(m_generation);
        } catch (...) {
            // No memory for a listing: the folder stays as it was shown.
        }
    }

private:
    std::shared_ptr<folder_tree_node::notice_target> m_target;
    uint32_t m_generation;
    bool m_ended;
};

}  // namespace

// One listing of a place (the drives with their labels, or a folder with its files and cover and, for a lone
// drive, its label), made on a thread of its own and posted to the node; the node waits for it never.
class folder_tree_node::listing final : public kpl::thread_work, public std::enable_shared_from_this<listing> {
public:
    listing(const std::vector<std::wstring>& path, std::shared_ptr<notice_target> target, uint32_t request)
        : path(path), request(request), m_target(std::move(target)) {}

    const std::vector<std::wstring> path;
    const uint32_t request;
    list_text_list items;
    std::map<std::wstring, track_handle_ref> files;
    std::wstring cover;
    std::wstring label;
    std::exception_ptr error;  // exception_win32 naming the folder, or what else went wrong

    void run() override {
        try {
            if (path.empty()) {
                list_drives(items);
            } else {
                if (path.size() == 1 && is_drive(path[0])) label = drive_label(path[0] + L"\\");
                list_folder(path, items, files, cover);
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (m_posted) post();
    }

    bool posted() const { return m_posted; }
    // Lists on the calling thread, the answer kept here rather than posted.
    void run_here() {
        m_posted = false;
        run();
    }

private:

    class answer_notice final : public service_counted<main_thread_callback> {
    public:
        explicit answer_notice(std::shared_ptr<listing> answer) : m_answer(std::move(answer)) {}
        void run() override {
            try {
                if (m_answer->m_target->node) m_answer->m_target->node->on_listing(*m_answer);
            } catch (...) {
                // No memory for the listing's copy: the place stays as it was shown.
            }
        }

    private:
        std::shared_ptr<listing> m_answer;
    };

    void post() {
        try {
            service_ptr<main_thread_callback> notice;
            notice.assign(new answer_notice(shared_from_this()));
            notice->release();  // the creation's reference: `notice` holds the one left
            main_thread_queue::post(notice.get());
        } catch (...) {
        }
    }

    const std::shared_ptr<notice_target> m_target;
    bool m_posted = true;
};

namespace {

DWORD WINAPI system_presence_check(const wchar_t* path) {
    window_thread_calls::note(path);
    return GetFileAttributesW(path);
}
folder_tree_node::presence_check g_presence_check = &system_presence_check;

// Whether a folder (not a drive's root) holds nothing at all, not even a hidden entry.
bool holds_nothing(const std::wstring& path) {
    if (path.empty() || path.back() == L'\\') return false;
    WIN32_FIND_DATAW data;
    find_search search(path + L"\\*", data);
    if (!search.found()) return false;
    do {
        const wchar_t* n = data.cFileName;
        if (!(n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)))) return false;
    } while (search.next(data));
    return true;
}

// One look whether a folder is there, on a thread of its own: on an offline share it can take as long as the
// network's time-out, and nobody waits for it but the watch thread, which also wakes for its stop. A folder
// there that holds nothing may be one deleted while the watch handle held it (library/folder_presence.h): the
// watch thread lets go of it and looks again.
struct presence_probe final : kpl::thread_work {
    std::wstring path;
    folder_tree_node::presence_check check;
    win32_event done;
    volatile LONG gone = 0;
    volatile LONG empty = 0;

    presence_probe(const std::wstring& p, folder_tree_node::presence_check c) : path(p), check(c) { done.create(); }
    void run() override {
        g_slow_call_gate(path.c_str());
        if (check(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            InterlockedExchange(&gone, 1);
        else if (holds_nothing(path))
            InterlockedExchange(&empty, 1);
        done.set();
    }
};

}  // namespace

void folder_tree_node::set_presence_check(presence_check check) {
    g_presence_check = check ? check : &system_presence_check;
}

// What one watching thread shares with its watcher: everything the thread touches, so that a thread still
// inside a system call when the watcher lets it go runs on safely.
class folder_tree_node::watch_state final : public kpl::thread_work {
public:
    watch_state(device_removal::owner& owner, const std::wstring& path, std::shared_ptr<notice_target> target,
                uint32_t generation)
        : m_owner(owner), m_path(path), m_target(std::move(target)), m_generation(generation) {
        m_stop_event.create();
    }

    // Whether the thread has its first request for changes out.
    bool watching() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_watching), 0, 0) != 0; }
    // The watcher lets go: no notice, no registration from now on.
    void stop() {
        InterlockedExchange(&m_stop, 1);
        m_stop_event.set();
    }
    // After a stop whose thread was left: the registrations it made are withdrawn by the watcher.
    const volatile long* withdrawn() const { return &m_withdrawn; }
    void withdraw() { InterlockedExchange(&m_withdrawn, 1); }

    void run() override {
        try {
            watch();
        } catch (...) {
        }
        // Ended other than by stop (the folder went, its drive was removed, the system refused a request):
        // the node looks at its folder again.
        if (stopping()) return;
        post_notice(true);
    }

private:
    // The handle registered for the device messages while it is open.
    struct registration {
        watch_state& state;
        HANDLE handle;
        bool taken;
        registration(watch_state& s, HANDLE h)
            : state(s), handle(h), taken(device_removal::opened(&s.m_owner, h, s.m_path.c_str(), s.withdrawn())) {}
        ~registration() {
            // A withdrawn registration is the watcher's to drop, and the watcher may be gone.
            if (taken && InterlockedCompareExchange(&state.m_withdrawn, 0, 0) == 0)
                device_removal::closing(&state.m_owner, handle);
        }
    };

    bool stopping() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_stop), 0, 0) != 0; }

    void post_notice(bool ended) {
        try {
            service_ptr<main_thread_callback> notice;
            notice.assign(new change_notice(m_target, m_generation, ended));
            notice->release();  // the creation's reference: `notice` holds the one left
            main_thread_queue::post(notice.get());
        } catch (...) {
        }
    }

    // Which handle a device message about the folder names, for whoever reads the debugger output: written
    // on the main thread, as every line of the log is.
    class opened_line final : public service_counted<main_thread_callback> {
    public:
        explicit opened_line(const std::string& text) : m_text(text) {}
        void run() override { debug_log(m_text.c_str()); }

    private:
        const std::string m_text;
    };

    void post_opened(HANDLE opened) {
        try {
            char value[32];
            snprintf(value, sizeof(value), "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(opened)));
            const std::string line = std::string("Folder tree watches: ") +
                                     kpl::utf8_string_from_utf16(m_path.c_str()).c_str() + " (handle 0x" + value + ")";
            service_ptr<main_thread_callback> notice;
            notice.assign(new opened_line(line));
            notice->release();  // the creation's reference: `notice` holds the one left
            main_thread_queue::post(notice.get());
        } catch (...) {
        }
    }

    // Watches with one handle after another: a folder found empty is let go of and looked at without the
    // handle (gone then: the watching ends), and watched again with a new handle; what came meanwhile is
    // told as a change.
    void watch() {
        for (bool again = false;; again = true) {
            if (!watch_handle(again)) return;
            uint32_t error = 0;
            if (stopping() || folder_presence::is_gone(m_path.c_str(), error)) return;
        }
    }

    // True when the handle was let go of for a look at the folder; false when the watching ended. `again`: a
    // folder that holds something once the new handle watches changed while none did.
    bool watch_handle(bool again) {
        window_thread_calls::note(m_path.c_str());
        handle_holder folder(CreateFileW(m_path.c_str(), FILE_LIST_DIRECTORY,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        if (folder.get() == INVALID_HANDLE_VALUE) return false;
        post_opened(folder.get());
        std::unique_ptr<registration> registered;
        handle_holder changed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (changed.get() == nullptr) return false;
        bool look = false;
        std::vector<char> buffer(65536);
        std::shared_ptr<presence_probe> probe;
        kpl::leavable_thread probing;
        for (;;) {
            OVERLAPPED overlapped = {};
            overlapped.hEvent = changed.get();
            ResetEvent(changed.get());
            DWORD bytes = 0;
            const BOOL issued = ReadDirectoryChangesW(folder.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                      FALSE,
                                                      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                                          FILE_NOTIFY_CHANGE_ATTRIBUTES,
                                                      nullptr, &overlapped, nullptr);
            if (!issued) break;
            InterlockedExchange(&m_watching, 1);
            if (again) {
                again = false;
                if (!holds_nothing(m_path)) post_notice(false);
            }
            // Registered once the node goes on (the system may take a while to answer).
            if (!registered && !stopping()) registered.reset(new registration(*this, folder.get()));
            // A folder deleted or on a drive pulled out does not always end the request: it is looked for now
            // and then, by a probe the thread never waits for beyond its own wake-ups.
            DWORD woke;
            bool gone = false;
            for (;;) {
                HANDLE waits[3] = {changed.get(), m_stop_event.get(), probe ? probe->done.get() : nullptr};
                woke = WaitForMultipleObjects(probe ? 3 : 2, waits, FALSE, probe ? INFINITE : k_presence_check_ms);
                if (woke == WAIT_TIMEOUT) {
                    probe = std::make_shared<presence_probe>(m_path, g_presence_check);
                    try {
                        probing.start(probe);
                    } catch (const kpl::thread::exception_creation&) {
                        probe.reset();  // looked for again at the next turn
                    }
                    continue;
                }
                if (woke == WAIT_OBJECT_0 + 2) {
                    gone = InterlockedCompareExchange(&probe->gone, 0, 0) != 0;
                    look = InterlockedCompareExchange(&probe->empty, 0, 0) != 0;
                    probing.wait_within(INFINITE);  // it has signalled its end: it returns at once
                    probe.reset();
                    if (gone || look) break;
                    continue;
                }
                break;
            }
            // A probe still out is left to finish: it holds only its own path.
            probing.wait_within(0);
            probe.reset();
            if (woke != WAIT_OBJECT_0 || gone || look) {
                CancelIo(folder.get());
                GetOverlappedResult(folder.get(), &overlapped, &bytes, TRUE);
                break;
            }
            if (!GetOverlappedResult(folder.get(), &overlapped, &bytes, FALSE)) break;
            if (stopping()) break;
            post_notice(false);
        }
        return look;
    }

    device_removal::owner& m_owner;  // the watcher; named to the registry only, never called here
    const std::wstring m_path;
    const std::shared_ptr<notice_target> m_target;
    const uint32_t m_generation;
    volatile LONG m_stop = 0;
    volatile LONG m_watching = 0;
    volatile long m_withdrawn = 0;
    win32_event m_stop_event;
};

// Watches one folder (no subtree) for names, folders and attributes, on a thread it never waits for but for a
// removal query, with a bound. Its handle is let go when the folder's drive is to be removed, and the node
// looks at its folder again afterwards.
class folder_tree_node::watcher final : public device_removal::owner {
public:
    ~watcher() {
        stop();
        device_removal::forget(this);
    }

    // device_removal::owner
    void removal_asked() override {
        if (m_state) m_state->stop();
    }
    void close_for_removal(uint32_t wait_ms) override { stop(wait_ms < k_removal_wait_ms ? wait_ms : k_removal_wait_ms); }
    void reopen() override {
        if (m_target && m_target->node) m_target->node->on_device_back();
    }

    // Watches `path` from now on; a folder that cannot be opened is simply not watched.
    void start_watching(const std::wstring& path, const std::shared_ptr<notice_target>& target, uint32_t generation) {
        stop();
        m_target = target;
        std::shared_ptr<watch_state> state = std::make_shared<watch_state>(*this, path, target, generation);
        try {
            m_thread.start(state);
        } catch (const kpl::thread::exception_creation&) {
            exception_win32::throw_last_error();
        }
        // Not waited for: a folder whose opening waits for a drive or a share is watched once it answers.
        m_state = state;
    }

    bool watching() const { return m_state && m_state->watching(); }

    void stop(DWORD wait_ms = 0) {
        if (!m_state) return;
        const std::shared_ptr<watch_state> state = std::move(m_state);
        m_state.reset();
        state->stop();
        if (m_thread.wait_within(wait_ms)) return;
        // Still inside a system call: it finishes on its own, its handle closed as it ends, and what it
        // registered counts as closed from now on.
        state->withdraw();
        device_removal::drop_handles(this);
    }

private:
    std::shared_ptr<notice_target> m_target;
    std::shared_ptr<watch_state> m_state;
    kpl::leavable_thread m_thread;
};

folder_tree_node::folder_tree_node(library_view_host& host, const node_path& path)
    : m_host(host), m_watcher(new watcher), m_target(std::make_shared<notice_target>(this)) {
    try {
        set_path(path);
    } catch (...) {
        m_watcher.reset();
        m_target->node = nullptr;
        throw;
    }
}

folder_tree_node::~folder_tree_node() {
    m_watcher.reset();  // stops the thread, waiting for nothing
    m_target->node = nullptr;
}

key_list folder_tree_node::selection_to_here() {
    key_list out;
    if (!m_path.empty()) out.append(list_text(m_path.back()));
    return out;
}

void folder_tree_node::set_path(const node_path& path) {
    std::vector<std::wstring> components;
    for (const key_list& level : path)
        if (!level.empty()) components.push_back(level.front().text());
    show(components);
}

void folder_tree_node::get_path(node_path& out) {
    out.clear();
    for (const std::wstring& c : m_path) {
        key_list level;
        level.append(list_text(c));
        out.push_back(level);
    }
}

bool folder_tree_node::can_open(const key_list& selection) {
    return selection.count() == 1 && !is_file(selection.front());
}

bool folder_tree_node::item_contains_track(const list_text& key, const track_handle* handle) {
    const auto found = m_files.find(key.text());
    return found != m_files.end() && found->second.get() == handle;
}

void folder_tree_node::get_tracks_of(const key_list& selection, track_list& out) {
    kpl::list_remove_all(out);
    for (const list_text& key : selection) {
        const auto found = m_files.find(key.text());
        if (found != m_files.end()) out.append(found->second);
    }
}

void folder_tree_node::go_up() {
    if (m_path.empty()) return;
    show(std::vector<std::wstring>(m_path.begin(), m_path.end() - 1));
}

void folder_tree_node::open(const key_list& selection) {
    if (selection.count() != 1) return;
    const std::wstring key = selection.front().text();
    std::vector<std::wstring> deeper = m_path;
    if (m_path.empty()) {
        if (key.size() < 2 || key[0] < L'A' || key[0] > L'Z' || key[1] != L':') return;
        deeper.push_back(key.substr(0, 2));
    } else {
        deeper.push_back(key);
    }
    show(deeper);
}

void folder_tree_node::get_all_tracks(track_list& out) {
    kpl::list_remove_all(out);
    for (const list_text& key : m_items) {
        const auto found = m_files.find(key.text());
        if (found != m_files.end()) out.append(found->second);
    }
}

std::wstring folder_tree_node::folder_text() const { return text_of(m_path); }

bool folder_tree_node::watching() const { return m_watcher->watching(); }

void folder_tree_node::show(const std::vector<std::wstring>& path, bool watch, bool tentative) {
    // A move to another place (or again to the one a move still waits for) shows it at once, empty and
    // loading; a tentative move keeps the place left until the answer comes, to go back to when the folder
    // cannot be listed (a move still waiting keeps the place it left in turn). The same place listed again
    // keeps its items shown meanwhile.
    const bool change = !m_placed || path != m_path;
    const bool move = tentative && (m_moving || change);
    const bool keep_before = move && (!m_moving || change);
    if (keep_before) {
        std::unique_ptr<place_before> left(new place_before);
        if (m_moving) left->earlier = std::move(m_before);
        m_before = std::move(left);
        m_before->shown = m_placed;
        m_before->loading = m_loading;
        m_before->moving = m_moving;
        m_before->path = m_path;
        m_before->items.swap(m_items);
        m_before->files.swap(m_files);
        m_before->cover.swap(m_cover);
        m_before->label.swap(m_label);
    }
    if (watch) m_watcher->stop();
    std::shared_ptr<listing> answer;
    try {
        if (watch && !path.empty()) {
            ++m_generation;
            m_watcher->start_watching(text_of(path), m_target, m_generation);
        }
        answer = list_aside(path);
        if (answer->error) std::rethrow_exception(answer->error);
    } catch (...) {
        if (keep_before) restore_before();
        if (watch) watch_again();
        throw;
    }
    if (tentative) m_retreating = false;
    if (!answer->posted()) {
        // Listed here (no thread to be had).
        m_moving = false;
        m_before.reset();
        take(*answer);
        return;
    }
    if (!tentative) {
        m_moving = false;
        m_before.reset();
    }
    if (move || change) {
        m_moving = move;
        m_path = path;
        m_items.clear();
        m_files.clear();
        m_cover.clear();
        m_label.clear();
        m_loading = true;
        m_placed = true;
    }
}

void folder_tree_node::restore_before() {
    if (!m_before) return;
    m_path.swap(m_before->path);
    m_items.swap(m_before->items);
    m_files.swap(m_before->files);
    m_cover.swap(m_before->cover);
    m_label.swap(m_before->label);
    m_placed = m_before->shown;
    m_loading = m_before->loading;
    m_moving = m_before->moving;
    std::unique_ptr<place_before> earlier = std::move(m_before->earlier);
    m_before = std::move(earlier);
}

std::shared_ptr<folder_tree_node::listing> folder_tree_node::list_aside(const std::vector<std::wstring>& path) {
    // A newer request: an answer still out for an earlier one is dropped when it comes.
    const std::shared_ptr<listing> answer = std::make_shared<listing>(path, m_target, ++m_request);
    try {
        m_lister.start(answer);
    } catch (const kpl::thread::exception_creation&) {
        answer->run_here();  // no thread to be had: listed here
    }
    return answer;
}

void folder_tree_node::take(listing& answer) {
    // Moved out, leaving the answer empty: its thread may still let go of it, and the texts are not for two
    // threads; what the node had goes here.
    list_text_list items;
    items.swap(answer.items);
    m_items.swap(items);
    std::map<std::wstring, track_handle_ref> files;
    files.swap(answer.files);
    m_files.swap(files);
    m_path = answer.path;
    m_cover.swap(answer.cover);
    m_label.swap(answer.label);
    m_loading = false;
    m_placed = true;
}

void folder_tree_node::on_listing(listing& answer) {
    if (answer.request != m_request) return;  // for a place left, or listed again, since
    const bool was_loading = m_loading;
    const bool moved = m_moving;
    m_loading = false;
    m_moving = false;
    if (answer.error) {
        std::string reason;
        try {
            std::rethrow_exception(answer.error);
        } catch (const std::exception& e) {
            reason = e.what();
        }
        if (!moved) {
            // A folder above a vanished one that is gone too was told of with the first.
            leave_gone_folder(m_retreating ? std::string() : reason);
            return;
        }
        // The move did not happen: the place before it is shown again and the host told. The host may let the
        // node go in that call. Nobody watched that place while the move waited: it is listed again (its rows
        // shown meanwhile) and watched; a difference reaches the host as a change when the answer comes. The
        // place of an earlier move still waiting is asked again, its own answer deciding that move.
        restore_before();
        try {
            if (m_placed)
                relist();
            else
                watch_again();
        } catch (const std::exception&) {
            // No memory for the listing: the rows stay as they were listed, and no move waits any more.
            m_moving = false;
            m_before.reset();
            watch_again();
        }
        m_host.on_move_failed(reason.c_str());
        return;
    }
    m_before.reset();
    m_retreating = false;
    const list_text_list before = m_items;
    take(answer);
    if (was_loading || m_items != before) m_host.on_items_changed();
}

void folder_tree_node::watch_again() {
    m_watcher->stop();
    if (m_path.empty()) return;
    ++m_generation;
    try {
        m_watcher->start_watching(text_of(m_path), m_target, m_generation);
    } catch (const std::exception&) {
        // No thread for the watcher: the folder shown stays as listed, unwatched.
    }
}

void folder_tree_node::list_drives(list_text_list& items) {
    wchar_t buffer[1024] = {0};
    const DWORD n = GetLogicalDriveStringsW(1023, buffer);
    std::vector<list_text> drives;
    if (n > 0 && n < 1024) {
        for (const wchar_t* d = buffer; *d; d += wcslen(d) + 1) {
            std::wstring item = d;
            const std::wstring label = drive_label(d);
            if (!label.empty()) item += L" [" + label + L"]";
            drives.push_back(list_text(item));
        }
    }
    sort_logical(drives);
    for (const list_text& d : drives) items.append(d);
}

void folder_tree_node::list_folder(const std::vector<std::wstring>& path, list_text_list& items,
                                   std::map<std::wstring, track_handle_ref>& files, std::wstring& cover) {
    std::wstring folder = text_of(path);
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    std::vector<list_text> folder_items, file_items;
    int cover_rank = 4;
    WIN32_FIND_DATAW data;
    window_thread_calls::note(folder.c_str());
    g_slow_call_gate(folder.c_str());
    find_search search(folder + L"\\*", data);
    if (!search.found()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return;
        // The folder and the system's words: "E:\Music: The device is not ready."
        const std::string text = std::string(kpl::utf8_string_from_utf16(text_of(path).c_str()).c_str()) + ": " +
                                 win32_error_text_or_code(error).c_str();
        throw exception_win32(error, text.c_str());
    }
    do {
        if (data.cFileName[0] == L'.' || (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            folder_items.push_back(list_text(data.cFileName));
            continue;
        }
        const std::wstring full = folder + L"\\" + data.cFileName;
        for (int rank = 0; rank < cover_rank; ++rank)
            if (lstrcmpiW(data.cFileName, k_cover_names[rank]) == 0) {
                cover_rank = rank;
                cover = L"file://" + full;
            }
        if (!track_list_is_playable(data.cFileName)) continue;
        file_items.push_back(list_text(data.cFileName));
        track_handle_ref handle;
        const std::string url = std::string("file://") + kpl::utf8_string_from_utf16(full.c_str()).c_str();
        track_handle_registry::get().get_handle(handle, track_location(url.c_str(), 0));
        files[data.cFileName] = handle;
    } while (search.next(data));
    sort_logical(folder_items);
    sort_logical(file_items);
    for (const list_text& f : folder_items) items.append(f);
    for (const list_text& f : file_items) items.append(f);
}

void folder_tree_node::on_change_notice(uint32_t generation) {
    if (generation != m_generation) return;
    relist();
}

void folder_tree_node::relist(bool watch) {
    // One change on disk often comes as several notices (a file made, then written, then its attributes
    // set), and many changes (a text file, a picture, attributes) leave the listing as it was: the host
    // hears only of a listing that differs. A listing that takes long is taken when it comes.
    const list_text_list before = m_items;
    try {
        show(m_path, watch);
    } catch (const exception_win32& e) {
        leave_gone_folder(e.what());
        return;
    }
    if (m_items != before) m_host.on_items_changed();
}

void folder_tree_node::on_watch_ended(uint32_t generation) {
    if (generation != m_generation || m_path.empty()) return;
    // The folder may still be there (a share that cannot be watched): then it stays shown, unwatched. A
    // listing still out answers that itself.
    if (!m_loading) relist(false);
}

void folder_tree_node::on_device_back() {
    if (!m_path.empty()) relist();
}

void folder_tree_node::leave_gone_folder(const std::string& reason) {
    // The folder above, shown at once; when it cannot be listed either, the one above it when its answer
    // comes, and so on up to the drives.
    std::vector<std::wstring> path = m_path;
    if (!path.empty()) path.pop_back();
    m_retreating = true;
    for (;;) {
        try {
            show(path, true, false);
            break;
        } catch (const exception_win32&) {
            // Listed here and gone too (no thread to be had).
            if (path.empty()) break;
            path.pop_back();
        }
    }
    m_host.on_place_gone(reason.c_str());
}

void folder_tree_node::get_title(navigation_text& out) {
    out.clear();
    if (m_path.empty()) {
        out.append_escaped(m_loading ? "My computer (loading)" : "My computer");
        return;
    }
    if (m_path.size() == 1 && is_drive(m_path[0])) {
        std::wstring text = m_path[0];
        if (!m_label.empty()) text += L" [" + m_label + L"]";
        out.append_text(text.c_str());
        if (m_loading) out.append_escaped(" (loading)");
        return;
    }
    view_path target;
    target.kind = 1;
    for (size_t i = 0; i < m_path.size(); ++i) {
        if (i) out.append_escaped(" \\ ");
        key_list level;
        level.append(list_text(m_path[i]));
        target.path.push_back(level);
        if (i + 1 < m_path.size())
            out.append_link(m_path[i].c_str(), target);
        else
            out.append_text(m_path[i].c_str());
    }
    if (m_loading) out.append_escaped(" (loading)");
}

bool folder_tree_node::get_explorer_path(std::wstring& out) {
    if (m_path.empty()) return false;
    out = folder_text();
    return true;
}

void folder_tree_node::picture_candidates(std::vector<std::wstring>& out) {
    std::wstring picture;
    if (find_picture(picture)) out.push_back(picture);
}

// The listing names the cover: nothing is looked at here.
bool folder_tree_node::find_picture(std::wstring& out) {
    if (m_cover.empty()) return false;
    out = m_cover.substr(7);
    return true;
}

item_enumerator_ref folder_tree_node::create_item_track_list(const key_list& selection) {
    std::vector<item_enumerator_ref> members;
    std::wstring folder = folder_text();
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    for (const list_text& key : selection) {
        const auto found = m_files.find(key.text());
        if (found != m_files.end()) {
            track_list one;
            one.append(found->second);
            members.push_back(track_list_create(one));
        } else if (!m_path.empty()) {
            members.push_back(track_list_folder(folder + L"\\" + key.text()));
        }
    }
    return track_list_chain(members);
}
