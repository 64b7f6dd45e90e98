#pragma once
// wma_header_info: attributes through the Windows Media runtime's IWMHeaderInfo3, of a reader (listing) or of
// the metadata editor (listing and rewriting).
//
//     std::vector<wma_attribute> attrs;
//     if (!wma_runtime_attributes(info, 0, attrs)) use_own_header_reader();   // Wine: E_NOTIMPL
//
//     wma_runtime_retag(info, {{"Title", "New"}, {"WM/Mood", "a"}, {"WM/Mood", "b"}});
//     editor->Flush();
//
// Listing asks each attribute's sizes first, then its name and value; any failure answers false. A rewrite
// deletes the managed attributes of stream 0 (wma_attribute_is_managed) from the last index down, leaving one
// the runtime cannot delete (0xC00D0BD6) in place, then adds each value to stream 0 as a text attribute;
// AddAttribute's E_INVALIDARG is ignored, other failures throw (wma_check).

//
// The metadata editor opens the file it changes by its path, so a rewrite through it goes through a copy beside
// the file that nobody else holds open while the editor works on it (wma_rewrite_through_copy):
//
//     wma_rewrite_through_copy(file, "file://C:\\Music\\a.wma", [&](const std::wstring& copy) {
//         return editor_open_change_close(copy);       // false: the editor cannot open it, nothing changed
//     }, abort);
//
// The copy is written, flushed and closed, `edit` changes it, and once `edit` answers true the copy takes the
// file's place (safe_rewrite: reopened to be flushed first) and `file` is reopened on it. Nothing changes, and the
// answer is false, when no copy can be made beside the file (begin denied, or not a local file) or `edit` answers
// false; a failure removes the copy and passes on.

#include <windows.h>
#include <wmsdkidl.h>

#include <functional>
#include <string>
#include <vector>

#include "compressed_inputs/wma/wma_fields.h"
#include "foundation/fs/file_stream.h"
#include "foundation/tasks/abort_signal.h"

bool wma_runtime_attributes(IWMHeaderInfo3* info, WORD stream, std::vector<wma_attribute>& out);
// With `replaced` (wma_attribute_edit), only the attributes of stream 0 under those names are deleted.
void wma_runtime_retag(IWMHeaderInfo3* info, const std::vector<wma_string_attribute>& values,
                       const std::vector<std::string>* replaced = nullptr);
bool wma_rewrite_through_copy(file_stream_ref& file, const char* path,
                              const std::function<bool(const std::wstring& copy)>& edit, const abort_signal& abort);
