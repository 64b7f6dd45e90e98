/*
 * Fills a combo box from the field value history and connects the system's autocomplete object to
 * its edit. The list is read once when attaching, while the suggestions come from an enumerator
 * that reads the history again; both hold the history's lock while they do.
 */
#include "properties/autocomplete_combo.h"

#include <shldisp.h>
#include <shlobj.h>

#include "foundation/win32/in_place_edit.h"
#include "properties/field_value_history.h"

namespace {

class history_lines final : public string_enumerator_source {
public:
    // Called at every Reset, on the autocomplete object's thread.
    void get_text(kpl::utf8_string& out) override {
        kpl::critical_section_scope hold(field_value_history::lock());
        field_value_history& history = field_value_history::get();
        history.load("");
        history.text(out);
    }
};

}  // namespace

IEnumString* autocomplete_history_source() { return string_enumerator_create_reloading(new history_lines()); }

bool autocomplete_attach_combo(HWND combo) {
    {
        // The inner scope gives the lock back before the window text and COM calls below.
        kpl::critical_section_scope hold(field_value_history::lock());
        field_value_history& history = field_value_history::get();
        history.load("");
        history.fill(combo);
    }
    SetWindowTextW(combo, L"");

    COMBOBOXINFO info = {};
    info.cbSize = sizeof(info);
    // The list is already filled here, so a failure costs only the suggestions.
    if (!GetComboBoxInfo(combo, &info) || info.hwndItem == nullptr) return false;
    IAutoComplete2* complete = nullptr;
    if (FAILED(CoCreateInstance(clsid_autocomplete, nullptr, CLSCTX_INPROC_SERVER, iid_autocomplete2,
                                reinterpret_cast<void**>(&complete))) ||
        complete == nullptr)
        return false;
    IEnumString* source = autocomplete_history_source();
    const bool attached = SUCCEEDED(complete->Init(info.hwndItem, source, nullptr, nullptr));
    if (attached) complete->SetOptions(ACO_AUTOSUGGEST | ACO_AUTOAPPEND);
    // Drops the local reference whether or not Init succeeded; an attached autocomplete object
    // holds its own.
    source->Release();
    // While attached, the autocomplete object keeps itself alive with the edit.
    complete->Release();
    return attached;
}
