/*
 * Turns the linked list of registered factories into a sorted table and creates services from it
 * by class GUID. Building sorts the factory pointers, so those of one class lie side by side, and
 * makes one row per class that points into that array. Lookups search the rows and then ask a
 * row's factories for instances. The free functions and iterators share one table, which holds no
 * rows until start has built it and none again after release.
 */
#include "foundation/services/service_registry.h"

#include "foundation/kpl/sort.h"
#include "foundation/services/persistent_state.h"
#include "foundation/services/required_service.h"

namespace {

// Constant-initialised, so records of any translation unit can link themselves during static
// initialisation in any order.
service_factory_list g_registration_list;

service_table g_table;

// The factory array sorted by class GUID through the program's quicksort.
class factory_sorter final : public kpl::sort_callback {
public:
    explicit factory_sorter(kpl::array<service_factory*>& factories) : m_factories(factories) {}
    // Equal GUIDs compare as 0 with no further criterion, so the order of implementations within a
    // class is whatever the sort leaves.
    int compare(size_t i, size_t j) override {
        return kpl::guid_compare(m_factories[i]->class_guid(), m_factories[j]->class_guid());
    }
    void swap(size_t i, size_t j) override { std::swap(m_factories[i], m_factories[j]); }

private:
    kpl::array<service_factory*>& m_factories;
};

}  // namespace

service_factory_list& service_registration_list() noexcept { return g_registration_list; }

void service_table::build(const service_factory_list& list) {
    uint32_t count = 0;
    for (service_factory* f = list.head; f; f = f->next()) ++count;

    kpl::array<service_factory*> factories;
    factories.resize_exact(count);
    uint32_t i = 0;
    for (service_factory* f = list.head; f; f = f->next()) factories[i++] = f;

    factory_sorter sorter(factories);
    kpl::sort(count, sorter);

    // Counts the distinct classes first, so the row array is sized once. Sorted GUIDs A, A, B give
    // 2 runs, and then the rows A (start 0, count 2) and B (start 2, count 1).
    uint32_t runs = 0;
    for (i = 0; i < count; ++i) {
        if (i == 0 || !kpl::guid_equal(factories[i]->class_guid(), factories[i - 1]->class_guid())) ++runs;
    }

    kpl::array<service_class_entry> classes;
    classes.resize_exact(runs);
    uint32_t row = 0;
    for (i = 0; i < count;) {
        uint32_t end = i + 1;
        while (end < count && kpl::guid_equal(factories[end]->class_guid(), factories[i]->class_guid())) ++end;
        classes[row].class_guid = factories[i]->class_guid();
        classes[row].factories = factories.data() + i;
        classes[row].count = end - i;
        ++row;
        i = end;
    }

    // Moving an array keeps its block, so the rows' factory pointers stay valid.
    m_factories = std::move(factories);
    m_classes = std::move(classes);
}

void service_table::start(const service_factory_list& list) {
    build(list);
    // Set before the checks and the loading, so is_running already answers true inside on_startup.
    m_running = true;

    // Every class a floor declared required has exactly one implementation; else the installation is damaged.
    service_iterator required(find(required_service::class_guid));
    service_ref each;
    while (required.next(each)) {
        const service_class_entry* entry = find(each.as<required_service>()->required_class());
        // A null entry means that nothing registered under the required GUID. Throwing here comes
        // before the first on_startup call.
        if (!entry || entry->count != 1) throw exception_installdamaged();
    }

    service_iterator it(find(persistent_state::class_guid));
    service_ref state;
    while (it.next(state)) state.as<persistent_state>()->on_startup();
}

void service_table::notify_shutdown(bool discard) {
    // Suppression also skips a discard, so no implementation is called whatever the flag says.
    if (m_saving_suppressed) return;
    service_iterator it(find(persistent_state::class_guid));
    service_ref state;
    while (it.next(state)) state.as<persistent_state>()->on_shutdown(discard);
}

void service_table::release() noexcept {
    m_running = false;
    // The rows go first because they point into the factory array. Afterwards find answers null
    // for every GUID, and any row pointer or iterator obtained earlier must not be used.
    m_classes.clear();
    m_factories.clear();
}

// Binary search over the half-open range lo to hi, valid because build sorted the rows with the
// same guid_compare. With 3 rows and the last one sought, mid is 1, lo becomes 2, and the next mid
// hits row 2. An empty table skips the loop and gives null.
const service_class_entry* service_table::find(const kpl::guid& class_guid) const noexcept {
    uint32_t lo = 0, hi = m_classes.count();
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int order = kpl::guid_compare(m_classes[mid].class_guid, class_guid);
        if (order < 0) {
            lo = mid + 1;
        } else if (order > 0) {
            hi = mid;
        } else {
            return &m_classes[mid];
        }
    }
    return nullptr;
}

// Both failures throw before the out reference is touched, so the caller keeps what it held.
void service_table::get_single(service_ref& out, const kpl::guid& class_guid) const {
    const service_class_entry* entry = find(class_guid);
    if (!entry || entry->count == 0) throw exception_service_not_found();
    if (entry->count > 1) throw exception_service_duplicated();
    entry->factories[0]->create_instance(out);
}

namespace service_class {

const service_class_entry* find(const kpl::guid& class_guid) noexcept { return g_table.find(class_guid); }

bool create_instance(const service_class_entry* entry, uint32_t index, service_ref& out) {
    if (!entry || index >= entry->count) return false;
    entry->factories[index]->create_instance(out);
    return true;
}

void get_single(service_ref& out, const kpl::guid& class_guid) { g_table.get_single(out, class_guid); }

// For callers that take the index as valid: a null entry or an index past the count becomes an
// exception instead of a false answer.
void create_nth(service_ref& out, const service_class_entry* entry, uint32_t index) {
    if (!create_instance(entry, index, out)) throw kpl::exception_bug_check_v2("Bug check");
}

}  // namespace service_class

// The row is looked up once, here, so the table must be neither rebuilt nor released while the
// iterator is in use. An unknown class leaves a null row, and next then answers false at once.
service_iterator::service_iterator(const kpl::guid& class_guid) noexcept : m_entry(g_table.find(class_guid)) {}

bool service_iterator::next(service_ref& inout) {
    uint32_t index = m_next_index++;
    // At the end the reference is left alone, so it still holds the last service until the caller
    // releases or reuses it.
    if (!m_entry || index >= m_entry->count) return false;
    m_entry->factories[index]->create_instance(inout);
    return true;
}

namespace service_registry {

service_table& table() noexcept { return g_table; }
// Takes the list as it stands now; a factory linked later stays out of the table until another
// build.
void start() { g_table.start(g_registration_list); }
void notify_shutdown(bool discard) { g_table.notify_shutdown(discard); }
void release_table() noexcept { g_table.release(); }
bool is_running() noexcept { return g_table.is_running(); }
void set_saving_suppressed(bool suppressed) noexcept { g_table.set_saving_suppressed(suppressed); }

}  // namespace service_registry
