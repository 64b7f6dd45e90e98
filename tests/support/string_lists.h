#pragma once
// Lists of strings in doctest's failure reports: {"a" "b" }, instead of the type's name.
//
//     CHECK(views == std::vector<std::string>{"All genres", "All artists"});   // a failure shows both lists

#include <doctest/doctest.h>

#include <string>
#include <vector>

namespace doctest {
template <>
struct StringMaker<std::vector<std::string>> {
    static String convert(const std::vector<std::string>& v) {
        std::string out = "{";
        for (const auto& s : v) out += "\"" + s + "\" ";
        return (out + "}").c_str();
    }
};
}  // namespace doctest
