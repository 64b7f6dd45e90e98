// The service registry over private registration lists: class rows, lookups and their failures,
// enumeration, start-up checks and loads, the shut-down save, and the two ownership kinds.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/services/persistent_state.h"
#include "foundation/services/required_service.h"
#include "foundation/services/service_registry.h"
#include "foundation/services/preferences_group.h"

namespace {

// The first three are the classes of g_mixed. k_unknown is registered in no list here and serves
// the lookups and queries that must fail; k_required is the class that the required_service
// records demand.
constexpr kpl::guid k_class_a = {0x00000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr kpl::guid k_class_b = {0xFF000000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
constexpr kpl::guid k_class_c = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr kpl::guid k_unknown = {0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr kpl::guid k_required = {0x0BADF00D, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};

// class_guid is the key an implementation is filed under: the factories g_a1 to g_a3 name this
// interface and so share the row of k_class_a.
class test_interface_a : public service_object {
public:
    static constexpr kpl::guid class_guid = k_class_a;
    virtual int id() = 0;
};
class test_interface_b : public service_object {
public:
    static constexpr kpl::guid class_guid = k_class_b;
};
class test_interface_c : public service_object {
public:
    static constexpr kpl::guid class_guid = k_class_c;
};
class test_required : public service_object {
public:
    static constexpr kpl::guid class_guid = k_required;
};

// Each Id makes a type of its own, so that id() tells which implementation an enumeration
// delivered. impl_b is registered twice as one type and still counts as two.
template <int Id>
class impl_a final : public service_static<test_interface_a> {
public:
    int id() override { return Id; }
};
class impl_b final : public service_static<test_interface_b> {};
class impl_c final : public service_static<test_interface_c> {};
class impl_required final : public service_static<test_required> {};

// Three of class A and two of class B, registered interleaved; one of C.
service_factory_list g_mixed;
// Each factory enters itself in the list given to its constructor, so defining these objects fills
// the list during static initialisation. The list has to be defined above them, because objects of
// one file are initialised in the order of their definitions.
service_factory_single<impl_a<1>, test_interface_a> g_a1(g_mixed);
service_factory_single<impl_b, test_interface_b> g_b1(g_mixed);
service_factory_single<impl_a<2>, test_interface_a> g_a2(g_mixed);
service_factory_single<impl_c, test_interface_c> g_c1(g_mixed);
service_factory_single<impl_a<3>, test_interface_a> g_a3(g_mixed);
service_factory_single<impl_b, test_interface_b> g_b2(g_mixed);

// persistent_state implementations that log what happens to them.
std::vector<std::string> g_log;

// Implements the extended interface but is registered below as persistent_state, which lets the
// query test ask for both. Name tells the log lines of two instances apart.
template <char Name>
class logging_state final : public service_static<persistent_state_flush> {
public:
    void on_startup() override { g_log.push_back(std::string("load ") + Name); }
    void on_shutdown(bool discard) override { g_log.push_back(std::string(discard ? "discard " : "save ") + Name); }
    void save_now() override {}
};

class failing_state final : public service_static<persistent_state> {
public:
    void on_startup() override { throw kpl::exception_with_message("cannot load"); }
    void on_shutdown(bool) override {}
};

// A class declared required, with none, two and one implementation; and a program that declares none.
service_factory_list g_states_missing_required;
// The list holds a loadable state besides the unmet demand, so that a load happening too early
// would leave a line in g_log.
service_factory_single<logging_state<'x'>, persistent_state> g_x0(g_states_missing_required);
// The record registers a demand and no implementation: the GUID after the list is the class that
// must be present.
service_factory_single<required_service_record, required_service> g_need0(g_states_missing_required, k_required);

service_factory_list g_states_with_two_required;
service_factory_single<logging_state<'x'>, persistent_state> g_x1(g_states_with_two_required);
service_factory_single<required_service_record, required_service> g_need1(g_states_with_two_required, k_required);
service_factory_single<impl_required, test_required> g_req1(g_states_with_two_required);
service_factory_single<impl_required, test_required> g_req2(g_states_with_two_required);

service_factory_list g_states;
service_factory_single<logging_state<'x'>, persistent_state> g_x2(g_states);
service_factory_single<required_service_record, required_service> g_need2(g_states, k_required);
service_factory_single<impl_required, test_required> g_req3(g_states);
service_factory_single<logging_state<'y'>, persistent_state> g_y2(g_states);

service_factory_list g_states_requiring_nothing;
service_factory_single<logging_state<'x'>, persistent_state> g_x3(g_states_requiring_nothing);
service_factory_single<logging_state<'y'>, persistent_state> g_y3(g_states_requiring_nothing);

service_factory_list g_failing_load;
service_factory_single<failing_state, persistent_state> g_fail(g_failing_load);

// A per-request object that counts live instances.
int g_live_counted = 0;
// service_counted deletes the object at its last release, unlike service_static, so the
// constructor and destructor keep g_live_counted equal to the number of objects alive.
class counted_impl final : public service_counted<test_interface_c> {
public:
    counted_impl() { ++g_live_counted; }
    ~counted_impl() override { --g_live_counted; }
};
service_factory_list g_per_request;
service_factory_per_request<counted_impl, test_interface_c> g_counted(g_per_request);

// A plain function pointer accepts only lambdas without captures, so the table is passed as an
// argument. When nothing is thrown, the text returned differs from any expected message and the
// caller's check fails.
std::string thrown_text(void (*call)(const service_table&), const service_table& table) {
    try {
        call(table);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

}  // namespace

TEST_CASE("class rows: records of one class are grouped and counted, rows found by binary search") {
    service_table table;
    table.build(g_mixed);
    // Six factories fall into three rows: three of A, two of B and one of C.
    CHECK(table.factory_count() == 6);
    REQUIRE(table.class_count() == 3);
    // Rows are in memory-byte order of the GUIDs: B (00 00 00 FF) before A (01 00 00 00).
    CHECK(kpl::guid_compare(table.class_at(0).class_guid, table.class_at(1).class_guid) < 0);
    CHECK(kpl::guid_compare(table.class_at(1).class_guid, table.class_at(2).class_guid) < 0);

    struct row_case {
        kpl::guid guid;
        uint32_t count;
    };
    const row_case cases[] = {{k_class_a, 3}, {k_class_b, 2}, {k_class_c, 1}};
    for (const row_case& c : cases) {
        const service_class_entry* entry = table.find(c.guid);
        REQUIRE(entry != nullptr);
        CHECK(entry->class_guid == c.guid);
        CHECK(entry->count == c.count);
        // The count alone could be right with a foreign factory in the row, so the class of each
        // one is compared as well.
        for (uint32_t i = 0; i < entry->count; ++i) CHECK(entry->factories[i]->class_guid() == c.guid);
    }
    CHECK(table.find(k_unknown) == nullptr);
}

TEST_CASE("get_single: one implementation, or Service not found / Service duplicated") {
    service_table table;
    table.build(g_mixed);

    service_ref single;
    table.get_single(single, k_class_c);
    // The reference must lead to the factory's own instance and not to a copy. The cast brings
    // both sides to the base pointer that get returns.
    CHECK(single.get() == static_cast<service_object*>(&g_c1.instance()));

    struct failure_case {
        kpl::guid guid;
        const char* text;
    };
    const failure_case cases[] = {
        {k_class_a, "Service duplicated"}, {k_class_b, "Service duplicated"}, {k_unknown, "Service not found"}};
    for (const failure_case& c : cases) {
        // Starts out filled, so that the check after the failed lookup can tell an untouched
        // reference from a cleared one.
        service_ref out = single;
        try {
            table.get_single(out, c.guid);
            // FAIL leaves by an exception of doctest's own, which neither handler below catches,
            // so a missing throw is not mistaken for the expected failure.
            FAIL("nothing thrown");
        } catch (const exception_service_duplicated& e) {
            CHECK(std::string(e.what()) == c.text);
        } catch (const exception_service_not_found& e) {
            CHECK(std::string(e.what()) == c.text);
        }
        CHECK(out == single);  // the caller's reference is untouched
    }
    CHECK(table.find(k_class_c)->count == 1);  // a failed lookup changes nothing
}

TEST_CASE("an empty or released table finds nothing") {
    // A table that was never built has no rows: find answers null, and get_single turns that into
    // its exception.
    service_table table;
    CHECK(table.find(k_class_c) == nullptr);
    CHECK(thrown_text([](const service_table& t) {
              service_ref r;
              t.get_single(r, k_class_c);
          }, table) == "Service not found");

    // After release the table must behave like one that was never built, although it held three
    // rows in between.
    table.build(g_mixed);
    table.release();
    CHECK(table.class_count() == 0);
    CHECK(table.find(k_class_c) == nullptr);
    CHECK_FALSE(table.is_running());
}

TEST_CASE("create_instance, create_nth and enumeration over a row") {
    service_table table;
    table.build(g_mixed);
    const service_class_entry* a = table.find(k_class_a);
    REQUIRE(a != nullptr);

    service_ref out;
    // A null row is what find gives for an unknown class, so create_instance has to accept it and
    // answer false. Index 3 is the first one past the three implementations.
    CHECK_FALSE(service_class::create_instance(nullptr, 0, out));
    CHECK_FALSE(service_class::create_instance(a, 3, out));
    CHECK(out.is_empty());
    CHECK(service_class::create_instance(a, 2, out));
    CHECK_FALSE(out.is_empty());

    // Where create_instance answers false, create_nth throws: for 3, just past the end, as well as
    // for 100.
    for (uint32_t bad : {3u, 100u}) {
        try {
            service_class::create_nth(out, a, bad);
            FAIL("nothing thrown");
        } catch (const kpl::exception_bug_check_v2& e) {
            CHECK(std::string(e.what()) == "Bug check");
        }
    }

    // Enumeration: exactly the three implementations (each once, in some order), then false with the last
    // reference left in place.
    service_iterator it(a);
    service_ref each;
    std::vector<int> ids;
    while (it.next(each)) ids.push_back(each.as<test_interface_a>()->id());
    REQUIRE(ids.size() == 3);
    // Sum and product together pin down the ids without fixing their order. Of three numbers from
    // 1 to 3, both 1, 2, 3 and 2, 2, 2 add up to 6, but the latter multiply to 8.
    CHECK(ids[0] + ids[1] + ids[2] == 6);
    CHECK(ids[0] * ids[1] * ids[2] == 6);
    REQUIRE_FALSE(each.is_empty());
    // At the end the iterator leaves the caller's reference as it was, so a loop must go by the
    // returned bool and not by an empty reference.
    service_object* last = each.get();
    CHECK_FALSE(it.next(each));
    CHECK(each.get() == last);

    service_iterator none(nullptr);
    service_ref untouched;
    CHECK_FALSE(none.next(untouched));
    CHECK(untouched.is_empty());
}

TEST_CASE("start: a class declared required needs exactly one implementation before any persistent_state loads") {
    struct start_case {
        const char* name;
        service_factory_list* list;
        bool damaged;
    };
    // The demand is for exactly one implementation, so two are refused like none. The last list
    // shows that a program without any demand starts as well.
    const start_case cases[] = {
        {"required, none registered", &g_states_missing_required, true},
        {"required, two registered", &g_states_with_two_required, true},
        {"required, one registered", &g_states, false},
        {"nothing declared required", &g_states_requiring_nothing, false},
    };
    for (const start_case& c : cases) {
        INFO(c.name);
        g_log.clear();
        // A table of its own for each case, so that a start that threw leaves nothing behind for
        // the next list.
        service_table table;
        if (c.damaged) {
            try {
                table.start(*c.list);
                FAIL("nothing thrown");
            } catch (const exception_installdamaged& e) {
                CHECK(std::string(e.what()) ==
                      "Internal error - one or more of the installed components have been damaged.");
            }
            // Both refused lists contain a logging_state. An empty log therefore shows that the
            // demands were checked before the first load and not between loads.
            CHECK(g_log.empty());
        } else {
            table.start(*c.list);
            CHECK(table.is_running());
            REQUIRE(g_log.size() == 2);
            // The order of implementations within a row is not fixed, so either order of the two
            // loads is accepted.
            CHECK(((g_log[0] == "load x" && g_log[1] == "load y") || (g_log[0] == "load y" && g_log[1] == "load x")));
        }
    }
}

TEST_CASE("start: a failing load propagates; the table stays built") {
    service_table table;
    try {
        table.start(g_failing_load);
        FAIL("nothing thrown");
    } catch (const std::exception& e) {
        CHECK(std::string(e.what()) == "cannot load");
    }
    // The rows are built before the loads run, and an exception from on_startup does not take them
    // down again. A caller that catches it still has a running table to look services up in.
    CHECK(table.is_running());
    CHECK(table.find(persistent_state::class_guid) != nullptr);
}

TEST_CASE("notify_shutdown passes the flag to every persistent_state, and nothing while saving is suppressed") {
    service_table table;
    table.start(g_states);

    struct shutdown_case {
        bool suppressed;
        bool discard;
        std::vector<std::string> expected;  // sorted
    };
    // Suppression wins over the discard flag. on_shutdown logs a line for either value of its
    // argument, so an empty log means that it was not called at all.
    const shutdown_case cases[] = {
        {false, false, {"save x", "save y"}},
        {false, true, {"discard x", "discard y"}},
        {true, false, {}},
        {true, true, {}},
    };
    for (const shutdown_case& c : cases) {
        // Also removes the two load lines that start wrote, which would otherwise spoil the first
        // case.
        g_log.clear();
        // Set in each case, to false as well as true, so that no case depends on the one before
        // it. The same table is notified four times.
        table.set_saving_suppressed(c.suppressed);
        table.notify_shutdown(c.discard);
        // The states may be notified in either order, so the log is sorted before it is compared
        // with the sorted expectation.
        std::sort(g_log.begin(), g_log.end());
        CHECK(g_log == c.expected);
    }
}

TEST_CASE("query answers the interface, the interfaces it extends, and nothing else") {
    service_table table;
    table.build(g_states);
    const service_class_entry* states = table.find(persistent_state::class_guid);
    REQUIRE(states != nullptr);
    service_ref state;
    // Either of the two registered states may stand at index 0. Both are logging_state types, so
    // the queries below hold for whichever comes.
    REQUIRE(service_class::create_instance(states, 0, state));

    service_ref out;
    // The object was found under persistent_state, yet it answers the interface that extends it:
    // what counts is what the object implements, not the class it was registered under.
    CHECK(state->query(out, persistent_state_flush::class_guid));
    CHECK(out.get() == state.get());
    // Emptied so that the next check sees what its own query stored and not the reference left by
    // this one.
    out.release();
    CHECK(state->query(out, persistent_state::class_guid));
    CHECK_FALSE(out.is_empty());

    // A second reference to compare with: the refused query must leave out as it was, neither
    // cleared nor replaced.
    service_ref kept = out;
    CHECK_FALSE(state->query(out, k_unknown));
    CHECK(out == kept);

    // With service_query the interface follows from the type of the pointer, so no GUID has to be
    // passed.
    service_ptr<persistent_state_flush> flush;
    CHECK(service_query(state.get(), flush));
    CHECK_FALSE(flush.is_empty());
}

TEST_CASE("ownership: static singletons always answer 1; per-request objects die with their last reference") {
    impl_c& singleton = g_c1.instance();
    for (int i = 0; i < 5; ++i) {
        CHECK(singleton.add_ref() == 1);
        CHECK(singleton.release() == 1);
    }
    // One release more than there were add_ref calls. A real count would have run below its start,
    // while the singleton still answers 1.
    CHECK(singleton.release() == 1);

    service_table table;
    table.build(g_per_request);
    const service_class_entry* entry = table.find(k_class_c);
    REQUIRE(entry != nullptr);
    {
        service_ref first;
        service_ref second;
        REQUIRE(service_class::create_instance(entry, 0, first));
        REQUIRE(service_class::create_instance(entry, 0, second));
        CHECK(first != second);  // a new object per request
        CHECK(g_live_counted == 2);

        service_ref copy = first;
        // first and copy hold one reference each, so the one added by hand is the third. It is
        // given back on the next line, which leaves 2.
        CHECK(first->add_ref() == 3);
        CHECK(first->release() == 2);
        // The object lives on through copy, so both objects are still counted.
        first.release();
        CHECK(g_live_counted == 2);
        copy.release();
        CHECK(g_live_counted == 1);  // deleted exactly at the last release
        second = second;             // self-assignment keeps it alive
        CHECK(g_live_counted == 1);
    }
    // The end of the block dropped second, the last reference to the remaining object.
    CHECK(g_live_counted == 0);
}

TEST_CASE("the foundation's preferences branches: Input under the Playback page, [broken components] at the top") {
    service_table table;
    // This is the program's real registration list, so the row may hold more groups than the two
    // looked for.
    table.build(service_registration_list());
    const service_class_entry* groups = table.find(preferences_group::class_guid);
    REQUIRE(groups != nullptr);

    const kpl::guid input = kpl::guid_from_text("{FC01B529-4BD7-47CD-BAF7-2FB632F0DBB6}");
    const kpl::guid broken = kpl::guid_from_text("{2E8E9647-4174-41B2-9EC4-910BE128082E}");
    int found = 0;
    service_iterator it(groups);
    service_ref each;
    while (it.next(each)) {
        preferences_group* group = each.as<preferences_group>();
        service_ptr<preferences_group_ext> ext;
        // Asked of each group in the row and not just of the two below. A group registered without
        // the extended interface, or with a priority other than 0.0, makes this test fail.
        REQUIRE(service_query(group, ext));
        CHECK(ext->sort_priority() == 0.0);
        CHECK(each->add_ref() == 1);
        CHECK(each->release() == 1);
        if (group->get_guid() == input) {
            CHECK(std::string(group->name()) == "Input");
            CHECK(group->get_parent() == kpl::guid_from_text("{67508677-CFCC-4A1C-921C-49B39CC5B986}"));
            ++found;
        } else if (group->get_guid() == broken) {
            CHECK(std::string(group->name()) == "[broken components]");
            // A group at the top names the root GUID as its parent, where Input names the GUID of
            // a page.
            CHECK(group->get_parent() == preferences_group::root_guid);
            ++found;
        }
    }
    // The checks on name and parent run only on a match, so without this count the test would pass
    // with neither group registered.
    CHECK(found == 2);
}
