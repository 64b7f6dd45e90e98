#pragma once
// safe_rewrite: rewrites a file through a temporary file beside it that then takes its place, so the
// file keeps its old content until the new one is complete.
//
//     safe_rewrite rewrite("file://C:\\Music\\a.mp3");
//     try {
//         file_stream_ref out;
//         if (rewrite.begin(out, abort)) write_everything(out);   // "C:\Music\temp-<MD5>.tmp"
//         rewrite.commit(file, abort);    // moves the temporary onto the target, reopens `file` on it
//     } catch (...) {
//         rewrite.cancel();               // removes the temporary; the target is untouched
//         throw;
//     }
//
// commit flushes the temporary to the device before it replaces the target. A caller whose content comes
// from another writer that opens the temporary by its path (the Windows Media metadata editor) closes it
// first, after the copy is written:
//
//         rewrite.begin(out, abort);  copy_into(out);  out.reset();
//         rewrite.close_temporary(abort);              // flushed and closed; the path stays the rewrite's
//         editor_rewrites(rewrite.temporary_path());   // opens, changes and closes it itself
//         rewrite.commit(file, abort);                 // reopens it to flush it, then replaces the target
//
// The temporary's name depends only on the target, so two rewrites of one target use the same name.
// begin answers false when creating the temporary is denied (a folder without write access); the
// caller then writes some other way. On the local disk begin first removes what killed rewrites left in
// the folder: files named exactly as temporaries are ("temp-" + 32 upper-case hex digits + ".tmp") that
// no rewrite of this process is using (those are known from their begin to their commit or cancel), no
// other program holds open and whose target is there (a file of the folder whose rewrite takes that name;
// one whose target is gone may hold the only copy of the track). commit keeps the target's creation time and attributes (a hidden
// file stays hidden); its last-write time becomes the time of the rewrite. Replacing retries sharing
// violations and denied access for up to 120 s (300 s on other file systems); after that the target
// keeps its old content and the temporary stays until cancel. On the local disk that wait ends on the
// user's abort (abort_for_waits: a tag task's Cancel reaches it although the task writes under
// abort_never). Once the target holds the new content, commit reopens it, waiting up to reopen_timeout
// for a program that opened the fresh file; when it still cannot, the write stands and commit throws
// exception_rewrite_not_reopened with `file` left empty. Callers hold the target's exclusive path lock.

#include <functional>

#include "foundation/fs/file_stream.h"
#include "foundation/kpl/io_exceptions.h"
#include "foundation/kpl/string.h"
#include "foundation/tasks/abort_signal.h"
#include "metadata/tags/tag_rewriter.h"

// The new content is in the target's place, but the target could not be opened again (the text is that of
// the last failure): the change happened; only what comes after it (reading the file back) could not.
class exception_rewrite_not_reopened : public ketrel_io::exception_io {
public:
    explicit exception_rewrite_not_reopened(const char* text) noexcept : exception_io(text) {}
};

class safe_rewrite final : public tag_rewriter {
public:
    static constexpr double reopen_timeout = 10.0;

    explicit safe_rewrite(const char* target);
    ~safe_rewrite();
    safe_rewrite(const safe_rewrite&) = delete;
    safe_rewrite& operator=(const safe_rewrite&) = delete;

    // Creates the temporary file and hands it out; false when its creation is denied. Once only.
    bool begin(file_stream_ref& out, const abort_signal& abort) override;
    // Flushes the temporary and lets go of it (it closes once the caller has released its reference too);
    // commit and cancel still work on it by its path. Nothing when the rewrite holds no open temporary.
    void close_temporary(const abort_signal& abort);
    // Flushes the temporary (reopened for that when it was closed), puts it in the target's place and
    // reopens `file` (the caller's reference to the target, released first) for modification. Nothing when
    // begin made no file.
    void commit(file_stream_ref& file, const abort_signal& abort);
    // Removes the temporary file, ignoring every error.
    void cancel();

    bool has_temporary() const { return m_temp_file.get() != nullptr || m_temp_path.length() > 0; }
    const char* temporary_path() const { return m_temp_path.c_str(); }

private:
    void forget_temporary();

    kpl::utf8_string_tight m_target;
    kpl::utf8_string_tight m_temp_path;
    file_stream_ref m_temp_file;
    bool m_registered = false;
};

// A rewrite of `file` (its path `target`) whose new content `write` puts whole into the temporary it is handed.
// The temporary is then released and committed, which reopens `file` on the new content. False, with nothing
// changed, when no temporary can be made beside the target (begin denied). A failure anywhere releases the
// temporary, removes it when it was made and goes on up.
//
//     if (!safe_rewrite_whole(file, path, [&](file_stream_ref& out) { copy_and_edit(*file, *out); }, abort))
//         throw ketrel_io::exception_io_denied();
bool safe_rewrite_whole(file_stream_ref& file, const char* target, const std::function<void(file_stream_ref& out)>& write,
                        const abort_signal& abort);
