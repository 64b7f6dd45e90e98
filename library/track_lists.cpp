// Track lists handed to playback: plain lists, chains of lists and folders listed on first use; and the
// library_node defaults.
#include <windows.h>

#include <algorithm>

#include "foundation/kpl/codepage.h"
#include "foundation/fs/window_thread_calls.h"
#include "foundation/win32/find_search.h"
#include "metadata/decoding/input_probe.h"
#include "metadata/decoding/input_service.h"
#include "library/library_node.h"

namespace {

class chain_list;

// A cursor of a chain: the member's own cursor and the member's index.
class chain_cursor final : public service_counted<item_cursor> {
public:
    // The inner cursor must be on an item: get_handle goes straight to it, and the places that
    // make a chain_cursor test is_empty first.
    chain_cursor(chain_list* chain, uint32_t member, item_cursor_ref inner);
    ~chain_cursor() override;
    void get_handle(track_handle_ref& out) override { m_inner->get_handle(out); }
    void previous(item_cursor_ref& out) override;
    void next(item_cursor_ref& out) override;

private:
    // A plain pointer with its count kept by hand: add_ref in the constructor, release in the
    // destructor. A cursor thus keeps its chain alive after the caller has let go of the list.
    chain_list* m_chain;
    uint32_t m_member;
    item_cursor_ref m_inner;
};

class chain_list : public service_counted<item_enumerator> {
public:
    // For folder_list, which fills m_members itself on first use.
    chain_list() = default;
    explicit chain_list(std::vector<item_enumerator_ref> members) : m_members(std::move(members)) {}

    void first(item_cursor_ref& out) override { first_from(0, out); }
    // A chain without members starts at -1: last_from's loop does not run and `out` ends up empty.
    void last(item_cursor_ref& out) override { last_from(static_cast<int64_t>(members().size()) - 1, out); }

