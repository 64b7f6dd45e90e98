#pragma once
// Reading a watched folder's files into tracks, shared by the snapshot's files: what reading one file gave,
// and the files of a pending pass that workers read ahead.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/fs/file_stats.h"
#include "foundation/kpl/array.h"
#include "library/folder_snapshot.h"
#include "library/read_ahead.h"
#include "metadata/track_info.h"

// What reading one file gave: its time stamp once it opened, its subsongs with their infos, or the failure
// after opening. One object serves file after file: clear keeps the info stores (and their buffers) for the
// next reading, so that reading a usual file takes no heap block for them.
struct file_read {
    bool opened = false;
    uint64_t stamp = 0;
    uint64_t info_stamp = 0;
    kpl::array<uint32_t> subsongs;
    // Per subsong, infos[i] for i below subsongs.count(); stores beyond that are kept for reuse.
    std::vector<std::unique_ptr<track_info_store>> infos;
    std::exception_ptr failure;

    void clear() {
        opened = false;
        stamp = info_stamp = 0;
        subsongs.set_count(0);
        failure = nullptr;
    }
    // The store for the next subsong's info, emptied.
    track_info_store& next_info() {
        const uint32_t i = subsongs.count();
        if (i >= infos.size()) infos.emplace_back(new track_info_store);
        infos[i]->reset();
        return *infos[i];
    }
};

// The files of one pending pass, read by workers ahead of refresh_file.
class folder_snapshot::read_ahead_state final : public read_ahead::jobs {
public:
    // `listed`: per path, the listing's size and time stamp (a time stamp of 0: none, the file is asked).
    read_ahead_state(snapshot_host& host, std::string names, std::vector<uint32_t> offsets,
                     std::vector<file_stats> listed, uint32_t workers);

    // The result for a path that was read ahead, into `out` (a failure before the file opened is thrown);
    // false for a path that was not. Later calls ask for later paths.
    bool take(std::string_view path, file_read& out);

private:
    uint32_t count() const;
    std::string_view name(uint32_t index) const;

    void run(uint32_t index) override;

    snapshot_host& m_host;
    std::string m_names;  // the paths, each but the last followed by a zero byte
    std::vector<uint32_t> m_offsets;
    std::vector<file_stats> m_listed;
    std::vector<file_read> m_slots;
    uint32_t m_cursor = 0;
    read_ahead m_reader;  // last: its workers stop before the rest goes
};
