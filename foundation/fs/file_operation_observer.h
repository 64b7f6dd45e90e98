#pragma once
// file_operation_observer: a test's view of every change the local disk layer makes to files, in the order
// the program makes them, and a way to fail one of them as the system would (a full disk, say).
//
// The program never sets one; each place that changes a file then costs one test of a pointer. A crash
// test sets a recorder around one edit and afterwards builds what the disk could hold had the edit been
// stopped after any operation, or had the power gone with some of the unflushed writes lost:
//
//   struct recorder final : file_operation_observer {
//       void on_operation(const file_operation& op) override { log.push_back(copy_of(op)); }
//   } r;
//   file_operation_observer_set(&r);
//   edit_the_file();
//   file_operation_observer_set(nullptr);
//
// on_operation runs on the thread that changes the file, before the change reaches the system. A throw
// from it fails the operation with nothing done, as the system's own failure would: throwing
// ketrel_io::exception_io_device_full from the k-th write shows what a writer does when the disk fills
// there.
//
// Writes, resizes and flushes name the file by the handle it was opened with; `opened` tells which path a
// handle stands for (handles are used again after they close, so the latest `opened` holds).

#include <cstdint>
#include <cstddef>

enum class file_operation_kind {
    opened,   // path opened for writing with `handle`; `created`: made new or emptied
    write,    // `size` bytes of `data` at `offset`
    resize,   // the file's end set to `offset`
    flush,    // the handle's writes put on the device
    replace,  // `path` moved onto `target` (which may exist), written through to the device
    remove,   // `path` deleted
};

struct file_operation {
    file_operation_kind kind;
    void* handle = nullptr;
    const wchar_t* path = nullptr;    // long form (\\?\...) as given to the system
    const wchar_t* target = nullptr;  // replace only
    uint64_t offset = 0;
    const void* data = nullptr;
    size_t size = 0;
    bool created = false;
};

class file_operation_observer {
public:
    virtual void on_operation(const file_operation& op) = 0;

protected:
    ~file_operation_observer() = default;
};

// Not synchronised: set and cleared by a test while no other thread changes files.
void file_operation_observer_set(file_operation_observer* observer);
file_operation_observer* file_operation_observer_get();

// For the disk layer: tells the observer, if any.
inline void file_operation_report(const file_operation& op) {
    if (file_operation_observer* o = file_operation_observer_get()) o->on_operation(op);
}
