// The album picture's look-up and read on a worker thread (ui/picture_fetch.h).
#include "ui/picture_fetch.h"

#include "foundation/tasks/main_thread_queue.h"
#include "library/library_node.h"
#include "ui/pictures.h"

// Shared by the window's fetch, the worker and the main-thread call that hands the bytes over.
struct picture_fetch::request final : kpl::thread_work, std::enable_shared_from_this<picture_fetch::request> {
    std::vector<std::wstring> candidates;
    std::function<void(HGLOBAL)> found;  // main thread only
    volatile LONG cancelled = 0;

    void run() override;
};

namespace {

class hand_over final : public service_counted<main_thread_callback> {
public:
    hand_over(std::shared_ptr<picture_fetch::request> request, HGLOBAL bytes)
        : m_request(std::move(request)), m_bytes(bytes) {}
    ~hand_over() override {
        if (m_bytes != nullptr) GlobalFree(m_bytes);
    }

    void run() override {
        if (InterlockedCompareExchange(&m_request->cancelled, 0, 0) != 0) return;
        HGLOBAL bytes = m_bytes;
        m_bytes = nullptr;
        m_request->found(bytes);
    }

private:
    std::shared_ptr<picture_fetch::request> m_request;
    HGLOBAL m_bytes;
};

}  // namespace

void picture_fetch::request::run() {
    std::wstring path;
    if (!picture_file_first(candidates, path)) return;
    if (InterlockedCompareExchange(&cancelled, 0, 0) != 0) return;
    HGLOBAL bytes = pictures::read_picture_file(path.c_str());
    service_ptr<main_thread_callback> call;
    try {
        call.assign(new hand_over(shared_from_this(), bytes));
    } catch (...) {
        GlobalFree(bytes);
        throw;
    }
    call->release();  // the creation's reference: `call` holds the one left
    main_thread_queue::post(call.get());
}

void picture_fetch::start(const std::vector<std::wstring>& candidates, std::function<void(HGLOBAL)> found) {
    cancel();
    if (candidates.empty()) return;
    std::shared_ptr<request> next = std::make_shared<request>();
    next->candidates = candidates;
    next->found = std::move(found);
    try {
        m_thread.start(next, THREAD_PRIORITY_BELOW_NORMAL);
    } catch (const kpl::thread::exception_creation&) {
        return;  // no picture: the view is shown without one
    }
    m_request = std::move(next);
}

void picture_fetch::cancel() {
    if (m_request) InterlockedExchange(&m_request->cancelled, 1);
    m_request.reset();
    // Never waited for: a worker inside a call on the folder ends on its own.
    m_thread.wait_within(0);
}
