#pragma once
// A class of service the program cannot run without: it needs exactly one implementation. The floor that
// defines such a class registers a requirement naming it beside its implementation; service_table::start
// then refuses a table holding none or two of it (a damaged installation), before any state loads.
//
//     // metadata/tags/trailing_tag_io.cpp
//     static service_factory_single<required_service_record, required_service>
//         g_trailing_tag_io_required(trailing_tag_io::class_guid);
//
// A program without that floor (a lower floor's test program) registers no requirement and starts without it.

#include "foundation/kpl/guid.h"
#include "foundation/services/service_base.h"

class required_service : public service_object {
public:
    // {6E0C2F1B-8A43-4D67-9B15-3C8E7A20D4F9}
    static constexpr kpl::guid class_guid = {0x6E0C2F1B, 0x8A43, 0x4D67, {0x9B, 0x15, 0x3C, 0x8E, 0x7A, 0x20, 0xD4, 0xF9}};

    // The class that needs exactly one implementation.
    virtual const kpl::guid& required_class() const noexcept = 0;
};

// The requirement as registered: the class GUID it names.
class required_service_record final : public service_static<required_service> {
public:
    explicit required_service_record(const kpl::guid& required) noexcept : m_required(required) {}
    const kpl::guid& required_class() const noexcept override { return m_required; }

private:
    kpl::guid m_required;
};
