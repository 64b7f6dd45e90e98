/*
 * Reads the ID3v2 tags at the start of a file into a track_info and writes them back. A write
 * first has id3v2_plan_write build the complete new tags in memory, where each old tag is either
 * edited and serialised again or copied as stored. Only then are the old tags overwritten in place
 * or the file rebuilt. Two further functions read the first tag for one purpose each: extracting
 * its pictures, and finding gapless playback data in a comment.
 */
#include "metadata/tags/id3v2_tag_io.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/fs/file_stats.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/string.h"
#include "foundation/services/service_registry.h"
#include "foundation/kpl/exceptions.h"
#include "metadata/tag_edit.h"
#include "metadata/tags/id3_text.h"
#include "metadata/tags/id3v2_edit.h"
#include "metadata/tags/id3v2_mapping.h"
#include "metadata/tags/leading_id3v2.h"
#include "metadata/tags/tag_exceptions.h"

namespace {

constexpr uint64_t max_padding = 16384;

class id3v2_tag_io_impl final : public service_static<id3v2_tag_io> {
public:
    void read(file_stream& file, track_info& info, const abort_signal& abort) override {
        id3parser::tag t;
        if (!leading_id3v2_read(file, t, id3parser::frameFilter::allBut(id3parser::frameId("APIC")), abort)) {
            throw exception_tag_not_found();
        }
        id3v2_tag_to_info(t, info);
        file.seek(t.oldSize, abort);
        kpl::utf8_string_tight tag_type("id3v2.");
        tag_type.append_int(t.version);
        info.info_set("tagtype", track_info::npos, tag_type.c_str(), tag_type.length());
    }

    bool write(file_stream& file, const track_info& info, const abort_signal& abort) override {
        tag_rewriter_none none;
        return write_with_rewriter(none, file, info, abort);
    }

    bool write_with_rewriter(tag_rewriter& rewriter, file_stream& file, const track_info& info,
                             const abort_signal& abort) override {
        id3v2_write_plan plan;
        id3parser::tag old_tag;
        id3v2_plan_write(file, info, plan, old_tag, abort);
        // Over the old tag when one write that cannot tear does it, else the whole file anew.
        if (plan.bytes.count() != plan.old_size || !leading_id3v2_overwrite(file, plan.bytes, abort)) {
            // Reached when the size of the tags changed or the overwrite returned false. The
            // rebuild is given the file's length, so a stream that cannot tell it is refused
            // before the rebuild starts.
            uint64_t size = file.get_size(abort);
            if (size == file_size_unknown) throw ketrel_io::exception_io_no_length();
            kpl::array<uint8_t> none;
            rebuild_file(rewriter, file, plan.bytes, plan.old_size, size, none, abort);
        }
        return plan.frame_count > 0;
    }
};

service_factory_single<id3v2_tag_io_impl, id3v2_tag_io> g_id3v2_tag_io;

// A word of hexadecimal digits; any other character counts as the digit 0.
uint64_t hex_word(const std::string& word) {
    uint64_t value = 0;
    for (char c : word) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        }
        // Each digit pushes the earlier ones up four bits: "840" goes 8, 132, 2112. Beyond sixteen
        // digits the highest ones are shifted out.
        value = value << 4 | digit;
    }
    return value;
}

bool parse_gapless(const std::string& text, uint64_t& delay, uint64_t& samples) {
    uint64_t words[4] = {};
    unsigned count = 0;
    size_t i = 0;
    while (count < 4) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i == text.size()) break;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        words[count++] = hex_word(text.substr(start, i - start));
    }
    // Only the second and fourth words are used. A count of zero is refused, and the subtraction
    // tests that delay plus samples fits in 64 bits without forming a sum that could overflow. The
    // outputs are set only on success.
    if (count < 4 || words[3] == 0 || words[1] > ~uint64_t(0) - words[3]) return false;
    delay = words[1];
    samples = words[3];
    return true;
}

void append_bytes(kpl::array<uint8_t>& out, const uint8_t* data, size_t size) {
    const uint32_t at = out.count();
    out.resize_exact(static_cast<uint32_t>(at + size));
    // memcpy must not be given a null pointer even for size 0, and an empty vector may return one.
    if (size) std::memcpy(out.data() + at, data, size);
}

// The tag written anew, in the space it had (see id3parser::writeTag for the padding).
void append_tag(kpl::array<uint8_t>& out, const id3parser::tag& t, uint64_t space) {
    id3parser::vectorWriter writer;
    id3parser::writeTag(writer, t, space, max_padding);
    append_bytes(out, writer.bytes().data(), writer.bytes().size());
}

