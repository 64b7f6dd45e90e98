// The title-formatting operations of track handles, the function "rand" and the sort of handle lists.
#include "metadata/title_formatting/handle_title.h"

#include <windows.h>
#include <x86intrin.h>

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "foundation/kpl/array.h"
#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/number_parse.h"
#include "foundation/kpl/utf8.h"
#include "foundation/tasks/random_source.h"
#include "foundation/tasks/thread.h"
#include "foundation/win32/logical_order.h"
#include "metadata/title_formatting/title_field_source.h"

// ---- track handle operations ----

bool track_handle::format_title(title_field_provider* extra, kpl::utf8_string& output, const title_script& script,
                                title_text_filter* filter) const {
    // The lock is held until the script has finished, so no other thread can swap m_record halfway
    // through. The extra provider and the filter therefore run under it too.
    track_info_lock_scope lock;
    return format_title_nolock(extra, output, script, filter);
}

// Formats from the caller's record instead of m_record; only the location still comes from the
// handle.
void track_handle::format_title_from(const browse_fields& record, title_field_provider* extra,
                                     kpl::utf8_string& output, const title_script& script,
                                     title_text_filter* filter) const {
    track_info_lock_scope lock;
    format_title_from_nolock(record, extra, output, script, filter);
}

bool track_handle::format_title_nolock(title_field_provider* extra, kpl::utf8_string& output,
                                       const title_script& script, title_text_filter* filter) const {
    // Only the return value depends on this flag: a handle without info still has its text made,
    // from whatever m_record holds.
    const bool has = m_has_info;
    format_title_from_nolock(m_record, extra, output, script, filter);
    return has;
}

void track_handle::format_title_from_nolock(const browse_fields& record, title_field_provider* extra,
                                            kpl::utf8_string& output, const title_script& script,
                                            title_text_filter* filter) const {
    handle_field_provider fields(record, m_location);
    // The extra provider stands before the handle's own fields in the chain. Both providers live
    // on the stack, just for this run.
    if (extra) {
        title_provider_chain chain(*extra, fields);
        script.run(&chain, output, filter);
    } else {
        script.run(&fields, output, filter);
    }
}

// ---- rand ----

bool title_rand_provider::get_field(title_output_sink&, const char*, uint32_t, bool&) { return false; }

bool title_rand_provider::call_function(title_output_sink& sink, const char* name, uint32_t name_length,
                                        const title_evaluated_args& args, bool& truth) {
    // False means the name is not handled here.
    if (!title_name_equals(name, name_length, "rand")) return false;
    uint32_t limit = 0xFFFFFFFF;
    if (args.count() == 1) {
        const char* text;
        uint32_t length;
        args.get(0, text, length);
        limit = kpl::parse_uint_prefix(text, length);
    }
    uint64_t value = 0;
    // $rand(0) skips the source altogether and yields 0, as no number lies below 0.
    if (limit != 0) {
        // Made at the first call that needs a number, so a script without $rand never creates a
        // source. The seed is the low 32 bits of the processor's time stamp counter.
        if (m_random.is_empty()) {
            m_random = random_source::create();
            m_random.as<random_source>()->reseed(static_cast<uint32_t>(__rdtsc()));
        }
        value = m_random.as<random_source>()->next(limit);
    }
    store_uint64_with_key(sink, static_cast<int64_t>(value));
    truth = true;
    return true;
}

// ---- sorting ----

uint32_t handle_list_sort_thread_count(uint32_t count, uint32_t processors) {
    // With 4 processors, 300 handles give 300 / 128 = 2 threads, and 1000 give 7, cut to 4. A
    // processor count of 0 still ends as 1.
    if (count < 256) return 1;
    uint32_t threads = count / 128;
    if (processors < threads) threads = processors;
    return threads ? threads : 1;
}

namespace {

// The shared state of one sort: handles and their keys by former position, and the next position to take.
struct sort_job {
    const title_script& script;
    const kpl::array<track_handle_ref>& handles;
    // Needs no lock: keys[i] is written only by the thread that took position i, and the array
    // keeps its size while threads run.
    kpl::array<kpl::wide_array>& keys;
    // Passes the handle count in normal use, as each thread takes one position too many before it
    // stops. Storing the count here is also the signal to stop.
    volatile long next;
};

// Formats keys until the positions run out. The record is copied under the track-info lock first: another
// thread may replace (and free) a handle's record at any time, and the script then runs on the copy.
void format_keys(sort_job& job, std::exception_ptr& failure) noexcept {
    const long count = static_cast<long>(job.handles.count());
    try {
        // One provider per thread, because its random source is created and advanced without a
        // lock.
        title_rand_provider rand;
        browse_fields_builder record;
        kpl::utf8_string_pow2 text;
        for (;;) {
            const long i = __atomic_fetch_add(&job.next, 1, __ATOMIC_ACQ_REL);
            if (i >= count) break;
            const track_handle& handle = *job.handles[static_cast<uint32_t>(i)];
            // Without a record to copy, the builder is emptied; otherwise this handle would be
            // formatted with the fields of the one before.
            if (!handle.copy_browse_fields(record)) {
                record.clear();
                record.length = 0;
            }
            // The variant without a lock is enough for a private copy, and it lets the scripts run
            // side by side; format_title_from would make the threads take turns.
            handle.format_title_from_nolock(record, &rand, text, job.script, nullptr);
            kpl::wide_array& key = job.keys[static_cast<uint32_t>(i)];
            const size_t units = kpl::utf16_length_of_utf8_counted(text.c_str(), text.length());
            // One unit more than the text for the leading blank: "Abba" gives a count of 5, with
            // the text from index 1.
            key.set_count(static_cast<uint32_t>(units + 1));
            key[0] = L' ';
            kpl::utf8_to_utf16_counted(key.data() + 1, units, text.c_str(), text.length());
        }
    } catch (...) {
        failure = std::current_exception();
        // The others stop at their next step.
        __atomic_store_n(&job.next, count, __ATOMIC_RELEASE);
    }
}

class sort_worker final : public kpl::thread {
public:
    explicit sort_worker(sort_job& job) : m_job(job) {}
    // Waits here rather than leaving it to the base class, since the running body still uses this
    // class's members.
    ~sort_worker() override { wait_and_close(); }

