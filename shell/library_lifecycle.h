#pragma once
// What the shell asks of the music library at start-up and shut-down (main thread). The library lives above
// the shell; library/library_manager.cpp registers the one implementation with media_library's own calls.
//
//     library_lifecycle::get()->startup();   // media_library::startup: the effective folder list, nothing loaded;
//                                            // the first view's stored items begin to be read on a worker
//     library_lifecycle::get()->unload();    // at the end: monitors stopped and gone, every item removed,
//                                            // the tracks' memory left for the process end to take back
//
// get throws when the service registry holds no implementation.

#include "foundation/kpl/guid.h"
#include "foundation/services/service_base.h"

class library_lifecycle : public service_object {
public:
    static constexpr kpl::guid class_guid = {0x46D66949, 0xC3E9, 0x45DC, {0xA2, 0x58, 0x39, 0x65, 0x44, 0x73, 0xD4, 0x8A}};

    virtual void startup() = 0;
    virtual void unload() = 0;

    // The registered implementation.
    static service_ptr<library_lifecycle> get();
};
