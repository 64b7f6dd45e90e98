// The DSP chain's stored form (round trip, exact bytes, refusals) and the chunk list with its block pool.
#include <doctest/doctest.h>

#include "foundation/fs/memory_sink.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/fs/config_variable.h"
#include "foundation/services/service_registry.h"
#include "playback/dsp/dsp_chain.h"
#include "playback/dsp/dsp_chain_service.h"
#include "playback/dsp/dsp_chunk_list.h"
#include "tests/metadata/byte_fixtures.h"

#include <cstring>
#include <vector>

namespace {

using metadata_test::bytes_source;

// The sixteen bytes are all different, so a swapped field or a wrong byte order shows in the
// exact-bytes test: Data1 0x01020304 has to come out as 04 03 02 01, while Data4 keeps its order.
const kpl::guid k_a = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
const kpl::guid k_b = {0xAABBCCDD, 0x1122, 0x3344, {1, 2, 3, 4, 5, 6, 7, 8}};

// An empty vector makes an item with a data size of 0, which the tests use as an effect without
// configuration.
dsp_chain_item make_item(const kpl::guid& guid, std::vector<uint8_t> data) {
    dsp_chain_item item(guid);
    item.set_data(data.data(), static_cast<uint32_t>(data.size()));
    return item;
}

// The bytes are copied out because the sink, and the memory it points to, ends with this function.
std::vector<uint8_t> dsp_chain_stored(const dsp_chain& chain) {
    memory_sink sink;
    dsp_chain_write(chain, sink, abort_never);
    return std::vector<uint8_t>(sink.data(), sink.data() + sink.size());
}

// Appends the low byte first, as the stored form has it: 3 becomes 3, 0, 0, 0.
void dsp_chain_put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A stored chain of one item of GUID k_a whose size field says `size`, followed by `present` bytes.
std::vector<uint8_t> one_item_record(uint32_t size, uint32_t present) {
    std::vector<uint8_t> bytes;
    dsp_chain_put_u32(bytes, 1);
    memory_sink guid;
    guid.write_guid(k_a, abort_never);
    // A stored GUID takes 16 bytes. It goes between the count and the size field, the order in
    // which a chain is read.
    bytes.insert(bytes.end(), guid.data(), guid.data() + 16);
    dsp_chain_put_u32(bytes, size);
    // The number of bytes present is independent of the size field, so a record can promise more
    // than it holds: (10, 9) ends one byte early. The filler 0x5A is what the limit case looks for
    // in the last byte.
    bytes.resize(bytes.size() + present, 0x5A);
    return bytes;
}

// Appends a block and gives it a size without samples. The float count is frames times the two
// channels, so 10 frames make 20 floats. The returned pointer serves as the block's identity when
// it later comes back from the pool.
audio_block* add(dsp_chunk_list& list, uint32_t frames, uint32_t hint = 0) {
    audio_block* block = list.insert_item(list.count(), hint);
    block->set_data(nullptr, frames, 2, 44100, 0x3);
    return block;
}

}  // namespace

TEST_CASE("the stored chain reads back equal and has the documented bytes") {
    dsp_chain empty;
    dsp_chain one;
    // An index past the end appends, so ~0u means "at the end" whatever the count.
    one.insert_item(make_item(k_a, {}), ~0u);
    dsp_chain two;
    two.insert_item(make_item(k_b, {9, 8, 7}), 0);
    two.insert_item(make_item(k_a, {1}), 0);  // before the first: order a, b

    // Three shapes matter here: no items, an item with no data, and several items with data of
    // different lengths.
    for (const dsp_chain* chain : {&empty, &one, &two}) {
        CAPTURE(chain->count());
        bytes_source source(dsp_chain_stored(*chain));
        dsp_chain back;
        back.insert_item(make_item(k_b, {42}), ~0u);  // reading replaces what was there
        dsp_chain_read(back, source, abort_never);
        CHECK(back == *chain);
    }

    // Spelled out by hand, because a round trip alone would also pass if writer and reader shared
    // the same mistake. The length is 4 for the count, 16 + 4 + 1 for the first item and 16 + 4 +
    // 3 for the second, 48 bytes in all.
    const std::vector<uint8_t> expected = {
        2, 0, 0, 0,                                                      // count
        0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07,                  // k_a Data1..Data3
        0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,                  // Data4
        1, 0, 0, 0, 1,                                                   // size, data
        0xDD, 0xCC, 0xBB, 0xAA, 0x22, 0x11, 0x44, 0x33, 1, 2, 3, 4, 5, 6, 7, 8,
        3, 0, 0, 0, 9, 8, 7};
    CHECK(dsp_chain_stored(two) == expected);
    CHECK(dsp_chain_stored(empty) == std::vector<uint8_t>{0, 0, 0, 0});
}

