#pragma once
// folder_presence: whether a folder has gone, also one deleted while a handle still holds it. Such a folder
// waits for its last handle before it goes: meanwhile Windows refuses to open it (the deletion is pending),
// while Wine opens and lists it as an empty folder and tells its watchers nothing. A watcher whose folder
// looks empty therefore asks is_gone, and when the folder is still there, closes its own handle and asks
// again: a folder whose deletion waited for that handle has gone then.
//
//     uint32_t error = 0;
//     if (folder_presence::is_gone(L"D:\\Music", error)) ...   // error: ERROR_FILE_NOT_FOUND, ...

#include <cstdint>

namespace folder_presence {

// True when the folder is not there (not found, its path not found) or its deletion is pending; `error`
// is then the system's error. Any other answer (there, or a refusal of another kind) is false.
bool is_gone(const wchar_t* path, uint32_t& error);

}  // namespace folder_presence
