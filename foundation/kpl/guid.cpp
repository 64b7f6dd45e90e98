/*
 * Compares, parses and prints 16-byte identifiers. Parsing moves a cursor over the text between
 * the optional braces and turns digit pairs into bytes, whereas ordering and printing work on the
 * raw memory bytes. The first three fields therefore show their bytes in a different order in
 * parsed text than in printed hex.
 */
#include "foundation/kpl/guid.h"

#include <cstring>

namespace kpl {

namespace {

// Reads 32-bit word i, from 0 to 3; memcpy avoids accessing the struct through a pointer of an
// unrelated type.
uint32_t word(const guid& g, int i) noexcept {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const uint8_t*>(&g) + 4 * i, 4);
    return w;
}

uint8_t hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
}

// A cursor over [p, end) of the text being parsed.
struct guid_reader {
    const char* p;
    const char* end;

    void skip_dashes() noexcept {
        while (p < end && *p == '-') ++p;
    }
    // Reads `count` bytes (2 digits each) when they all lie before the end.
    bool read_bytes(uint8_t* out, int count) noexcept {
        // A group is read whole or not at all: when too few characters remain, neither the output
        // nor the cursor changes.
        if (end - p < 2 * count) return false;
        // Dashes are skipped only between groups, so one inside a group takes a digit's place and
        // counts as 0: "1-" gives 0x10.
        for (int i = 0; i < count; ++i, p += 2) out[i] = hex_byte_value(p[0], p[1]);
        return true;
    }
};

}  // namespace

bool guid_equal(const guid& a, const guid& b) noexcept {
    return word(a, 0) == word(b, 0) && word(a, 1) == word(b, 1) && word(a, 2) == word(b, 2) &&
           word(a, 3) == word(b, 3);
}

int guid_compare(const guid& a, const guid& b) noexcept {
    // memcmp promises only the sign of its result, hence the reduction to -1, 0 or 1.
    int r = std::memcmp(&a, &b, sizeof(guid));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool guid_differs(const guid& a, const guid& b) noexcept { return std::memcmp(&a, &b, sizeof(guid)) != 0; }

uint8_t hex_byte_value(char high, char low) noexcept {
    return static_cast<uint8_t>(hex_digit(high) << 4 | hex_digit(low));
}

void guid_from_text(const char* text, guid& out) noexcept {
    if (!text) return;
    if (*text == '{') ++text;
    const char* end = text;
    while (*end && *end != '}') ++end;
    guid_reader r{text, end};

    uint8_t b[8];
    if (!r.read_bytes(b, 4)) return;
    // The text puts the most significant byte first: "87D2C583" is read as 87, D2, C5, 83 and
    // gives 0x87D2C583.
    out.data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    r.skip_dashes();
    if (!r.read_bytes(b, 2)) return;
    out.data2 = static_cast<uint16_t>(b[0] << 8 | b[1]);
    r.skip_dashes();
    if (!r.read_bytes(b, 2)) return;
    out.data3 = static_cast<uint16_t>(b[0] << 8 | b[1]);
    r.skip_dashes();
    // The last two groups are plain bytes in text order, so they go straight into data4 without
    // shifting.
    if (!r.read_bytes(out.data4, 2)) return;
    r.skip_dashes();
    r.read_bytes(out.data4 + 2, 6);
}

guid guid_from_memory_form(const void* bytes16) noexcept {
    const uint8_t* b = static_cast<const uint8_t*>(bytes16);
    guid g;
    g.data1 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    g.data2 = static_cast<uint16_t>(b[4] | b[5] << 8);
    g.data3 = static_cast<uint16_t>(b[6] | b[7] << 8);
    std::memcpy(g.data4, b + 8, 8);
    return g;
}

guid guid_from_text(const char* text) noexcept {
    // Starting from zero gives short text a defined result: "12345678" sets data1 to 0x12345678
    // and leaves the rest 0.
    guid g = guid_null;
    guid_from_text(text, g);
    return g;
}

void format_hex_bytes(const void* bytes16, char* out33) noexcept {
    static const char hex[] = "0123456789ABCDEF";
    const uint8_t* b = static_cast<const uint8_t*>(bytes16);
    for (int i = 0; i < 16; ++i) {
        out33[2 * i] = hex[b[i] >> 4];
        out33[2 * i + 1] = hex[b[i] & 0xF];
    }
    out33[32] = 0;
}

}  // namespace kpl