    // Written by the worker's thread, so read it only after wait_and_close.
    std::exception_ptr failure;

private:
    void body() override { format_keys(m_job, failure); }

    sort_job& m_job;
};

}  // namespace

void handle_list_sort_on_threads(kpl::ref_list<track_handle_ref>& list, const title_script& script,
                                 uint32_t threads) {
    const uint32_t count = list.count();
    if (count < 2) return;
    kpl::array<track_handle_ref> handles;
    handles.resize_exact(count);
    // The copies hold references, which keeps each handle alive while the list's slots are
    // overwritten at the end.
    for (uint32_t i = 0; i < count; ++i) list.get_item(i, handles[i]);
    kpl::array<kpl::wide_array> keys;
    keys.resize_exact(count);

    sort_job job{script, handles, keys, 0};

    kpl::array<sort_worker*> workers;
    std::exception_ptr failure;
    {
        struct worker_cleanup {
            sort_job& job;
            kpl::array<sort_worker*>& workers;
            ~worker_cleanup() {
                // Leaving early (a failure while starting threads) stops the workers at their next step.
                __atomic_store_n(&job.next, static_cast<long>(job.handles.count()), __ATOMIC_RELEASE);
                for (sort_worker* w : workers) delete w;  // each waits for its thread
            }
        } cleanup{job, workers};

        const int priority = GetThreadPriority(GetCurrentThread());
        for (uint32_t t = 1; t < threads; ++t) {
            // The slot comes before the worker, so a failing append cannot leak one. A slot left
            // null is harmless to delete.
            workers.append(nullptr);
            sort_worker* worker = new (std::nothrow) sort_worker(job);
            if (!worker) break;
            workers[workers.count() - 1] = worker;
            try {
                worker->start(priority == THREAD_PRIORITY_ERROR_RETURN ? THREAD_PRIORITY_NORMAL : priority);
            } catch (const kpl::thread::exception_creation&) {
                // Fewer threads: the calling thread takes the rest.
                break;
            }
        }
        // Returns once no position is left to take, though workers may still be on their last key;
        // hence the waits below.
        format_keys(job, failure);
        for (sort_worker* w : workers) {
            w->wait_and_close();
            if (!failure && w->failure) failure = w->failure;
        }
    }
    // The list has not been changed up to here, so a script that throws leaves it in its old
    // order.
    if (failure) std::rethrow_exception(failure);

    // One logical key per handle's text, then the sort compares bytes: equal keys by former position.
    logical_keys ordering;
    size_t units = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Every text is learned before prepare, and keys are added only after it.
        ordering.learn(keys[i].c_str(), keys[i].count());
        units += keys[i].count();
    }
    ordering.prepare();
    logical_key_list sort_keys(ordering);
    sort_keys.reserve(count, units * 3);
    for (uint32_t i = 0; i < count; ++i) sort_keys.add(keys[i].c_str(), keys[i].count(), false);
    keys.clear();
    struct keyed {
        const char* key;
        size_t length;
        uint32_t index;
    };
    std::vector<keyed> order(count);
    // Key pointers are taken after the last add, and sort_keys must outlive the sort that reads
    // them.
    for (uint32_t i = 0; i < count; ++i) order[i] = keyed{sort_keys.key(i), sort_keys.key_length(i), i};
    // std::sort is not stable; the former index breaks ties, so equal texts at 3 and 7 stay in
    // that order.
    std::sort(order.begin(), order.end(), [](const keyed& a, const keyed& b) {
        const int c = logical_key_compare(a.key, a.length, b.key, b.length);
        return c ? c < 0 : a.index < b.index;
    });
    for (uint32_t i = 0; i < count; ++i) list.set_item(i, handles[order[i].index]);
}

void handle_list_sort(kpl::ref_list<track_handle_ref>& list, const title_script& script) {
    handle_list_sort_on_threads(list, script, handle_list_sort_thread_count(list.count(), kpl::cpu_count()));
}
