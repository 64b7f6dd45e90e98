#pragma once
// The crash test's disk: records every change one edit makes to the files of a folder (through
// file_operation_observer) and then rebuilds each content the edited file could have on disk had the edit
// been stopped there:
// - killed after operation k, for every k (the operations before it all reached the system);
// - a power cut at every point, where of the writes, resizes, creations and removals not yet flushed
//   (FlushFileBuffers of that file; a replace is written through) any subset reached the device: all
//   subsets of at most 10 such operations, else each one dropped alone, each pair dropped and
//   crash_random_sets() random subsets (VORN_CUT_SETS, default 200) from a random start that is printed; beside
//   them, one unflushed write torn at a 512-byte boundary (its first sectors written, the rest not, and
//   the other way round). A write past a file's end first grows the file ("extend", a change of size the
//   file system journals like a resize): a power cut can keep the length and lose the data (zeros there);
// - a replace onto the target cut halfway where the file system has no journal (FAT32, exFAT): the target
//   gone and the source left with what the flushes gave it (with the unflushed operations kept and lost);
//   the source's content is then the state checked (a user renames it back).
// The states are only worth something when replaying every operation gives what the edit left in the
// target's place (crash_counts::rebuilt, a failure of crash_check_old_or_new): an edit that wrote past the
// disk layer would otherwise pass with only "old" states.
// Each distinct content is written to a scratch file and handed to `identify`, which answers what a reader
// of this player sees there (tags and a digest of the audio, say) or throws when the file does not open;
// that must equal what it answered for the old file or for the new one.
//
//   crash_recorder disk(folder);                 // the folder's files now: the disk before the edit
//   disk.start();
//   write_title(folder + "\\a.flac", "New");     // the edit, through the program's own writer
//   disk.stop();
//   crash_check_old_or_new(disk, "flac in place", folder + "\\a.flac", scratch + "\\state.flac",
//                          identify, old_identity, new_identity);
//
// A full disk: fail_write(k) makes the k-th write of the next recording throw
// ketrel_io::exception_io_device_full before it reaches the file, as the system would.
//
// Paths are native Windows paths ("C:\\dir\\a.flac" or "Z:\\tmp\\...").

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fs/file_operation_observer.h"

class crash_recorder final : public file_operation_observer {
public:
    // Reads every file directly in `folder` now: the disk's content before the edit.
    explicit crash_recorder(const std::string& folder);
    ~crash_recorder();
    crash_recorder(const crash_recorder&) = delete;
    crash_recorder& operator=(const crash_recorder&) = delete;

    // Sets and clears this recorder as the process's observer. start() forgets an earlier recording (the
    // starting content stays what the constructor read; call reset_from_disk() to read it again).
    void start();
    void stop();
    void reset_from_disk();
    // Whether a write past a file's end is recorded as a size change of its own ("extend") before it, so
    // that a power cut can keep the length without the data (on by default). Set before start().
    void model_extends(bool on);
    // The k-th write (from 1) after start() fails as on a full disk; 0: none.
    void fail_write(int k) { m_fail_write = k; }
    // Writes seen since start() (to size a disk-full loop).
    int writes_seen() const { return m_writes; }

    size_t operation_count() const;
    // One line per operation ("write a.flac 4096+512", "flush a.flac", "replace temp-1.tmp -> a.flac", ...).
    std::string describe() const;

    void on_operation(const file_operation& op) override;

    struct operation;
    struct model;

private:
    friend struct crash_replay_access;
    std::unique_ptr<model> m_model;
    int m_fail_write = 0;
    int m_writes = 0;
    bool m_active = false;
};

struct crash_counts {
    size_t operations = 0;
    size_t kill_points = 0;
    size_t power_cut_sets = 0;
    size_t distinct_states = 0;
    size_t failures = 0;
    // Whether replaying every recorded operation gives what the edit left in the target's place.
    bool rebuilt = true;
};

// The number of random power-cut subsets per point with more than 10 unflushed operations.
unsigned crash_random_sets();

// Calls `visit` once per distinct content of the file at `target` (nullptr: the file is absent) over every
// kill point and power-cut set, with a label naming one state that gives it.
crash_counts crash_replay(const crash_recorder& recorder, const std::string& target, uint32_t random_start,
                          const std::function<void(const std::string* content, const std::string& label)>& visit);

// crash_replay with the check: every state of `target`, written to `scratch`, identifies as old_identity
// or new_identity (an absent file or a throw fails). Failures are doctest CHECK failures naming the state
// and the operations; a line "crash NAME: ..." with the counts is printed either way.
crash_counts crash_check_old_or_new(const crash_recorder& recorder, const char* name, const std::string& target,
                                    const std::string& scratch,
                                    const std::function<std::string(const std::string& path)>& identify,
                                    const std::string& old_identity, const std::string& new_identity,
                                    uint32_t random_start = 20261212);