TEST_CASE("reading a stored chain refuses oversized and short records") {
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // The limit is inclusive: a size equal to it is accepted, and the next value up is refused.
    const uint32_t limit = dsp_chain_item::max_data_size;
    std::vector<uint8_t> count_only;
    // The count promises three items and the record ends right after it.
    dsp_chain_put_u32(count_only, 3);
    std::vector<row> rows;
    rows.push_back({"size exactly at the limit", one_item_record(limit, limit), true});
    rows.push_back({"size one above the limit", one_item_record(limit + 1, 16), false});
    rows.push_back({"size 0xFFFFFFFF", one_item_record(0xFFFFFFFFu, 0), false});
    rows.push_back({"data shorter than its size", one_item_record(10, 9), false});
    rows.push_back({"items missing after the count", count_only, false});
    // Two bytes cannot fill the four-byte count, so the read fails before it reaches an item.
    rows.push_back({"no count at all", {1, 0}, false});

    for (const row& r : rows) {
        CAPTURE(r.what);
        bytes_source source(r.bytes);
        dsp_chain chain;
        if (r.accepted) {
            dsp_chain_read(chain, source, abort_never);
            // REQUIRE ends the test on a mismatch, so get_item(0) is not reached on an empty
            // chain.
            REQUIRE(chain.count() == 1);
            CHECK(chain.get_item(0).get_data_size() == limit);
            // The last byte shows that the data arrived in full, not just that the size was taken
            // over.
            CHECK(chain.get_item(0).get_data()[limit - 1] == 0x5A);
        } else {
            CHECK_THROWS_AS(dsp_chain_read(chain, source, abort_never), ketrel_io::exception_io_data);
        }
    }
}

TEST_CASE("chain items compare by GUID and every byte; insert and remove keep the order") {
    CHECK(make_item(k_a, {1, 2}) == make_item(k_a, {1, 2}));
    CHECK(make_item(k_a, {1, 2}) != make_item(k_a, {1, 3}));
    // The shorter data is a prefix of the longer one and the extra byte is 0, so the sizes have to
    // take part in the comparison.
    CHECK(make_item(k_a, {1, 2}) != make_item(k_a, {1, 2, 0}));
    CHECK(make_item(k_a, {}) != make_item(k_b, {}));

    dsp_chain chain;
    // 99 is past the end each time, so the items are appended as 0, 1, 2, 3, 4. Inserting k_b at 2
    // then gives 0, 1, k_b, 2, 3, 4.
    for (uint8_t i = 0; i < 5; ++i) chain.insert_item(make_item(k_a, {i}), 99);
    chain.insert_item(make_item(k_b, {}), 2);
    // One bit per item, numbered by position before the removal. Bits 0, 2 and 5 take out the
    // items 0, k_b and 4 and leave 1, 2, 3; if positions shifted while removing, other items would
    // go.
    kpl::bit_array mask(6);
    mask.set(0, true);
    mask.set(2, true);
    mask.set(5, true);
    chain.remove_mask(mask);
    REQUIRE(chain.count() == 3);
    CHECK(chain.get_item(0) == make_item(k_a, {1}));
    CHECK(chain.get_item(1) == make_item(k_a, {2}));
    CHECK(chain.get_item(2) == make_item(k_a, {3}));

    dsp_chain copy(chain);
    copy.get_item(0).set_data("x", 1);  // a copy owns its items
    CHECK(chain.get_item(0) == make_item(k_a, {1}));
}

