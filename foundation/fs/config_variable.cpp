/*
 * Links variables into the read and write lists and turns their values into payload bytes and
 * back. A variable's constructor calls register_variable; the store later walks the lists and
 * calls set_data and get_data. Numbers go through byte shifts, so their payload form does not
 * depend on the machine's byte order.
 */
#include "foundation/fs/config_variable.h"

#include <cstring>

#include "foundation/fs/stream_forms.h"

namespace {

config_variable_list g_lists;

void put_uint32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_uint32(const uint8_t* in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

}  // namespace

config_variable_list& config_variable_lists() noexcept { return g_lists; }

// Registering A, B, then C leaves both lists as C, B, A. This runs from the base constructor,
// before the derived value exists, so it may store the pointer but must not call set_data or
// get_data.
void config_variable::register_variable(const kpl::guid& guid, config_variable_list& list) noexcept {
    m_read.guid = guid;
    m_read.next = list.read_head;
    list.read_head = this;
    m_write.guid = guid;
    m_write.next = list.write_head;
    list.write_head = this;
}

// ---- text ------------------------------------------------------------------------------------------------

void config_text::set_data(byte_source& source, uint32_t, const abort_signal& abort) {
    // The payload carries no length, so the source itself must end where the text ends; the
    // store's payload_source sees to that.
    read_all_text(m_value, source, abort);
}

void config_text::get_data(byte_sink& sink, const abort_signal& abort) {
    sink.write(m_value.c_str(), m_value.length(), abort);
}

// ---- fixed-size values -----------------------------------------------------------------------------------

namespace config_payload {

void read(byte_source& source, bool& out, const abort_signal& abort) {
    uint8_t byte;
    source.read_exact(&byte, 1, abort);
    out = byte != 0;
}

void read(byte_source& source, int32_t& out, const abort_signal& abort) {
    uint8_t bytes[4];
    source.read_exact(bytes, 4, abort);
    out = static_cast<int32_t>(get_uint32(bytes));
}

void read(byte_source& source, float& out, const abort_signal& abort) {
    uint8_t bytes[4];
    source.read_exact(bytes, 4, abort);
    uint32_t bits = get_uint32(bytes);
    // Copies the bit pattern instead of converting the number: bytes 00 00 80 3F become
    // 0x3F800000, which is 1.0.
    std::memcpy(&out, &bits, 4);
}

void read(byte_source& source, kpl::guid& out, const abort_signal& abort) {
    stream_reader reader(source, abort);
    out = reader.read_guid();
}

void write(byte_sink& sink, bool value, const abort_signal& abort) {
    uint8_t byte = value ? 1 : 0;
    sink.write(&byte, 1, abort);
}

void write(byte_sink& sink, int32_t value, const abort_signal& abort) {
    uint8_t bytes[4];
    put_uint32(bytes, static_cast<uint32_t>(value));
    sink.write(bytes, 4, abort);
}

void write(byte_sink& sink, float value, const abort_signal& abort) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    uint8_t bytes[4];
    put_uint32(bytes, bits);
    sink.write(bytes, 4, abort);
}

void write(byte_sink& sink, const kpl::guid& value, const abort_signal& abort) { sink.write_guid(value, abort); }

}  // namespace config_payload

// ---- string lists ----------------------------------------------------------------------------------------

void config_string_list::set_data(byte_source& source, uint32_t, const abort_signal& abort) {
    stream_reader reader(source, abort);
    uint32_t count = reader.read_uint32();
    // Entries gather in a local list that replaces m_value after the last one is read. Nothing is
    // reserved from count, so a damaged, huge count just runs into the end of the payload.
    kpl::string_array values;
    kpl::utf8_string_pow2 text;
    for (uint32_t i = 0; i < count; ++i) {
        reader.read_string(text);
        values.append(text);
    }
    m_value = std::move(values);
}

// The texts "a" and "bc" give 4 + (4 + 1) + (4 + 2) = 15 bytes; an empty list gives the 4 count
// bytes alone.
void config_string_list::get_data(byte_sink& sink, const abort_signal& abort) {
    stream_writer writer(sink, abort);
    writer.write_uint32(m_value.count());
    for (const kpl::utf8_string_tight& text : m_value) {
        writer.write_uint32(text.length());
        writer.write(text.c_str(), text.length());
    }
}
