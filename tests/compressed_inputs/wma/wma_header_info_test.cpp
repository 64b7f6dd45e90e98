/*
 * Checks how tags are listed and rewritten through the Windows Media header interface, and how a
 * recording is replaced by way of an edited copy. The first cases run the code against an
 * in-memory header object that keeps attributes in one list, numbers them per stream and fails on
 * request, so the order of deletions and the handling of each error can be seen. The last case
 * works on a real file in a temporary folder: an editor callback opens the copy by its path, and
 * the open file must then show the result. A refusal or exception from the callback must leave the
 * recording as it was.
 */
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compressed_inputs/wma/wma_header_info.h"
#include "foundation/fs/file_system.h"
#include "foundation/fs/open_mode.h"
#include "foundation/kpl/codepage.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/services/service_registry.h"

namespace {

// A stand-in for the runtime's header info: a list of attributes, and failures on cue.
class fake_header_info final : public IWMHeaderInfo3 {
public:
    // The value holds raw bytes, with strings in UTF-16 including their closing zero.
    struct attribute {
        WORD stream;
        std::wstring name;
        WMT_ATTR_DATATYPE type;
        std::vector<BYTE> value;
    };
    std::vector<attribute> list;
    // A failing code here is returned by GetAttributeCountEx before anything is counted.
    HRESULT count_result = S_OK;
    std::wstring undeletable;       // DeleteAttribute answers 0xC00D0BD6 for it
    std::wstring refused;           // AddAttribute answers E_INVALIDARG for it
    std::wstring broken;            // AddAttribute answers E_FAIL for it
    // Names in the order they were removed, which shows the direction in which the list was
    // walked.
    std::vector<std::wstring> deleted;

