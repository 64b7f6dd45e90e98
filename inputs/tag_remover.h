#pragma once
// track_info_writer_tag_remover: an extra interface of an info writer whose format can drop all of a file's
// tags in one step. Asked for with service_query on the writer:
//
//     service_ptr<track_info_writer_tag_remover> remover;
//     if (service_query(writer.get(), remover)) remover->remove_all_tags(abort);

#include "foundation/kpl/guid.h"
#include "foundation/services/service_base.h"
#include "foundation/tasks/abort_signal.h"

class track_info_writer_tag_remover : public service_object {
public:
    static constexpr kpl::guid class_guid = {0x601C0B4C, 0xF915, 0x486C, {0xA3, 0x77, 0x00, 0xE3, 0x9C, 0x4D, 0xB7, 0xE4}};

    // Removes the tags from the file at once.
    virtual void remove_all_tags(const abort_signal& abort) = 0;
};

// track_info_writer_subsong_tag_remover: an extra interface of an info writer whose format keeps something
// among its tags that "Remove tags" must leave as it is (a header gain that is part of the audio, a track
// layout stored as a field). The remove task stages each chosen subsong through it instead of stage_info with
// emptied info, then commits; the other subsongs keep their tags:
//
//     service_ptr<track_info_writer_subsong_tag_remover> remover;
//     if (service_query(writer.get(), remover) && remover->stage_tag_removal(1, abort)) writer->commit_info(abort);
class track_info_writer_subsong_tag_remover : public service_object {
public:
    static constexpr kpl::guid class_guid = {0x1782F148, 0x2F20, 0x4FDE, {0xA0, 0x0C, 0x5D, 0xDC, 0xC7, 0xAE, 0xA6, 0x7B}};

    // Stages the removal of the subsong's tags and ReplayGain values; false, with nothing staged, when it has
    // none.
    virtual bool stage_tag_removal(uint32_t subsong, const abort_signal& abort) = 0;
};