TEST_CASE("the chunk list recycles removed blocks: closest size with a hint, most recent without") {
    dsp_chunk_list list;
    audio_block* small = add(list, 10);   // 20 floats
    audio_block* large = add(list, 1000);  // 2000 floats
    audio_block* medium = add(list, 100);  // 200 floats
    // Later indexes shift down after a removal. The list is small, large, medium; without small,
    // medium is at 1; without medium, large is at 0.
    list.remove(0);                        // small
    list.remove(1);                        // medium
    list.remove(0);                        // large: pool is small, medium, large
    CHECK(list.count() == 0);
    CHECK(list.pool_count() == 3);

    // The hint counts floats. Its distance is 230 to small (20), 1750 to large (2000) and 50 to
    // medium (200), so medium wins although it is smaller than the hint.
    audio_block* got = list.insert_item(0, 250);
    CHECK(got == medium);
    CHECK(got->get_sample_count() == 0);  // handed out empty
    CHECK(got->get_sample_rate() == 0);
    CHECK(got->get_channels() == 0);
    // Small and large are left in the pool, and large went in last. It is inserted at 0, so it now
    // stands before medium.
    CHECK(list.insert_item(0) == large);   // no hint: the last one pooled
    CHECK(list.insert_item(5) == small);   // past the end: appended
    CHECK(list.pool_count() == 0);
    CHECK(list.get(0) == large);
    CHECK(list.get(1) == medium);
    CHECK(list.get(2) == small);
    CHECK(list.get(3) == nullptr);
    // The pool is empty by now, so the block has to be a new one. The list becomes large, fresh,
    // medium, small.
    audio_block* fresh = list.insert_item(1, 4);
    CHECK(fresh != small);
    CHECK(fresh != medium);
    CHECK(fresh != large);
    CHECK(list.get(1) == fresh);

    kpl::bit_array mask(4);
    mask.set(1, true);
    mask.set(3, true);
    // Takes out fresh at 1 and small at 3. Blocks removed by mask go to the pool just as those
    // from remove do, hence the pool count of 2.
    list.remove_mask(mask);
    CHECK(list.count() == 2);
    CHECK(list.get(0) == large);
    CHECK(list.get(1) == medium);
    CHECK(list.pool_count() == 2);
}

TEST_CASE("the configured chain is kept in its stored form; a refused record leaves it as it was") {
    // This variable is shared by the whole program. The test expects an empty chain in it on entry
    // and puts one back at the end.
    config_variable& config = dsp_chain_config();
    memory_sink empty;
    config.get_data(empty, abort_never);
    CHECK(std::vector<uint8_t>(empty.data(), empty.data() + empty.size()) == std::vector<uint8_t>{0, 0, 0, 0});

    dsp_chain chain;
    chain.insert_item(make_item(k_b, {1, 2, 3}), ~0u);
    bytes_source good(dsp_chain_stored(chain));
    // The size argument is 0 although the record has 27 bytes, and the chain must still arrive
    // whole.
    config.set_data(good, 0, abort_never);
    memory_sink back;
    config.get_data(back, abort_never);
    CHECK(std::vector<uint8_t>(back.data(), back.data() + back.size()) == dsp_chain_stored(chain));

    std::vector<uint8_t> bad_bytes = one_item_record(dsp_chain_item::max_data_size + 1, 0);
    bytes_source bad(bad_bytes);
    CHECK_THROWS_AS(config.set_data(bad, static_cast<uint32_t>(bad_bytes.size()), abort_never),
                    ketrel_io::exception_io_data);
    memory_sink after;
    config.get_data(after, abort_never);
    // The earlier chain has to survive the exception, so a new chain may replace it only once its
    // record has been read completely.
    CHECK(std::vector<uint8_t>(after.data(), after.data() + after.size()) == dsp_chain_stored(chain));

    bytes_source reset(dsp_chain_stored(dsp_chain()));
    // An empty chain is stored as its count alone, which is 4 bytes.
    config.set_data(reset, 4, abort_never);
}

TEST_CASE("the chain service is found under its published class GUID") {
    // The table is shared by the tests of the program and is built by whichever needs it first; a
    // count above 0 means that has happened.
    if (service_registry::table().class_count() == 0) service_registry::table().build(service_registration_list());
    const kpl::guid published = kpl::guid_from_text("{EE65D408-70D6-40F6-940D-D9F537F1BEF1}");
    CHECK(service_class::find(published) != nullptr);
    service_ptr<dsp_chain_service> service;
    service_class::get_single(service);
    // Stops the test here if no service was found, since the next step calls through the pointer.
    REQUIRE(service);
    service_ref answered;
    CHECK(service->query(answered, published));
}