    void add_text(WORD stream, const wchar_t* name, const wchar_t* text) {
        const BYTE* p = reinterpret_cast<const BYTE*>(text);
        // The size counts two bytes per wchar_t, as on Windows, plus the closing zero: "Old" takes
        // 8 bytes.
        list.push_back({stream, name, WMT_TYPE_STRING, std::vector<BYTE>(p, p + 2 * (wcslen(text) + 1))});
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the object lives on the test's stack; Release must not delete
    // it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetAttributeCountEx(WORD stream, WORD* count) override {
        if (FAILED(count_result)) return count_result;
        *count = 0;
        // Counts the attributes of the asked stream only, since indexes are numbered per stream
        // too.
        for (const attribute& a : list) *count = static_cast<WORD>(*count + (a.stream == stream));
        return S_OK;
    }
    // Meant to be called twice: with null buffers it reports only the sizes, then the caller
    // passes buffers of that size. Name lengths include the closing zero, so "Title" needs 6.
    HRESULT STDMETHODCALLTYPE GetAttributeByIndexEx(WORD stream, WORD index, LPWSTR name, WORD* name_len,
                                                    WMT_ATTR_DATATYPE* type, WORD* lang, BYTE* value,
                                                    DWORD* data_len) override {
        attribute* a = find(stream, index);
        if (!a) return E_INVALIDARG;
        const WORD need = static_cast<WORD>(a->name.size() + 1);
        if (name) {
            // A buffer that is too small fails the call before anything is copied into it, so a
            // caller that forgets the closing zero is noticed.
            if (*name_len < need) return E_INVALIDARG;
            std::memcpy(name, a->name.c_str(), need * sizeof(wchar_t));
        }
        *name_len = need;
        if (value) {
            if (*data_len < a->value.size()) return E_INVALIDARG;
            std::memcpy(value, a->value.data(), a->value.size());
        }
        *data_len = static_cast<DWORD>(a->value.size());
        *type = a->type;
        *lang = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteAttribute(WORD stream, WORD index) override {
        attribute* a = find(stream, index);
        if (!a) return E_INVALIDARG;
        if (a->name == undeletable) return static_cast<HRESULT>(0xC00D0BD6);
        // The name is recorded before the erase, which moves the next attribute into the place
        // this pointer refers to.
        deleted.push_back(a->name);
        // Later attributes of the stream move down by one index: with index 2 gone, the former 3
        // becomes 2. A caller walking upwards would skip it.
        list.erase(list.begin() + (a - list.data()));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddAttribute(WORD stream, LPCWSTR name, WORD* index, WMT_ATTR_DATATYPE type, WORD,
                                           const BYTE* value, DWORD length) override {
        // Two kinds of failure: a retag passes over an attribute answered with E_INVALIDARG, while
        // E_FAIL must stop it with an exception.
        if (name == refused) return E_INVALIDARG;
        if (name == broken) return E_FAIL;
        list.push_back({stream, name, type, std::vector<BYTE>(value, value + length)});
        *index = 0;
        return S_OK;
    }

    // Not used by the code under test.
    HRESULT STDMETHODCALLTYPE GetAttributeCount(WORD, WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAttributeByIndex(WORD, WORD*, WCHAR*, WORD*, WMT_ATTR_DATATYPE*, BYTE*, WORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAttributeByName(WORD*, LPCWSTR, WMT_ATTR_DATATYPE*, BYTE*, WORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetAttribute(WORD, LPCWSTR, WMT_ATTR_DATATYPE, const BYTE*, WORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMarkerCount(WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMarker(WORD, WCHAR*, WORD*, QWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddMarker(LPCWSTR_WMSDK_TYPE_SAFE, QWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveMarker(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetScriptCount(WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetScript(WORD, WCHAR*, WORD*, WCHAR*, WORD*, QWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddScript(LPCWSTR_WMSDK_TYPE_SAFE, LPCWSTR_WMSDK_TYPE_SAFE, QWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveScript(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCodecInfoCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCodecInfo(DWORD, WORD*, WCHAR*, WORD*, WCHAR*, WMT_CODEC_INFO_TYPE*, WORD*,
                                           BYTE*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAttributeIndices(WORD, LPCWSTR, WORD*, WORD*, WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ModifyAttribute(WORD, WORD, WMT_ATTR_DATATYPE, WORD, const BYTE*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AddCodecInfo(LPCWSTR_WMSDK_TYPE_SAFE, LPCWSTR_WMSDK_TYPE_SAFE, WMT_CODEC_INFO_TYPE,
                                           WORD, BYTE*) override {
        return E_NOTIMPL;
    }

private:
    // Skips other streams while counting, so an index is a position within its stream. The pointer
    // is good only until the list changes.
    attribute* find(WORD stream, WORD index) {
        WORD k = 0;
        for (attribute& a : list) {
            if (a.stream != stream) continue;
            if (k++ == index) return &a;
        }
        return nullptr;
    }
};

std::string names_of(const fake_header_info& info) {
    std::string out;
    for (const fake_header_info::attribute& a : info.list) {
        if (!out.empty()) out += ", ";
        out += std::to_string(a.stream) + ":";
        // Narrowing each character is enough because the attribute names used here are plain
        // ASCII; the values go through the real conversion.
        for (wchar_t c : a.name) out += static_cast<char>(c);
        if (a.type == WMT_TYPE_STRING) out += "=" + wma_text_from_utf16(a.value.data(), a.value.size());
    }
    return out;
}

}  // namespace

TEST_CASE("WMA runtime header info: listing by index, sizes first") {
    fake_header_info info;
    info.add_text(0, L"Title", L"Caf\u00e9");
    // The bytes are lowest first: 0x0001F400, or 128000. They must come out unchanged, since
    // listing does not interpret values.
    info.list.push_back({0, L"Bitrate", WMT_TYPE_DWORD, {0x00, 0xF4, 0x01, 0x00}});
    info.add_text(1, L"WM/Mood", L"calm");
    std::vector<wma_attribute> out;
    REQUIRE(wma_runtime_attributes(&info, 0, out));
    REQUIRE(out.size() == 2);
    CHECK(out[0].name == "Title");
    CHECK(out[0].type == wma_type_string);
    CHECK(wma_text_from_utf16(out[0].value.data(), out[0].value.size()) == "Caf\xC3\xA9");
    CHECK(out[1].name == "Bitrate");
    CHECK(out[1].type == wma_type_dword);
    CHECK(out[1].value == std::vector<uint8_t>{0x00, 0xF4, 0x01, 0x00});
    CHECK(wma_runtime_attributes(&info, 1, out));
    // Looks only at the last entry, so the check holds whether the call appends to the list or
    // replaces it.
    CHECK(out.back().stream == 1);

    info.count_result = E_NOTIMPL;   // as Wine's reader answers
    std::vector<wma_attribute> none;
    // When listing, a failed count is answered with false and an untouched list. The retag treats
    // the same failure as an error, as the end of the next case shows.
    CHECK_FALSE(wma_runtime_attributes(&info, 0, none));
    CHECK(none.empty());
}

TEST_CASE("WMA runtime retag: managed attributes of stream 0 deleted from the end, the values added") {
    fake_header_info info;
    info.add_text(0, L"Title", L"Old");
    info.add_text(0, L"WM/Picture", L"(picture)");
    info.add_text(0, L"WM/Track", L"3");
    info.add_text(0, L"ketrel/x", L"y");
    info.add_text(0, L"Unknown", L"kept");
    info.add_text(0, L"replaygain_track_gain", L"-1.00 dB");
    info.add_text(1, L"Title", L"stream 1 keeps its own");
    info.add_text(0, L"WM/Genre", L"Stuck");
    info.undeletable = L"WM/Genre";
    info.refused = L"WM/Composer";
    // Stream 0 is walked from index 6 down to 0. WM/Genre is managed but cannot be deleted and is
    // passed over; the gain, ketrel/x, WM/Track and Title go; Unknown and WM/Picture are not
    // managed. Only then are the new values added.
    wma_runtime_retag(&info, {{"Title", "New"}, {"WM/Mood", "a"}, {"WM/Mood", "b"}, {"WM/Composer", "refused"}});
    // The kept attributes stay in their order and the new ones follow. WM/Composer is missing
    // because its refusal is ignored, and stream 1 keeps its Title.
    CHECK(names_of(info) ==
          "0:WM/Picture=(picture), 0:Unknown=kept, 1:Title=stream 1 keeps its own, 0:WM/Genre=Stuck, 0:Title=New, "
          "0:WM/Mood=a, 0:WM/Mood=b");
    std::string order;
    for (const std::wstring& d : info.deleted) order += std::string(d.begin(), d.end()) + " ";
    // Going from the end keeps the indexes still to be visited valid, so the names appear in
    // reverse of their order in the list.
    CHECK(order == "replaygain_track_gain ketrel/x WM/Track Title ");

    info.broken = L"Title";
    try {
        wma_runtime_retag(&info, {{"Title", "x"}});
        FAIL("no exception");
    } catch (const ketrel_io::exception_io& e) {
        // Only the start is compared, as the rest of the message is the system's text for the
        // code.
        CHECK(std::string(e.what()).rfind("IWMHeaderInfo::AddAttribute failed : ", 0) == 0);
    }
    info.count_result = E_NOTIMPL;
    // Throws even with no values to add, because the deletion needs the count first.
    CHECK_THROWS_AS(wma_runtime_retag(&info, {}), ketrel_io::exception_io);
}

namespace {

// A folder under the system's temporary folder, removed with its files at the end.
struct scratch {
    scratch() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        // GetTempPathW returns a path ending in a backslash, so none is added. The process id
        // keeps two runs at the same time apart.
        folder = std::wstring(base) + L"vorn-wma-editor-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    ~scratch() {
        // The files go first, as RemoveDirectoryW removes only an empty folder.
        for (const std::wstring& name : names()) DeleteFileW((folder + L"\\" + name).c_str());
        RemoveDirectoryW(folder.c_str());
    }
    // Serves both the cleanup and the checks that no copy is left beside the recording. Names come
    // without the folder, and "." and ".." are left out.
    std::vector<std::wstring> names() const {
        std::vector<std::wstring> out;
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return out;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") out.push_back(name);
        } while (FindNextFileW(h, &found));
        FindClose(h);
        return out;
    }
    std::wstring folder;
};

// Reads through the caller's own stream instead of opening the path again, so it shows what that
// stream refers to after a rewrite. It moves the stream's position.
std::string contents(file_stream& f) {
    std::string out(static_cast<size_t>(f.get_size(abort_never)), '\0');
    f.seek(0, abort_never);
    if (!out.empty()) f.read_exact(&out[0], out.size(), abort_never);
    return out;
}

// The metadata editor's part: open the copy by its path for itself alone (false when that is refused, as the
// runtime's editor answers), append to it, close it.
bool stand_in_editor(const std::wstring& copy, std::vector<std::string>& log) {
    // A share mode of 0 makes the open fail while another handle to the copy exists, so success
    // proves that the copy was closed before the callback ran.
    HANDLE h = CreateFileW(copy.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        log.push_back("open refused");
        return false;
    }
    SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(h, "+edited", 7, &written, nullptr);
    CloseHandle(h);
    log.push_back("edited");
    return true;
}

}  // namespace

TEST_CASE("WMA rewrite through the runtime's editor: the copy is closed before the editor opens it") {
    // The registry is shared by the whole program and built only if another case has not done so
    // already.
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    scratch dir;
    const std::wstring path = dir.folder + L"\\a.wma";
    {
        // This handle allows no sharing, so it is closed at the end of the block, before
        // file_system_open needs the file.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        REQUIRE(h != INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(h, "original", 8, &written, nullptr);
        CloseHandle(h);
    }
    const std::string location = "file://" + std::string(kpl::utf8_string_from_utf16(path.c_str()).c_str());
    file_stream_ref file;
    file_system_open(file, location.c_str(), open_mode_modify, abort_never);

    std::vector<std::string> log;
    CHECK(wma_rewrite_through_copy(file, location.c_str(),
                                   [&](const std::wstring& copy) { return stand_in_editor(copy, log); }, abort_never));
    // Exactly one entry means the editor was called once and its exclusive open succeeded.
    CHECK(log == std::vector<std::string>{"edited"});
    // The rewrite has to hand back an open stream on the new content, since callers go on using
    // the same reference.
    REQUIRE(file);
    CHECK(contents(*file) == "original+edited");
    CHECK(dir.names() == std::vector<std::wstring>{L"a.wma"});

    // An editor that cannot open the copy, and one that fails: the file as it was, no copy left.
    CHECK_FALSE(wma_rewrite_through_copy(file, location.c_str(), [](const std::wstring&) { return false; }, abort_never));
    // The editor's exception must reach the caller with its own type, so that a full disk is still
    // reported as one.
    CHECK_THROWS_AS(wma_rewrite_through_copy(file, location.c_str(),
                                             [](const std::wstring&) -> bool { throw ketrel_io::exception_io_device_full(); },
                                             abort_never),
                    ketrel_io::exception_io_device_full);
    // The text from the first rewrite is still there, and the same reference can still be read
    // after both failures.
    CHECK(contents(*file) == "original+edited");
    CHECK(dir.names() == std::vector<std::wstring>{L"a.wma"});
    // Lets go of the recording before the folder's destructor deletes it, since an open handle
    // could keep the file and with it the folder.
    file.reset();
}
