/*
 * Holds an editable set of meta and info fields in a few flat arrays. Records refer to their texts
 * by offset and length into one character buffer, and to a field's second and later values by a
 * run of slots in a shared array. Edits append, and what they replace stays behind as garbage
 * until a rebuild packs the live parts together. m_live and m_values_owned count what is in use
 * and have to stay in step with the records. Adding and changing first make room and store the
 * texts, which may throw, and put them into the records afterwards.
 */
#include <cstring>
#include <new>
#include <utility>

#include "foundation/kpl/exceptions.h"
#include "foundation/kpl/sort.h"
#include "foundation/kpl/text_compare.h"
#include "metadata/track_info.h"

namespace {

// The smallest text buffer, and the garbage below which it is not made again just to drop it.
constexpr uint32_t smallest_text_buffer = 256;
// The records' first allocation: room for a typical file's fields at once.
constexpr uint32_t first_meta_capacity = 16;
constexpr uint32_t first_info_capacity = 16;

uint32_t doubled(uint32_t n) {
    if (n > UINT32_MAX / 2) kpl::throw_bad_alloc();
    return n * 2;
}

// Makes the capacity of `a` at least n, doubling from `first` (nothing changes when it fails).
template <class T>
void make_room(kpl::array<T>& a, uint32_t n, uint32_t first) {
    if (n <= a.capacity()) return;
    uint32_t c = a.capacity() ? a.capacity() : first;
    while (c < n) c = doubled(c);
    a.set_capacity(c);
}

// Gives back most of a list's memory after removals left it mostly empty; keeps it when that fails.
template <class T>
void shrink_quietly(kpl::array<T>& a, uint32_t first) {
    // Shrinks a list less than a quarter full and aims for twice the count, so that the next
    // additions don't have to grow it at once. With first 16, capacity 128 and count 20, 20 is
    // below 32 and c goes 16, 32, 64.
    if (a.capacity() <= first || a.count() >= a.capacity() / 4) return;
    uint32_t c = first;
    while (c < a.count() * 2) c *= 2;
    try {
        a.set_capacity(c);
    } catch (const std::bad_alloc&) {
        // A smaller block that could not be had: the larger one stays.
    }
}

uint32_t text_length(const char* text, uint32_t max) {
    const uint32_t n = kpl::strnlen(text, max);
    if (n == UINT32_MAX) kpl::throw_bad_alloc();
    return n;
}

// An empty text takes no bytes, any other its length plus the terminator: 5 gives 6. The result is
// 64-bit so that a sum can pass UINT32_MAX and be caught by checked_size.
uint64_t stored_size(uint32_t length) { return length ? uint64_t(length) + 1 : 0; }

uint32_t checked_size(uint64_t bytes) {
    if (bytes > UINT32_MAX) kpl::throw_bad_alloc();
    return static_cast<uint32_t>(bytes);
}

bool same_name(const char* stored, uint32_t stored_length, const char* name, uint32_t name_length) {
    // Letter case folding keeps the length, so names of other lengths never match.
    return stored_length == name_length && kpl::stricmp_ascii_counted(stored, stored_length, name, name_length) == 0;
}

// Drops the record at `replaced` (when not -1), keeping the others' order, and appends `r`; returns its index.
// Room for one more record was made beforehand, so nothing here allocates.
template <class Record>
uint32_t append_replacing(kpl::array<Record>& records, int32_t replaced, const Record& r) {
    if (replaced >= 0) {
        // Replacing index 1 of A, B, C gives A, C, r and returns 2.
        for (uint32_t k = static_cast<uint32_t>(replaced); k + 1 < records.count(); ++k) records[k] = records[k + 1];
        records.set_count(records.count() - 1);
    }
    const uint32_t index = records.count();
    records.set_count(index + 1);
    records[index] = r;
    return index;
}

}  // namespace

track_info_store::~track_info_store() = default;

// ---- the text buffer ----------------------------------------------------------------------------------

