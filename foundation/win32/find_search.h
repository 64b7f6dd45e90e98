#pragma once
// A FindFirstFileW search held open while its entries are read, closed when the holder goes (also when the
// reading throws).
//
//     WIN32_FIND_DATAW data;
//     find_search search(L"C:\\Music\\*", data);
//     if (!search.found()) return GetLastError();       // nothing matched, or the folder cannot be listed
//     do {
//         add(data.cFileName);
//     } while (search.next(data));                      // false after the last entry
#include <windows.h>

#include <string>

class find_search {
public:
    find_search(const std::wstring& pattern, WIN32_FIND_DATAW& data)
        : m_handle(FindFirstFileW(pattern.c_str(), &data)) {}
    ~find_search() {
        if (m_handle != INVALID_HANDLE_VALUE) FindClose(m_handle);
    }
    find_search(const find_search&) = delete;
    find_search& operator=(const find_search&) = delete;
    bool found() const { return m_handle != INVALID_HANDLE_VALUE; }
    bool next(WIN32_FIND_DATAW& data) { return FindNextFileW(m_handle, &data) != 0; }

private:
    HANDLE m_handle;
};
