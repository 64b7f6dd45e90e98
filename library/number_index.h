#pragma once
// number_index: entry numbers found by a hash the caller gives, in one flat block of slots. The entries stay
// where the caller keeps them (a vector of lines, a list of texts); the index holds only their 32-bit numbers,
// each beside its hash, and asks the caller whether entry k is the one sought. It is what the tag view's levels
// look their lines and texts up in when a node per entry (std::unordered_map) would cost a heap block apiece.
//
//     std::vector<std::string> names;                  // the caller's entries
//     number_index index;
//     index.reserve(2);                                // room for two without growing (optional)
//     const auto same = [&](uint32_t k) { return names[k] == "Jazz"; };
//     auto placed = index.insert(hash_of("Jazz"), uint32_t(names.size()), same);
//     if (placed.second) names.push_back("Jazz");     // {0, true}: new, its number the one given
//     index.insert(hash_of("Jazz"), uint32_t(names.size()), same);  // {0, false}: there already
//     index.find(hash_of("Jazz"), same);               // 0
//     index.find(hash_of("Pop"), [&](uint32_t k) { return names[k] == "Pop"; });  // number_index::none
//     index.clear();                                   // no entry; the slots kept for reuse
//
// An index holds no slots until its first insert or a reserve for some (a view keeps many maps that stay small or
// empty). The slots are at most half taken (or four fifths, where the caller chooses fewer slots over shorter
// probes: a table of a million entries whose every probe is a cache miss anyway), probed one after another from
// the hash's own (linear probing): a miss ends soon, and the slots a probe crosses are next to each other. A
// hash's own slot is its mixed hash's place in the table as a fraction of 2^32, so the slots need not be a power
// of two of them: a reserve makes as many as its count needs (a million entries four fifths full took 2^21 slots,
// 16 MB of fresh pages, where 10 MB will do) and a table's bytes per entry stay the same whatever its size; growth
// without a reserve doubles them. A slot holds the entry number + 1 in its low half (0: free) and the hash in its
// high half, so a probe past a taken slot compares hashes without reading the caller's entry (in a table of a
// hundred thousand lines that read was a cache miss of its own); `same` is asked only where the hashes match.
// Growth places every slot again by the hash it holds and never asks the caller: an insert's new number may name an
// entry the caller makes only after the insert returns. The room is checked only when a number is new, and grown
// before it is placed: an insert that throws (no memory to grow) leaves the index as it was, with no number the
// caller never made an entry for. Numbers are below 0xFFFFFFFF (`none`). Not safe for use from two threads at
// once, as a vector is not.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class number_index {
public:
    static constexpr uint32_t none = 0xFFFFFFFFu;
    // The most of its slots an index lets be taken, in tenths.
    enum class fullness : uint8_t { half = 5, four_fifths = 8 };

    number_index() = default;
    explicit number_index(fullness most) : m_most(most) {}
    explicit number_index(size_t count, fullness most = fullness::half) : m_most(most) { reserve(count); }

    // Room for `count` numbers in all without growing again.
    void reserve(size_t count) {
        if (count <= m_room) return;  // an index without slots stays so when reserved for none
        const size_t tenths = static_cast<size_t>(m_most);
        // count * 10 / tenths slots, whole cache lines of them (each line eight slots).
        size_t wanted = count / tenths * 10 + (count % tenths * 10 + tenths - 1) / tenths;
        wanted = (wanted + 7) & ~static_cast<size_t>(7);
        if (wanted < minimum_slots) wanted = minimum_slots;
        while (room_in(wanted) < count) wanted += 8;
        if (wanted > m_slots.size()) place_again(wanted);
    }

    size_t size() const { return m_count; }

    // The number under `hash` that `same(number)` accepts, or `none`.
    template <class Same>
    uint32_t find(uint32_t hash, Same&& same) const {
        if (m_slots.empty()) return none;
        const size_t slots = m_slots.size();
        for (size_t slot = slot_of(hash, slots);; slot = next(slot, slots)) {
            const uint64_t taken = m_slots[slot];
            if (!taken) return none;
            if (hash_in(taken) == hash && same(number_in(taken))) return number_in(taken);
        }
    }

    // The number under `hash` that `same(number)` accepts and false; or, when there is none, `number` placed
    // under `hash` and true.
    template <class Same>
    std::pair<uint32_t, bool> insert(uint32_t hash, uint32_t number, Same&& same) {
        if (m_slots.empty()) place_again(minimum_slots);
        size_t slots = m_slots.size();
        size_t slot = slot_of(hash, slots);
        for (;; slot = next(slot, slots)) {
            const uint64_t taken = m_slots[slot];
            if (!taken) break;
            if (hash_in(taken) == hash && same(number_in(taken))) return {number_in(taken), false};
        }
        if (m_count == m_room) {  // full: grown first, the free slot for `hash` found again in the new slots
            place_again(slots * 2);
            slots = m_slots.size();
            slot = slot_of(hash, slots);
            while (m_slots[slot]) slot = next(slot, slots);
        }
        m_slots[slot] = slot_holding(hash, number);
        ++m_count;
        return {number, true};
    }

    // The slot `hash` starts from, read now (not a hint): a prefetch for a slot whose page the processor's
    // address cache does not hold may be dropped (a table of a million entries spans thousands of pages), and
    // the lookup then waits for memory alone. Reads of the coming hashes' slots made in a row, with nothing
    // between them that needs their values, wait for memory together.
    // The slot eight further on (the next cache line) is read too: four fifths full, a probe that starts near
    // the end of a line often goes on into the next.
    uint64_t touch(uint32_t hash) const {
        if (m_slots.empty()) return 0;
        const size_t slots = m_slots.size(), slot = slot_of(hash, slots);
        return m_slots[slot] ^ m_slots[slot + 8 < slots ? slot + 8 : slot];
    }

    // Which of 2^`bits` regions of the slots, each an equal share of them from the first slot to the last, the
    // probe for `hash` starts in, whatever their number (0 for no bits). Numbers inserted region by region (the
    // table reserved for all of them first) walk the slots from start to end instead of at random.
    static uint32_t region_of(uint32_t hash, uint32_t bits) {
        return bits ? mixed(hash) >> (32 - bits) : 0;
    }

    // Every number gone; the slots stay as many as they were, for reuse.
    void clear() {
        m_slots.assign(m_slots.size(), 0);
        m_count = 0;
    }