void track_info_store::store_texts(pending_text* texts, uint32_t count) {
    uint64_t needed = 0;
    for (uint32_t k = 0; k < count; ++k) needed += stored_size(texts[k].length);
    const uint32_t used = m_text.count();
    const uint32_t garbage = used - m_live;
    // Rebuilds when the new texts don't fit, or when garbage outweighs the live bytes and exceeds
    // the smallest buffer. 1000 bytes used with 400 live leaves 600 of garbage and rebuilds even
    // if there is room; 300 used with 60 live leaves 240 and does not.
    if (used + needed > m_text.capacity() || (garbage > m_live && garbage > smallest_text_buffer)) {
        rebuild_text(needed, texts, count);
        return;
    }
    // Room enough: the texts go behind the last one. A source inside the buffer lies before `used`, so it
    // does not meet the bytes written.
    for (uint32_t k = 0; k < count; ++k) {
        const pending_text& p = texts[k];
        if (!p.length) {
            *p.out = text_ref{0, 0};
            continue;
        }
        const uint32_t at = m_text.count();
        m_text.set_count(at + p.length + 1);
        std::memcpy(m_text.data() + at, p.source, p.length);
        m_text[at + p.length] = 0;
        *p.out = text_ref{at, p.length};
    }
}

// Copies the live texts and then the new ones into a fresh buffer and rewrites the offsets in the
// records. The allocation comes before the first offset changes, so a failure leaves the store as
// it was.
void track_info_store::rebuild_text(uint64_t needed, pending_text* texts, uint32_t count) {
    // The live texts, counted from the records themselves.
    uint64_t live = 0;
    for (const meta_record& r : m_meta) {
        live += stored_size(r.name.length);
        for (uint32_t j = 0; j < r.count; ++j) live += stored_size(value_ref(r, j).length);
    }
    for (const info_record& r : m_info) live += stored_size(r.name.length) + stored_size(r.value.length);
    const uint64_t total = live + needed;
    checked_size(total);
    // Aims for twice the total, so that more texts fit before the next rebuild: a total of 300
    // gives 1024. Doubling stops once the capacity passes half the 32-bit range, and a total still
    // larger gets exactly its size.
    uint64_t capacity = smallest_text_buffer;
    while (capacity < total * 2 && capacity <= UINT32_MAX / 2) capacity *= 2;
    if (capacity < total) capacity = total;

    kpl::array<char> fresh;
    fresh.set_capacity(static_cast<uint32_t>(capacity));
    fresh.set_count(static_cast<uint32_t>(total));
    // Nothing fails from here on; the old buffer stays readable until the end, for the sources in it.
    char* out = fresh.data();
    uint32_t at = 0;
    const auto put = [&](const char* source, uint32_t length) {
        if (!length) return text_ref{0, 0};
        std::memcpy(out + at, source, length);
        out[at + length] = 0;
        const text_ref t{at, length};
        at += length + 1;
        return t;
    };
    // text(t) still reads the old buffer while t receives its offset in the fresh one, so a
    // reference may be moved just once and can't be read through text() again before the swap.
    const auto move = [&](text_ref& t) { t = put(text(t), t.length); };
    for (meta_record& r : m_meta) {
        move(r.name);
        for (uint32_t j = 0; j < r.count; ++j) move(value_ref(r, j));
    }
    for (info_record& r : m_info) {
        move(r.name);
        move(r.value);
    }
    for (uint32_t k = 0; k < count; ++k) *texts[k].out = put(texts[k].source, texts[k].length);
    m_text.swap(fresh);
    // The new texts are in the buffer but not in this number; the caller's commit counts them once
    // they belong to a record.
    m_live = static_cast<uint32_t>(live);
}

void track_info_store::release_field(const meta_record& r) {
    release(r.name);
    for (uint32_t j = 0; j < r.count; ++j) release(value_ref(r, j));
    m_values_owned -= r.room;
}

