// ySaveStream: a write-only stream that replaces a file only when everything was written.
// Open creates a new temporary file beside the target (exclusively, never through a link);
// Commit flushes, syncs and closes it and renames it over the target; without a successful
// Commit (an error, Abort, or the destructor) the temporary file is removed and the old file
// stays whole. A failed write makes every later write and the Commit fail. Not locked: one
// thread uses a stream at a time.
//
// What is replaced: a regular file, or a new file where nothing stands. A symbolic link is
// followed to its final regular file, which is replaced in its own folder (the link stays).
// Anything else at the name (a folder, a FIFO, a device, a socket, a link to nothing) is refused
// by Open and again by Commit, with a trace line, and nothing is written. So is a file the user
// may not write ("it is read-only"), although its folder would take the rename; root is held to
// the owner's write bit. A replaced file keeps its owner (where the user may give it) and mode.
#pragma once
#include <string>
#include <vector>

#include "yStream.h"

class ySaveStream : public yStream {
public:
    explicit ySaveStream(const char* path);
    ~ySaveStream() override;

    const char* Name() override { return path_.c_str(); }
    unsigned long OptimalBufferSize() override { return kBufferSize; }
    // Creates the temporary file; 0 or -1 (the target is refused, or the folder cannot take a new
    // file).
    long Open() override;
    // Same as Abort: closing without Commit keeps the old file.
    long Close() override;
    long ReadAll(yBuffer* out) override { return -1; }
    long ReadAll(char** data, unsigned long* size) override;
    long Read(char* data, unsigned long size, unsigned long* got) override;
    // 0 when all bytes were taken; -1 when the stream is not open or has failed.
    long Write(const char* data, unsigned long size, unsigned long* written) override;
    unsigned long Position() override { return position_; }
    long Flush() override;

    // Puts the written content in place of the target: 0, or -1 (the target is then unchanged
    // and the temporary file gone). The file keeps the old file's permission bits and owner.
    long Commit();
    // Drops the temporary file.
    void Abort();
    bool Failed() const { return failed_; }
    // The errno of the system call that failed the stream (ENOSPC for a full disk), 0 when none did.
    int Error() const { return error_; }

    // The name a save to path replaces (see above): 0 and target, or -1 with errno set (EISDIR for a
    // folder, ENOENT for a link to nothing, EACCES for a file the user may not write, EINVAL for any
    // other kind) and a trace line. Every
    // writer that renames a file over a name a user gave checks it here first.
    // why, when given, gets the reason of a refusal (the text RefusalText gives).
    static long SaveTarget(const char* path, std::string& target, std::string* why = nullptr);
    // Why a save to path is refused, for a message ("it is a FIFO, not a regular file", "it is a
    // link to nothing"); empty when SaveTarget takes it.
    static std::string RefusalText(const char* path);

private:
    static constexpr unsigned long kBufferSize = 65536;
    long drain();

    std::string path_;
    std::string target_;   // path_, or the regular file its links lead to
    std::string temp_path_;
    int fd_ = -1;
    bool failed_ = false;
    int error_ = 0;
    std::vector<char> buffer_;
    unsigned long used_ = 0;
    unsigned long position_ = 0;
};
