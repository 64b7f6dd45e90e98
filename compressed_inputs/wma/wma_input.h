#pragma once
// wma_input: the input service of Windows Media files ("wma", "wmv", "asf"; local paths only, no content
// types). Decoding goes through the system's Windows Media Format runtime (wmvcore.dll from the system
// folder, loaded by each open file): its synchronous reader reads the file through an IStream over the
// file_stream, and the audio stream played (asf_header.h: the first, or the highest bitrate among encodings of
// one content) comes out as integer PCM, the reader reading that stream alone. Attributes become fields through
// wma_fields.h; where the runtime cannot list or edit them, the program's own ASF header code does
// (asf_header.h).
//
// An info open (a library scan, the properties dialog) reads only the file's own header when that names
// everything the info holds: the audio stream played in PCM, MP3 or WMA 1, 2, Pro or Lossless (formats whose
// decoded rate and channels are the stream's), not protected. Its fields, length, bitrate, rate, channels and
// bits are then the header's, and neither the runtime nor its thread is started. Any other file (voice codecs,
// protected content, no audio stream the header reader finds) opens the runtime's reader as a decode does. A
// header that states no usable rate or channels for such a format, or bits a lossless stream cannot have, is
// refused as damage. A write open of a file the runtime's reader refuses in a codec that not every system
// decodes (a voice codec) goes on from the header alone: a tag write needs no decoder.
//
//     service_ptr<track_decoder> d;
//     wma_input_service().open_decoder(d, file_stream_ref(), "file://C:\\Music\\a.wma", abort);
//     d->initialise(0, 0, abort);
//     while (d->decode_chunk(block, abort)) play(block);
//
// Each open file talks to the runtime on a thread of its own (wma_runtime_thread, which initialises COM there):
// a call that does not come back within its time-out (Wine's reader waits for ever on damaged data packets)
// refuses the file with "The Windows Media runtime does not respond (the file may be damaged)", and the abort
// signal ends any wait at once. The runtime never meets a file cut inside its data packets where the program can
// tell: a file whose only packet is cut inside its payloads is refused before it, one whose last packet lacks only
// padding is shown with that padding restored, and a Data Object stored inside the header is shown after it
// (asf_layout.h); such files are never handed to the runtime's editor. Tags are rewritten through the runtime's metadata editor on a
// temporary copy beside the file, or by the program's own ASF writer when the runtime has no working editor
// (WMCreateEditor missing or failing, as under Wine, or its Open failing); either way the file takes its new
// content only once the copy is complete (safe_rewrite), and a failure leaves it byte-identical.

#include "metadata/decoding/input_service.h"

input_service& wma_input_service();
