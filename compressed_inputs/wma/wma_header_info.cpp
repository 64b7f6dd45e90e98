/*
 * Lists and replaces Windows Media attributes through IWMHeaderInfo3, and runs a caller's edit on
 * a temporary copy of a file. Listing and retagging walk the attributes by index and ask for each
 * twice, first for sizes and then for contents. Names cross between the runtime's UTF-16 and the
 * program's UTF-8 in the two small converters. Retagging deletes before it adds and leaves the
 * flush to its caller. The copy step knows nothing of attributes: it sees only whether the edit
 * answered true.
 */
#include "compressed_inputs/wma/wma_header_info.h"

#include <cstdlib>
#include <string>

#include "compressed_inputs/wma/wma_check.h"
#include "foundation/fs/file_helpers.h"
#include "foundation/fs/location_text.h"
#include "foundation/kpl/string.h"
#include "foundation/kpl/utf8.h"
#include "inputs/safe_rewrite.h"

namespace {

constexpr HRESULT ns_e_cannot_delete = static_cast<HRESULT>(0xC00D0BD6);

// The text before the first zero of a buffer that may lack one.
std::string utf8_of(const std::vector<wchar_t>& text) {
    size_t n = 0;
    while (n < text.size() && text[n]) ++n;
    if (n == 0) return std::string();
    size_t room = kpl::utf8_length_of_utf16(text.data(), n);
    std::string out(room, '\0');
    // The string is made as large as the measured room, then cut to the count the conversion
    // returns, so surplus room does not stay behind as trailing zeros.
    out.resize(kpl::utf16_to_utf8_counted(&out[0], room, text.data(), n));
    return out;
}

std::wstring wide_of(const std::string& text) {
    size_t room = kpl::utf16_length_of_utf8(text.c_str());
    std::wstring out(room, L'\0');
    out.resize(kpl::utf8_to_utf16(&out[0], room, text.c_str()));
    return out;
}

// The name of attribute `index` of the stream; false when the runtime does not give it.
bool attribute_name(IWMHeaderInfo3* info, WORD stream, WORD index, std::string& out) {
    WORD name_length = 0, language = 0;
    DWORD value_length = 0;
    WMT_ATTR_DATATYPE type;
    if (FAILED(info->GetAttributeByIndexEx(stream, index, nullptr, &name_length, &type, &language, nullptr,
                                           &value_length))) {
        return false;
    }
    // The extra zeroed element ends the name even if the reported length leaves out a terminator.
    // A length of 5 gives 6 elements, and utf8_of stops at the first zero.
    std::vector<wchar_t> name(name_length + 1u, 0);
    if (FAILED(info->GetAttributeByIndexEx(stream, index, name.data(), &name_length, &type, &language, nullptr,
                                           &value_length))) {
        return false;
    }
    out = utf8_of(name);
    return true;
}

}  // namespace

// Entries are appended, so the caller clears `out` first. After a false answer it still holds the
// attributes read before the failure.
bool wma_runtime_attributes(IWMHeaderInfo3* info, WORD stream, std::vector<wma_attribute>& out) {
    WORD count = 0;
    if (FAILED(info->GetAttributeCountEx(stream, &count))) return false;
    for (WORD i = 0; i < count; ++i) {
        WORD name_length = 0, language = 0;
        DWORD value_length = 0;
        WMT_ATTR_DATATYPE type;
        if (FAILED(info->GetAttributeByIndexEx(stream, i, nullptr, &name_length, &type, &language, nullptr,
                                               &value_length))) {
            return false;
        }
        std::vector<wchar_t> name(name_length + 1u, 0);
        wma_attribute a;
        a.value.resize(value_length);
        if (FAILED(info->GetAttributeByIndexEx(stream, i, name.data(), &name_length, &type, &language,
                                               a.value.empty() ? nullptr : a.value.data(), &value_length))) {
            return false;
        }
        // The second call may report fewer bytes than the first; the unused tail is cut so that it
        // does not pass for part of the value.
        if (value_length < a.value.size()) a.value.resize(value_length);
        a.name = utf8_of(name);
        a.type = static_cast<uint16_t>(type);
        a.stream = stream;
        out.push_back(std::move(a));
    }
    return true;
}

void wma_runtime_retag(IWMHeaderInfo3* info, const std::vector<wma_string_attribute>& values,
                       const std::vector<std::string>* replaced) {
    WORD count = 0;
    wma_check(info->GetAttributeCountEx(0, &count), "IWMHeaderInfo3::GetAttributeCount");
    // Going down keeps the indices still to be visited valid after a deletion. The test comes
    // before the decrement, so a count of 3 visits 2, 1, 0 and a count of 0 visits nothing,
    // without the unsigned index wrapping inside the body.
    for (WORD i = count; i-- > 0;) {
        std::string name;
        // An attribute whose name cannot be read is left in place.
        if (!attribute_name(info, 0, i, name) || !wma_attribute_replaced(name.c_str(), replaced)) continue;
        HRESULT hr = info->DeleteAttribute(0, i);
        if (hr != ns_e_cannot_delete) wma_check(hr, "IWMHeaderInfo3::DeleteAttribute");
    }
    for (const wma_string_attribute& v : values) {
        const std::wstring name = wide_of(v.name);
        std::vector<uint8_t> value = wma_utf16_from_text(v.value);
        WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
        if (v.type == wma_type_dword) {
            // Text that does not begin with a number gives 0.
            const uint32_t number = static_cast<uint32_t>(std::strtoul(v.value.c_str(), nullptr, 10));
            value.clear();
            // Lowest byte first: 258 is stored as 2, 1, 0, 0.
            for (int i = 0; i < 4; ++i) value.push_back(static_cast<uint8_t>(number >> (8 * i)));
            type = WMT_TYPE_DWORD;
        }
        WORD index = 0;
        HRESULT hr = info->AddAttribute(0, name.c_str(), &index, type, 0, value.data(), static_cast<DWORD>(value.size()));
        if (hr != E_INVALIDARG) wma_check(hr, "IWMHeaderInfo::AddAttribute");
    }
}

bool wma_rewrite_through_copy(file_stream_ref& file, const char* path,
                              const std::function<bool(const std::wstring& copy)>& edit, const abort_signal& abort) {
    safe_rewrite rewrite(path);
    try {
        file_stream_ref copy;
        if (!rewrite.begin(copy, abort)) return false;
        kpl::utf8_string_tight native;
        if (!file_url_to_native(rewrite.temporary_path(), native)) {
            copy.reset();
            rewrite.cancel();
            return false;
        }
        // Earlier header reads may have moved the position, and the copy must start at the first
        // byte.
        file->rewind(abort);
        file_copy_whole(*copy, *file, abort);
        copy.reset();
        // The editor opens the copy itself, and a file that is still open here would be refused to it.
        rewrite.close_temporary(abort);
        if (!edit(wide_of(native.c_str()))) {
            rewrite.cancel();
            return false;
        }
        // An abort noticed here still leaves the original in place: the exception reaches the
        // handler below, which cancels the rewrite and passes it on.
        abort.check();
        rewrite.commit(file, abort);
    } catch (...) {
        rewrite.cancel();
        throw;
    }
    return true;
}
