// SysLink window texts and the link targets of each line.
#include "ui/syslink_lines.h"

#include <cstring>

#include "foundation/kpl/codepage.h"
#include "foundation/win32/syslink.h"

void append_prefix(syslink_text& out, const char* text) {
    out.append_escaped(text);
    const size_t n = std::strlen(text);
    // Testing n == 0 first keeps text[n - 1] from reading before the start; an empty text
    // therefore becomes one blank.
    if (n == 0 || text[n - 1] != ' ') out.append_escaped(" ");
}

std::wstring syslink_window_text(const std::string& markup, bool takes_prefix) {
    kpl::wide_array w;
    kpl::utf8_to_wide_array(w, markup.c_str(), markup.size());
    return syslink_control_text(w.c_str(), takes_prefix);
}

// Indexing creates the entry for a control not seen before.
void link_targets::set(int control_id, const std::vector<view_path>& targets) { m_targets[control_id] = targets; }

void link_targets::clear(int control_id) { m_targets.erase(control_id); }

const view_path* link_targets::find(int control_id, size_t index) const {
    const auto found = m_targets.find(control_id);
    if (found == m_targets.end() || index >= found->second.size()) return nullptr;
    // The pointer leads into the stored vector, so a later set or clear for this control leaves it
    // dangling.
    return &found->second[index];
}
