#pragma once
// The private bytes of the running process, as the library's memory figures count them.
//
//     const uint64_t before = private_bytes();
//     load_library();
//     std::printf("%llu bytes\n", static_cast<unsigned long long>(private_bytes() - before));

#include <windows.h>

#include <cstdint>

// Private bytes of this process (0 where the system cannot say); psapi is looked up at run time.
inline uint64_t private_bytes() {
    struct counters_ex {
        DWORD cb;
        DWORD PageFaultCount;
        SIZE_T PeakWorkingSetSize, WorkingSetSize, QuotaPeakPagedPoolUsage, QuotaPagedPoolUsage,
            QuotaPeakNonPagedPoolUsage, QuotaNonPagedPoolUsage, PagefileUsage, PeakPagefileUsage, PrivateUsage;
    };
    typedef BOOL(WINAPI * memory_info_fn)(HANDLE, counters_ex*, DWORD);
    static memory_info_fn query = [] {
        HMODULE psapi = LoadLibraryW(L"psapi.dll");
        return psapi ? reinterpret_cast<memory_info_fn>(reinterpret_cast<void*>(GetProcAddress(psapi, "GetProcessMemoryInfo")))
                     : nullptr;
    }();
    counters_ex c = {};
    c.cb = sizeof(c);
    if (!query || !query(GetCurrentProcess(), &c, sizeof(c))) return 0;
    return c.PrivateUsage ? c.PrivateUsage : c.PagefileUsage;
}