// The tag's bytes as stored.
void append_span(file_stream& file, const leading_id3v2_span& span, kpl::array<uint8_t>& out, const abort_signal& abort) {
    // Written as a subtraction, the test itself cannot overflow: with 0xFFFFFF00 bytes present 255
    // more fit, so a span of 256 throws.
    if (span.size > 0xFFFFFFFFu - out.count()) throw kpl::exception_overflow();
    const uint32_t at = out.count();
    out.resize_exact(static_cast<uint32_t>(at + span.size));
    file.seek(span.offset, abort);
    file.read_exact(out.data() + at, static_cast<uint32_t>(span.size), abort);
}

}  // namespace

void id3v2_plan_write(file_stream& file, const track_info& info, id3v2_write_plan& plan, id3parser::tag& old_tag,
                      const abort_signal& abort, const track_info* shown) {
    if (!file.can_seek()) throw ketrel_io::exception_io_object_not_seekable();
    id3v2_check_field_names(info);
    id3parser::tag t;
    leading_id3v2_read(file, t, id3parser::frameFilter::everything(), abort);
    // Copied now because id3v2_edit_tag changes t in place.
    old_tag = t;
    kpl::array<leading_id3v2_span> spans;
    leading_id3v2_spans(file, spans, abort);

    // What reading shows comes from the first tag: the change is found against it and made in every tag that
    // carries a changed field; only the first tag gains new frames. A tag nothing changes in stays as stored.
    track_info_store stored;
    id3v2_tag_to_info(t, stored);
    // What the file showed counts only when there is a leading tag. Without one the comparison
    // runs against the reading of an empty tag, so that the new tag gets the info's fields even
    // where a trailing tag already shows the same values.
    track_info_changes changes(shown && spans.count() ? *shown : stored, info);
    kpl::array<uint8_t> bytes;
    const bool edited = id3v2_edit_tag(t, changes, info, true);
    if (edited || spans.count() == 0) {
        append_tag(bytes, t, spans.count() ? spans[0].size : 0);
    } else {
        append_span(file, spans[0], bytes, abort);
    }
    for (uint32_t i = 1; i < spans.count(); ++i) {
        id3parser::tag later;
        bool edited = false;
        try {
            leading_id3v2_read_span(file, spans[i], later, id3parser::frameFilter::everything(), abort);
            // The last argument keeps this tag from gaining new frames. If reading or editing
            // throws exception_io_data, edited is still false and the stored bytes are copied,
            // whatever state the parsed tag was left in.
            edited = (later.version == 3 || later.version == 4) && id3v2_edit_tag(later, changes, info, false);
        } catch (const ketrel_io::exception_io_data&) {
            // A tag behind the first that cannot be read (or uses what the parser does not) stays as stored.
        }
        if (edited) {
            // Each tag gets its own old size as space. When tags of 4096 and 1000 bytes both come
            // out at their old size, the total is again 5096 and the overwrite in place can be
            // tried.
            append_tag(bytes, later, spans[i].size);
        } else {
            append_span(file, spans[i], bytes, abort);
        }
    }
    // The plan is filled last, so an exception above leaves it as it was.
    plan.bytes.swap(bytes);
    plan.old_size = old_tag.oldSize;
    // Counts the first tag only, so frames in later tags do not affect what write returns.
    plan.frame_count = t.frameCount();
}

bool id3v2_picture_tag(file_stream& file, std::vector<uint8_t>& out, const abort_signal& abort) {
    out.clear();
    const uint32_t apic = id3parser::frameId("APIC");
    id3parser::tag t;
    if (!leading_id3v2_read(file, t, id3parser::frameFilter::only(apic), abort)) return false;
    // A 2.2 tag comes with every frame it converts, whatever the filter.
    t.frames.erase(std::remove_if(t.frames.begin(), t.frames.end(),
                                  [apic](const id3parser::frame& f) { return f.id != apic; }),
                   t.frames.end());
    if (t.frames.empty()) return false;
    if (t.version != 4) t.version = 3;
    id3parser::vectorWriter writer;
    id3parser::writeTag(writer, t, 0, 0);
    out.swap(writer.bytes());
    return true;
}

bool read_id3v2_gapless_data(file_stream& file, uint64_t& delay, uint64_t& samples, const abort_signal& abort) {
    id3parser::tag t;
    try {
        if (!leading_id3v2_read(file, t, id3parser::frameFilter::only(id3parser::frameId("COMM")), abort)) return false;
    } catch (const ketrel_io::exception_io_data&) {
        return false;
    }
    for (const id3parser::frame& f : t.frames) {
        try {
            // One cursor per frame goes from the description, value 0, to the text, value 1, so
            // the two reads stay in this order.
            id3parser::textCursor cursor;
            if (id3parser::getValue(f, 0, cursor, false) != "iTunSMPB") continue;
            // A comment that parse_gapless refuses does not end the search; a later one may still
            // serve.
            if (parse_gapless(id3parser::getValue(f, 1, cursor, false), delay, samples)) return true;
        } catch (const id3parser::parseError&) {
        }
    }
    return false;
}

