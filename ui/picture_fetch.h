#pragma once
// picture_fetch: the album picture of a view, looked for and read on a worker thread, so that the window
// thread makes no call on a folder that may belong to a share that stopped answering or a dying drive. The
// bytes come back on the main thread, where the window decodes and shows them; the songs are shown before.
//
//     picture_fetch fetch;
//     fetch.start(candidates, [this](HGLOBAL bytes) { m_picture.load_memory(bytes); ... });   // main thread
//     fetch.cancel();                  // a new view: what the last start finds is dropped
//
// A fetch is never waited for: one still inside a call when it is cancelled or its owner goes ends on its
// own (foundation/tasks/leavable_thread.h) and frees what it read.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tasks/leavable_thread.h"

class picture_fetch {
public:
    picture_fetch() = default;
    ~picture_fetch() { cancel(); }
    picture_fetch(const picture_fetch&) = delete;
    picture_fetch& operator=(const picture_fetch&) = delete;

    // Main thread: cancels the fetch under way, then looks for the first of `candidates` that is a file and
    // reads it; `found` is called on the main thread with its bytes (movable global memory the callee owns),
    // unless cancelled first. Nothing is called when no candidate is a readable picture file.
    void start(const std::vector<std::wstring>& candidates, std::function<void(HGLOBAL)> found);
    // Main thread: the fetch under way, if any, reports nothing.
    void cancel();

    struct request;

private:
    std::shared_ptr<request> m_request;
    kpl::leavable_thread m_thread;
};