void track_info_store::settle() {
    // With nothing live, the remaining texts are all empty and refer to no bytes, so the buffer
    // can start again at 0. The same holds for the slots once no record owns a run.
    if (m_live == 0) m_text.set_count(0);
    if (m_values_owned == 0) m_values.set_count(0);
}

// ---- value slots --------------------------------------------------------------------------------------

void track_info_store::reserve_value(uint32_t i) {
    // Makes sure field i has a slot for one more value. The first value sits in the record itself,
    // so a field with 3 values uses 2 slots and has to grow if its room is 2.
    meta_record& r = m_meta[i];
    if (r.count == 0) return;  // the value becomes the first
    const uint32_t used = r.count - 1;
    if (used < r.room) return;
    if (r.room > 0 && r.more + r.room == m_values.count()) {
        // The field's run is the last one: it doubles where it is.
        const uint32_t grow = r.room;
        m_values.resize_pow2(checked_size(uint64_t(m_values.count()) + grow));
        r.room += grow;
        m_values_owned += grow;
        return;
    }
    const uint32_t room = used ? doubled(used) : 2;
    // Garbage as it would be after the move, old run included, is weighed against what would then
    // be owned. With 20 slots, 10 owned and a run growing from 4 to 8, both sides are 14 and the
    // run moves to the end; with 21 slots it is 15 against 14 and all runs are packed anew.
    const uint32_t garbage = m_values.count() - m_values_owned + r.room;
    if (garbage > m_values_owned - r.room + room) {
        rebuild_values(i, room);
        return;
    }
    // A new run at the end; the old one becomes garbage.
    const uint32_t at = m_values.count();
    m_values.resize_pow2(checked_size(uint64_t(at) + room));
    meta_record& moved = m_meta[i];
    for (uint32_t k = 0; k < used; ++k) m_values[at + k] = m_values[moved.more + k];
    m_values_owned += room - moved.room;
    moved.more = at;
    moved.room = room;
}

// Packs the runs without gaps. Other fields keep just the slots they use and lose their spare
// room, while the grown one gets `room` slots and goes last, so that its next growth can double in
// place.
void track_info_store::rebuild_values(uint32_t grown, uint32_t room) {
    uint64_t total = room;
    for (uint32_t i = 0; i < m_meta.count(); ++i) {
        if (i != grown && m_meta[i].count > 1) total += m_meta[i].count - 1;
    }
    kpl::array<text_ref> fresh;
    fresh.set_count(checked_size(total));
    uint32_t at = 0;
    const auto place = [&](meta_record& r, uint32_t run) {
        const uint32_t used = r.count > 1 ? r.count - 1 : 0;
        for (uint32_t k = 0; k < used; ++k) fresh[at + k] = m_values[r.more + k];
        r.more = at;
        r.room = run;
        at += run;
    };
    for (uint32_t i = 0; i < m_meta.count(); ++i) {
        if (i != grown) place(m_meta[i], m_meta[i].count > 1 ? m_meta[i].count - 1 : 0);
    }
    place(m_meta[grown], room);
    m_values.swap(fresh);
    m_values_owned = at;
}

// name_length is an upper limit; a terminator before it ends the name. The lowest matching index
// wins when names repeat, and -1 means none.
template <class Record>
int32_t track_info_store::find_named(const kpl::array<Record>& records, const char* name, uint32_t name_length) const {
    const uint32_t n = kpl::strnlen(name, name_length);
    for (uint32_t i = 0; i < records.count(); ++i) {
        if (same_name(text(records[i].name), records[i].name.length, name, n)) return static_cast<int32_t>(i);
    }
    return -1;
}

// ---- meta fields --------------------------------------------------------------------------------------

int32_t track_info_store::meta_find(const char* name, uint32_t name_length) const {
    return find_named(m_meta, name, name_length);
}