private:
    static constexpr size_t minimum_slots = 16;

    static uint64_t slot_holding(uint32_t hash, uint32_t number) {
        return (static_cast<uint64_t>(hash) << 32) | (static_cast<uint64_t>(number) + 1);
    }
    // The slot a probe for `hash` starts from among `slots`, and the one after `slot`. The hash is mixed first
    // (multiplied by 2^32 over the golden ratio): the texts' hashes of names that differ in their last
    // characters ("Artist 1", "Artist 2", ...) lie close together in their high bits, which the place is read
    // from, and a thousand of them took 43 probes apiece unmixed, 1.5 mixed.
    static uint32_t mixed(uint32_t hash) { return hash * 0x9E3779B9u; }
    static size_t slot_of(uint32_t hash, size_t slots) {
        return static_cast<size_t>((static_cast<uint64_t>(mixed(hash)) * slots) >> 32);
    }
    static size_t next(size_t slot, size_t slots) { return slot + 1 == slots ? 0 : slot + 1; }
    static uint32_t number_in(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }
    static uint32_t hash_in(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }

    // How many numbers `slots` slots take (slots * tenths / 10, kept from overflowing a 32-bit size_t).
    size_t room_in(size_t slots) const {
        const size_t tenths = static_cast<size_t>(m_most);
        return slots / 10 * tenths + slots % 10 * tenths / 10;
    }

    // `slots` slots (more than there are now), every number placed again by its hash.
    void place_again(size_t slots) {
        std::vector<uint64_t> fresh(slots, 0);
        for (const uint64_t taken : m_slots) {
            if (!taken) continue;
            size_t slot = slot_of(hash_in(taken), slots);
            while (fresh[slot]) slot = next(slot, slots);
            fresh[slot] = taken;
        }
        m_slots.swap(fresh);
        m_room = room_in(slots);
    }

    std::vector<uint64_t> m_slots;  // none before the first insert or reserve
    size_t m_room = 0;              // how many numbers they take (m_most of them)
    uint32_t m_count = 0;
    fullness m_most = fullness::half;
};
