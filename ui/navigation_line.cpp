// The navigation line: the fixed places, linked unless shown now.
#include "ui/navigation_line.h"

#include "foundation/kpl/codepage.h"
#include "library/folder_view_node.h"
#include "shell/localization.h"
#include "ui/syslink_lines.h"

namespace {

// Builds the line of jump targets from a fixed table of five entries, each pairing a
// language-table text with a view location. build_navigation_line fills the table, with the fourth
// entry depending on the folder list, then writes the prefix and the entries in order as links or
// plain text.
std::wstring navigation_wide(const char* utf8) {
    kpl::wide_array w;
    kpl::utf8_to_wide_array(w, utf8);
    return w.c_str();
}

}  // namespace

void build_navigation_line(navigation_text& out, const view_path& current, const std::vector<std::string>& music_folders) {
    struct entry {
        const char* text_id;
        view_path where;
    };
    std::vector<entry> entries(5);
    entries[0].text_id = "ui_nav_genres";
    entries[1].text_id = "ui_nav_artists";
    entries[1].where.path.resize(1);
    entries[2].text_id = "ui_nav_albums";
    entries[2].where.path.resize(2);
    // Only a single folder gives one place to open directly. With none or several, such as
    // D:\Music and E:\Live, the entry leads to the folders root instead, which is one level
    // holding the root key.
    if (music_folders.size() == 1) {
        entries[3].text_id = "ui_nav_folder";
        entries[3].where.kind = 1;
        entries[3].where.path = folder_view_node::folder_path(navigation_wide(music_folders[0].c_str()));
    } else {
        entries[3].text_id = "ui_nav_folders";
        entries[3].where.kind = 2;
        entries[3].where.path.resize(1);
        append_folders_root_key(entries[3].where.path[0]);
    }
    entries[4].text_id = "ui_nav_computer";
    entries[4].where.kind = 1;

    out.clear();
    append_prefix(out, localization_table::get_text("ui_nav_prefix"));
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out.append_escaped(", ");
        const std::wstring text = navigation_wide(localization_table::get_text(entries[i].text_id));
        if (entries[i].where == current)
            out.append_text(text.c_str());
        else
            out.append_link(text.c_str(), entries[i].where);
    }
}