// Builds the record locally and stores its texts before touching the list, so a failure leaves the
// fields as they were, and the arguments may point into this store's own buffer. With replace, the
// first field of the same name is dropped and the new one goes to the end with a single value.
uint32_t track_info_store::add_meta(const char* name, uint32_t name_length, const char* value,
                                    uint32_t value_length, bool replace) {
    meta_record r{};
    pending_text texts[2] = {{name, text_length(name, name_length), &r.name},
                             {value, text_length(value, value_length), &r.first}};
    make_room(m_meta, m_meta.count() + 1, first_meta_capacity);
    store_texts(texts, 2);
    // Nothing fails from here on.
    r.count = 1;
    int32_t old = -1;
    if (replace) {
        // Searches by the stored copy: if name pointed into the buffer, store_texts may have
        // rebuilt it, and that pointer is no longer valid.
        old = meta_find(text(r.name), r.name.length);
        if (old >= 0) release_field(m_meta[old]);
    }
    const uint32_t index = append_replacing(m_meta, old, r);
    commit(r.name);
    commit(r.first);
    return index;
}

uint32_t track_info_store::meta_add(const char* name, uint32_t name_length, const char* value, uint32_t value_length) {
    return add_meta(name, name_length, value, value_length, false);
}

uint32_t track_info_store::meta_set(const char* name, uint32_t name_length, const char* value, uint32_t value_length) {
    return add_meta(name, name_length, value, value_length, true);
}

// A position past the end means append. Slots are reserved before the text is stored; if storing
// fails, the field merely keeps the extra room.
void track_info_store::meta_insert_value(uint32_t i, uint32_t position, const char* value, uint32_t value_length) {
    text_ref t{};
    pending_text texts[1] = {{value, text_length(value, value_length), &t}};
    reserve_value(i);
    store_texts(texts, 1);
    meta_record& r = m_meta[i];
    if (position > r.count) position = r.count;
    // Shifts from the top down so that no value is overwritten before it is copied. With 3 values
    // and position 1, value 2 goes to 3, then 1 to 2.
    for (uint32_t k = r.count; k > position; --k) value_ref(r, k) = value_ref(r, k - 1);
    value_ref(r, position) = t;
    ++r.count;
    commit(t);
}

// A set bit means remove; returns how many fields remain. Of 4 fields with 1 and 2 marked, field 3
// moves to 1 and the result is 2. Moved records keep their offsets, so texts and slots stay in
// place.
uint32_t track_info_store::meta_remove_mask(const kpl::bit_mask& mask) {
    const uint32_t count = m_meta.count();
    uint32_t write = mask.find(true, 0, count);
    if (write >= count) return count;
    for (uint32_t read = write; read < count; ++read) {
        if (mask.get(read)) {
            release_field(m_meta[read]);
        } else {
            m_meta[write++] = m_meta[read];
        }
    }
    m_meta.set_count(write);
    settle();
    shrink_quietly(m_meta, first_meta_capacity);
    return write;
}

// Swaps just the records. Their texts and value runs are found by offset and don't move, so the
// counters don't change either.
void track_info_store::meta_reorder(const size_t* order) {
    struct records final : kpl::sort_callback {
        kpl::array<meta_record>& list;
        explicit records(kpl::array<meta_record>& l) : list(l) {}
        int compare(size_t, size_t) override { return 0; }
        void swap(size_t a, size_t b) override {
            std::swap(list[static_cast<uint32_t>(a)], list[static_cast<uint32_t>(b)]);
        }
    } callback(m_meta);
    kpl::apply_permutation(callback, order, m_meta.count());
}

void track_info_store::meta_remove_values(uint32_t i, const kpl::bit_mask& mask) {
    meta_record& r = m_meta[i];
    uint32_t write = mask.find(true, 0, r.count);
    if (write >= r.count) return;
    for (uint32_t read = write; read < r.count; ++read) {
        if (mask.get(read)) {
            release(value_ref(r, read));
        } else {
            value_ref(r, write++) = value_ref(r, read);
        }
    }
    // Has to be set before the field is removed: release_field goes by count, and with the old one
    // it would release values a second time. If values remain, the freed slots stay in the field's
    // room for later ones.
    r.count = write;
    if (write == 0) {
        meta_remove_mask(kpl::bit_mask_one(i));
        return;
    }
    settle();
}

