#pragma once
// Timing marks of the way from a playback command to sound, written to the debugger output (OutputDebugString;
// under Wine WINEDEBUG=+debugstr shows them), each with the milliseconds since the program started:
//
//     playback_trace("command: resume");        // "vorn playback  1234.5 ms: command: resume"
//     playback_trace("engine: output opened");
//     playback_trace("device: buffer made");
//     playback_trace("device: first play");
//
// The steps marked: the controller's commands (start, pause, resume, output restart), the engine's worker
// (started, output opened, track opened, first block written), the DirectSound device object (object made,
// buffer made, first play, and every underrun: "device: underrun"). Any thread; never throws.
//
// An observer (one at a time, null removes it) hears every mark with its time, on the marking thread; the
// playback benchmark times its figures with it.

using playback_trace_observer = void (*)(const char* what, double milliseconds, void* context);

void playback_trace(const char* what) noexcept;
void playback_trace_set_observer(playback_trace_observer observer, void* context) noexcept;
