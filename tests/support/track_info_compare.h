#pragma once
// check_same_info: doctest checks that two track infos hold the same fields (every value, in order), the same
// technical entries and the same length. For tests that read one file two ways and expect one answer:
//
//     check_same_info(read_from_disk.info, read_from_memory.info);

#include <doctest/doctest.h>

#include <cstdint>
#include <string>

#include "metadata/track_info.h"

inline void check_same_info(const track_info& a, const track_info& b) {
    REQUIRE(a.meta_count() == b.meta_count());
    for (uint32_t i = 0; i < a.meta_count(); ++i) {
        CAPTURE(a.meta_name(i));
        CHECK(std::string(a.meta_name(i)) == b.meta_name(i));
        REQUIRE(a.meta_value_count(i) == b.meta_value_count(i));
        for (uint32_t j = 0; j < a.meta_value_count(i); ++j) CHECK(std::string(a.meta_value(i, j)) == b.meta_value(i, j));
    }
    REQUIRE(a.info_count() == b.info_count());
    for (uint32_t i = 0; i < a.info_count(); ++i) {
        CAPTURE(a.info_name(i));
        CHECK(std::string(a.info_name(i)) == b.info_name(i));
        CHECK(std::string(a.info_value(i)) == b.info_value(i));
    }
    CHECK(a.get_length() == b.get_length());
}