void track_info_store::meta_modify_value(uint32_t i, uint32_t j, const char* value, uint32_t value_length) {
    text_ref t{};
    pending_text texts[1] = {{value, text_length(value, value_length), &t}};
    store_texts(texts, 1);  // the old value stays live until replaced: it may be the source
    text_ref& slot = value_ref(m_meta[i], j);
    release(slot);
    slot = t;
    commit(t);
}

// ---- info fields --------------------------------------------------------------------------------------

int32_t track_info_store::info_find(const char* name, uint32_t name_length) const {
    return find_named(m_info, name, name_length);
}

// Works like add_meta, but the single value sits in the record, so no slots are involved. A
// replaced field moves to the end, and the returned index is its new place.
uint32_t track_info_store::add_info(const char* name, uint32_t name_length, const char* value,
                                    uint32_t value_length, bool replace) {
    info_record r{};
    pending_text texts[2] = {{name, text_length(name, name_length), &r.name},
                             {value, text_length(value, value_length), &r.value}};
    make_room(m_info, m_info.count() + 1, first_info_capacity);
    store_texts(texts, 2);
    int32_t old = -1;
    if (replace) {
        old = info_find(text(r.name), r.name.length);
        if (old >= 0) {
            release(m_info[old].name);
            release(m_info[old].value);
        }
    }
    const uint32_t index = append_replacing(m_info, old, r);
    commit(r.name);
    commit(r.value);
    return index;
}

uint32_t track_info_store::info_add(const char* name, uint32_t name_length, const char* value, uint32_t value_length) {
    return add_info(name, name_length, value, value_length, false);
}

uint32_t track_info_store::info_set(const char* name, uint32_t name_length, const char* value, uint32_t value_length) {
    return add_info(name, name_length, value, value_length, true);
}

uint32_t track_info_store::info_remove_mask(const kpl::bit_mask& mask) {
    const uint32_t count = m_info.count();
    uint32_t write = mask.find(true, 0, count);
    if (write >= count) return count;
    for (uint32_t read = write; read < count; ++read) {
        if (mask.get(read)) {
            release(m_info[read].name);
            release(m_info[read].value);
        } else {
            m_info[write++] = m_info[read];
        }
    }
    m_info.set_count(write);
    // Both kinds of field share the text buffer, so it is emptied only when no meta text is live
    // either.
    settle();
    shrink_quietly(m_info, first_info_capacity);
    return write;
}

// ---- copies -------------------------------------------------------------------------------------------

void track_info_store::copy(const track_info& other) {
    if (&other == this) return;
    // Length and replay gain follow after assign, which can run out of memory, so a failure there
    // leaves the store unchanged.
    assign(&other, &other);
    m_length = other.get_length();
    m_replaygain = other.get_replaygain();
}

void track_info_store::copy_meta(const track_info& other) {
    if (&other != this) assign(&other, nullptr);
}

void track_info_store::copy_info(const track_info& other) {
    if (&other != this) assign(nullptr, &other);
}

