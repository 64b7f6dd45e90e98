#pragma once
// kpl::fixed_pool: blocks of one size, carved from chunks of many at a time; a freed block is kept for the
// next request. For objects made by the hundred thousand (a large library's track handles and file nodes),
// where a heap block each, with its header and its trip through the heap's lock, costs about as much as
// filling the object in. Chunks stay until the pool goes; thread-safe.
//
//     static kpl::fixed_pool& pool = *new kpl::fixed_pool(sizeof(node));   // never destroyed
//     void* p = pool.take();
//     pool.give(p);
//
// kpl::pool_allocator<T>: a standard allocator over one never-destroyed pool per element size, for node
// containers (std::map): single elements come from the pool, arrays from the heap.

#include <cstddef>
#include <new>

#include "foundation/kpl/critical_section.h"

namespace kpl {

class fixed_pool {
public:
    explicit fixed_pool(std::size_t size, std::size_t per_chunk = 512)
        : m_size(size < sizeof(void*) ? sizeof(void*) : (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1)),
          m_per_chunk(per_chunk) {}
    ~fixed_pool() {
        while (chunk* c = m_chunks) {
            m_chunks = c->next;
            ::operator delete(c);
        }
    }
    fixed_pool(const fixed_pool&) = delete;
    fixed_pool& operator=(const fixed_pool&) = delete;

    void* take() {
        critical_section_scope lock(m_lock);
        if (free_slot* slot = m_free) {
            m_free = slot->next;
            return slot;
        }
        if (m_next == m_end) {
            chunk* c = static_cast<chunk*>(::operator new(sizeof(chunk) + m_size * m_per_chunk));
            c->next = m_chunks;
            m_chunks = c;
            m_next = reinterpret_cast<char*>(c + 1);
            m_end = m_next + m_size * m_per_chunk;
        }
        void* slot = m_next;
        m_next += m_size;
        return slot;
    }

    void give(void* p) {
        if (!p) return;
        critical_section_scope lock(m_lock);
        free_slot* slot = static_cast<free_slot*>(p);
        slot->next = m_free;
        m_free = slot;
    }

private:
    struct free_slot {
        free_slot* next;
    };
    struct alignas(std::max_align_t) chunk {
        chunk* next;
    };

    const std::size_t m_size, m_per_chunk;
    critical_section m_lock;
    free_slot* m_free = nullptr;
    chunk* m_chunks = nullptr;
    char* m_next = nullptr;
    char* m_end = nullptr;
};

// The process's pool for blocks of `Size` bytes; never destroyed (a block may be given back while the
// process ends).
template <std::size_t Size>
fixed_pool& pool_of_size() {
    static fixed_pool* pool = new fixed_pool(Size);
    return *pool;
}

template <class T>
class pool_allocator {
public:
    using value_type = T;
    pool_allocator() noexcept = default;
    template <class U>
    pool_allocator(const pool_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n == 1) return static_cast<T*>(pool_of_size<sizeof(T)>().take());
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1)
            pool_of_size<sizeof(T)>().give(p);
        else
            ::operator delete(p);
    }

    template <class U>
    bool operator==(const pool_allocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const pool_allocator<U>&) const noexcept { return false; }
};

}  // namespace kpl