    // Cursor on the first item of the first member at or after `member` that has items.
    void first_from(size_t member, item_cursor_ref& out) {
        auto& m = members();
        // With members of 0, 0 and 3 items, first_from(0) ends on the third, and the cursor keeps
        // index 2.
        for (size_t i = member; i < m.size(); ++i) {
            item_cursor_ref inner;
            m[i]->first(inner);
            if (!inner.is_empty()) {
                out = item_cursor_ref(new chain_cursor(this, static_cast<uint32_t>(i), inner));
                // Drops the count the cursor was made with, leaving the one `out` holds. The
                // out.release() below is another matter: it empties the reference itself.
                out->release();
                return;
            }
        }
        out.release();
    }
    // The index is signed so that the loop can end below zero; an unsigned one would pass i >= 0
    // for good.
    void last_from(int64_t member, item_cursor_ref& out) {
        auto& m = members();
        for (int64_t i = member; i >= 0; --i) {
            item_cursor_ref inner;
            m[static_cast<size_t>(i)]->last(inner);
            if (!inner.is_empty()) {
                out = item_cursor_ref(new chain_cursor(this, static_cast<uint32_t>(i), inner));
                out->release();
                return;
            }
        }
        out.release();
    }

protected:
    // first_from and last_from reach the members through this call, which lets folder_list read
    // its folder just before they are needed.
    virtual std::vector<item_enumerator_ref>& members() { return m_members; }
    std::vector<item_enumerator_ref> m_members;
};

chain_cursor::chain_cursor(chain_list* chain, uint32_t member, item_cursor_ref inner)
    : m_chain(chain), m_member(member), m_inner(std::move(inner)) {
    m_chain->add_ref();
}
chain_cursor::~chain_cursor() { m_chain->release(); }

// Steps within the current member first and goes to a later one when that has run out. From the
// last item of member 0, with member 1 empty, first_from(1) gives the first item of member 2. Past
// the last member `out` is empty.
void chain_cursor::next(item_cursor_ref& out) {
    item_cursor_ref inner;
    m_inner->next(inner);
    if (!inner.is_empty()) {
        out = item_cursor_ref(new chain_cursor(m_chain, m_member, inner));
        out->release();
        return;
    }
    m_chain->first_from(m_member + 1, out);
}

// The mirror of next. Before the first item of member 0 it asks last_from for -1, which leaves
// `out` empty.
void chain_cursor::previous(item_cursor_ref& out) {
    item_cursor_ref inner;
    m_inner->previous(inner);
    if (!inner.is_empty()) {
        out = item_cursor_ref(new chain_cursor(m_chain, m_member, inner));
        out->release();
        return;
    }
    m_chain->last_from(static_cast<int64_t>(m_member) - 1, out);
}

// Order by the value of the code units, whatever the locale: "B" (0x42) comes before "a" (0x61),
// and a name before a longer one it begins, "ab" before "abc".
bool code_unit_less(const std::wstring& a, const std::wstring& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<uint16_t>(a[i]) < static_cast<uint16_t>(b[i]);
    return a.size() < b.size();
}

// A folder listed on first use: its files, then each subfolder as another folder list.
class folder_list final : public chain_list {
public:
    explicit folder_list(std::wstring folder) : m_folder(std::move(folder)) {}

protected:
    // The folder is read once, and files added later are not seen by this list. The flag is set
    // before the listing, so a listing that throws is not tried again.
    std::vector<item_enumerator_ref>& members() override {
        if (!m_listed) {
            m_listed = true;
            list();
        }
        return m_members;
    }

private:
    // Makes the first member from the folder's own files, then one member per subfolder. Playback
    // so takes a folder's files before anything below it, and finishes one subfolder before the
    // next.
    void list() {
        std::vector<std::wstring> files, folders;
        WIN32_FIND_DATAW data;
        window_thread_calls::note(m_folder.c_str());
        find_search search(m_folder + L"\\*", data);
        if (search.found()) {
            do {
                // The dot test drops "." and "..", without which a folder would be its own
                // subfolder without end. It also drops other names that begin with a dot.
                if (data.cFileName[0] == L'.' || (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) continue;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    folders.push_back(data.cFileName);
                else if (track_list_is_playable(data.cFileName))
                    files.push_back(data.cFileName);
            } while (search.next(data));
        }
        // The search promises no order, so the files are sorted; the subfolders stay in the order
        // found.
        std::sort(files.begin(), files.end(), code_unit_less);
        track_list handles;
        for (const std::wstring& name : files) {
            const std::string url = std::string("file://") + kpl::utf8_string_from_utf16((m_folder + L"\\" + name).c_str()).c_str();
            track_handle_ref h;
            track_handle_registry::get().get_handle(h, track_location(url.c_str(), 0));
            handles.append(h);
        }
        // Added even when there are no files; the chain passes over a member without items.
        m_members.push_back(track_list_create(handles));
        // Makes the subfolder's list without reading it: that waits until a cursor gets there, so
        // a deep tree is not walked up front.
        for (const std::wstring& name : folders) m_members.push_back(track_list_folder(m_folder + L"\\" + name));
    }

    std::wstring m_folder;
    bool m_listed = false;
};

}  // namespace

item_enumerator_ref track_list_create(const track_list& tracks) {
    kpl::ref_array handles;
    for (uint32_t i = 0; i < tracks.count(); ++i) handles.append(tracks.items()[i].get());
    return item_enumerator::create(handles);
}

item_enumerator_ref track_list_chain(const std::vector<item_enumerator_ref>& members) {
    item_enumerator_ref out(new chain_list(members));
    out->release();
    return out;
}

// Does not touch the disk; the folder is read when the first cursor is asked for.
item_enumerator_ref track_list_folder(const std::wstring& folder) {
    item_enumerator_ref out(new folder_list(folder));
    out->release();
    return out;
}

// Playable means that the probe found at least one input. The folder listing passes the bare file
// name, without its folder.
bool track_list_is_playable(const wchar_t* name) {
    const std::string path = kpl::utf8_string_from_utf16(name).c_str();
    kpl::array<service_ptr<input_service>> inputs;
    input_probe().probe_path(inputs, path.c_str(), false);
    return inputs.count() != 0;
}

// Collects the item's tracks and compares handles by address, so the cost grows with the item's
// size.
bool library_node::item_contains_track(const list_text& key, const track_handle* handle) {
    key_list one;
    one.append(key);
    track_list tracks;
    get_tracks_of(one, tracks);
    for (uint32_t i = 0; i < tracks.count(); ++i)
        if (tracks.items()[i].get() == handle) return true;
    return false;
}

bool library_node::item_has_tracks(const list_text& key) {
    key_list one;
    one.append(key);
    track_list tracks;
    get_tracks_of(one, tracks);
    return tracks.count() != 0;
}

void library_node::get_all_tracks(track_list& out) { get_tracks_of(items(), out); }
bool library_node::get_explorer_path(std::wstring&) { return false; }
bool library_node::redirect(view_path&, const list_text&) { return false; }
bool library_node::can_play() { return true; }
bool library_node::moving() { return false; }

// No candidates by default, so find_picture returns false for a node that does not override this.
void library_node::picture_candidates(std::vector<std::wstring>&) {}

bool library_node::find_picture(std::wstring& out) {
    std::vector<std::wstring> candidates;
    picture_candidates(candidates);
    return picture_file_first(candidates, out);
}

// The order of the candidates is their priority. `out` is left as it was when none of them is a
// file.
bool picture_file_first(const std::vector<std::wstring>& candidates, std::wstring& out) {
    for (const std::wstring& candidate : candidates) {
        window_thread_calls::note(candidate.c_str());
        const DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            out = candidate;
            return true;
        }
    }
    return false;
}

// The tracks are collected now: the list does not follow later changes of the node.
item_enumerator_ref library_node::create_item_track_list(const key_list& selection) {
    track_list tracks;
    get_tracks_of(selection, tracks);
    return track_list_create(tracks);
}

item_enumerator_ref library_node::create_track_list() {
    track_list tracks;
    get_all_tracks(tracks);
    return track_list_create(tracks);
}