// Replaces one or both parts and packs the whole store anew, since both share one text buffer. A
// part whose source is null is kept, with its records rewritten in place. A source must report the
// same fields in the sizing and copying passes, because put checks no bounds.
void track_info_store::assign(const track_info* meta_source, const track_info* info_source) {
    // The sizes first: texts, value slots and records of both parts.
    uint64_t bytes = 0;
    uint64_t slots = 0;
    const uint32_t meta_count = meta_source ? meta_source->meta_count() : m_meta.count();
    for (uint32_t i = 0; i < meta_count; ++i) {
        if (meta_source) {
            const uint32_t values = meta_source->meta_value_count(i);
            bytes += stored_size(text_length(meta_source->meta_name(i), npos));
            for (uint32_t j = 0; j < values; ++j) {
                bytes += stored_size(text_length(meta_source->meta_value(i, j), npos));
            }
            if (values > 1) slots += values - 1;
        } else {
            const meta_record& r = m_meta[i];
            bytes += stored_size(r.name.length);
            for (uint32_t j = 0; j < r.count; ++j) bytes += stored_size(value_ref(r, j).length);
            if (r.count > 1) slots += r.count - 1;
        }
    }
    const uint32_t info_count = info_source ? info_source->info_count() : m_info.count();
    for (uint32_t i = 0; i < info_count; ++i) {
        if (info_source) {
            bytes += stored_size(text_length(info_source->info_name(i), npos));
            bytes += stored_size(text_length(info_source->info_value(i), npos));
        } else {
            bytes += stored_size(m_info[i].name.length) + stored_size(m_info[i].value.length);
        }
    }

    kpl::array<char> fresh_text;
    fresh_text.set_capacity(checked_size(bytes));
    fresh_text.set_count(static_cast<uint32_t>(bytes));
    kpl::array<text_ref> fresh_values;
    fresh_values.set_capacity(checked_size(slots));
    fresh_values.set_count(static_cast<uint32_t>(slots));
    kpl::array<meta_record> fresh_meta;
    if (meta_source) {
        fresh_meta.set_capacity(meta_count);
        fresh_meta.set_count(meta_count);
    }
    kpl::array<info_record> fresh_info;
    if (info_source) {
        fresh_info.set_capacity(info_count);
        fresh_info.set_count(info_count);
    }

    // Nothing fails from here on: the old buffer stays readable until the lists are swapped in.
    char* out = fresh_text.data();
    uint32_t at = 0;
    const auto put = [&](const char* source, uint32_t length) {
        if (!length) return text_ref{0, 0};
        std::memcpy(out + at, source, length);
        out[at + length] = 0;
        const text_ref t{at, length};
        at += length + 1;
        return t;
    };
    const auto put_text = [&](const char* source) { return put(source, kpl::strnlen(source, npos)); };
    uint32_t slot = 0;
    for (uint32_t i = 0; i < meta_count; ++i) {
        if (meta_source) {
            meta_record& r = fresh_meta[i];
            const uint32_t values = meta_source->meta_value_count(i);
            r.name = put_text(meta_source->meta_name(i));
            r.count = values;
            r.more = slot;
            r.room = values > 1 ? values - 1 : 0;
            if (values > 0) r.first = put_text(meta_source->meta_value(i, 0));
            for (uint32_t j = 1; j < values; ++j) fresh_values[slot++] = put_text(meta_source->meta_value(i, j));
        } else {
            meta_record& r = m_meta[i];
            r.name = put(text(r.name), r.name.length);
            if (r.count > 0) r.first = put(text(r.first), r.first.length);
            for (uint32_t j = 1; j < r.count; ++j) {
                // Read through the old r.more, which is overwritten just after the loop; slot
                // moves on only when the run is complete.
                const text_ref& v = m_values[r.more + j - 1];
                fresh_values[slot + j - 1] = put(text(v), v.length);
            }
            r.more = slot;
            r.room = r.count > 1 ? r.count - 1 : 0;
            slot += r.room;
        }
    }
    for (uint32_t i = 0; i < info_count; ++i) {
        info_record& r = info_source ? fresh_info[i] : m_info[i];
        if (info_source) {
            r.name = put_text(info_source->info_name(i));
            r.value = put_text(info_source->info_value(i));
        } else {
            r.name = put(text(r.name), r.name.length);
            r.value = put(text(r.value), r.value.length);
        }
    }
    // Kept records already hold offsets into the fresh arrays, so text and slots have to be
    // swapped together, with nothing read through them in between.
    m_text.swap(fresh_text);
    m_values.swap(fresh_values);
    if (meta_source) m_meta.swap(fresh_meta);
    if (info_source) m_info.swap(fresh_info);
    m_live = at;
    m_values_owned = slot;
}
