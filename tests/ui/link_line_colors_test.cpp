// A SysLink line drawn over white becomes the scheme's colours pixel by pixel.
#include <doctest/doctest.h>

#include "ui/link_line_colors.h"

#include <cstdlib>
#include <initializer_list>

TEST_CASE("link line colours: paper, text ink, link ink and their blends") {
    // Dark grey paper, light grey text, orange links.
    const link_line_colors::colors scheme = {true, RGB(0x10, 0x10, 0x10), RGB(0xE0, 0xE0, 0xE0), RGB(0xFF, 0x80, 0x00)};
    struct row {
        const char* what;
        uint32_t pixel, expected;  // 0x00RRGGBB
    };
    const row rows[] = {
        {"white paper", 0xFFFFFF, 0x101010},
        {"black text", 0x000000, 0xE0E0E0},
        {"half-covered text edge", 0x808080, 0x787878},
        {"link blue", 0x0066CC, 0xFF8000},
        {"faint link edge", 0xBFD9F2, 0x4C2C0C},  // a quarter of the link ink
        {"faint grey stays text", 0xF0F0F0, 0x1C1C1C},
    };
    for (const row& r : rows) {
        INFO(r.what);
        CHECK(link_line_colors::recolor(r.pixel, scheme) == r.expected);
    }
}

TEST_CASE("link line colours: a fully inked link pixel is the scheme's link colour whatever the control's ink") {
    // The Black scheme: black paper, white text, light blue links (COLORREF 0xFF6060, #6060FF).
    const link_line_colors::colors black = {true, RGB(0, 0, 0), RGB(0xFF, 0xFF, 0xFF), 0xFF6060};
    struct row {
        const char* what;
        uint32_t full_ink;         // the control's own link ink (0x00RRGGBB)
        uint32_t half_ink;         // half of it over white
        uint32_t expected_low;     // what full_link_low finds in a line holding both
    };
    const row rows[] = {
        {"Windows: COLOR_HOTLIGHT", 0x0066CC, 0x80B3E6, 0x00},
        {"Wine: COLOR_HIGHLIGHT", 0x3096FA, 0x98CBFD, 0x30},
    };
    for (const row& r : rows) {
        INFO(r.what);
        const uint32_t line[] = {0xFFFFFF, r.half_ink, 0x000000, r.full_ink, 0x808080};
        const uint32_t low = link_line_colors::full_link_low(line, 5);
        CHECK(low == r.expected_low);
        CHECK(link_line_colors::recolor(r.full_ink, black, low) == 0x6060FF);
        const uint32_t half = link_line_colors::recolor(r.half_ink, black, low);
        for (int shift : {16, 8, 0}) {  // about half of each channel
            const int channel = (half >> shift) & 0xFF, full = (0x6060FF >> shift) & 0xFF;
            CHECK(std::abs(channel - full / 2) <= 4);
        }
        // Text ink is untouched by the link ink's darkness.
        CHECK(link_line_colors::recolor(0x000000, black, low) == 0xFFFFFF);
        CHECK(link_line_colors::recolor(0xFFFFFF, black, low) == 0x000000);
    }
    const uint32_t text_only[] = {0xFFFFFF, 0x000000, 0x808080};
    CHECK(link_line_colors::full_link_low(text_only, 3) == 0);
}
