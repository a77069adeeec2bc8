// A stream over a file, plus whole-file helpers, the private temporary folder and temporary names.
// A file stream is used by one thread at a time; the static operations are safe from any thread.
//
// Abilities: 2 write only ("wb": created or emptied), 5 read ("rb"), 7 read and write ("rb+", the file
// must exist); with append each opens reading and appending ("a+", created when missing). Any other
// ability refuses to open.
//
// Failures are reported: Write, Flush and Close give -1 when the system could not take the bytes
// (a full disk, a failed flush), and Read gives -1 on a read error.
#pragma once
#include <cstdint>
#include <cstdio>

#include "yStream.h"

class yBuffer;
class yString;

class yFileStream : public yStream {
public:
    yFileStream();
    yFileStream(const char* path, unsigned char ability, bool append = false);
    ~yFileStream() override;

    void SetPath(const char* path);
    void SetAbility(unsigned char ability);
    // Switches between full buffering and none, also on an open file.
    void DoBuffering(bool on);
    // With false the last component of the path must not be a symbolic link (O_NOFOLLOW) and a file
    // made by Open is private (0600). Paths inside the temporary folder always open this way.
    void FollowLinks(bool follow);

    const char* Name() override;
    long Open() override;
    long Close() override;
    long ReadAll(yBuffer* out) override;
    long ReadAll(char** data, unsigned long* size) override;
    long Read(char* data, unsigned long size, unsigned long* got) override;
    long Write(const char* data, unsigned long size, unsigned long* written) override;
    // 0 from the start, 1 from the end, 2 from the current position; -1 for other modes.
    long Seek(long offset, uint8_t mode) override;
    unsigned long Position() override;
    long Flush() override;
    virtual void ChangeMacCreatorType(unsigned long, unsigned long) {}

    bool IsOpen() const { return file_ != nullptr; }

    // -22 for a null path; otherwise the open's or the read's status (out unchanged on failure).
    static long ReadEntireFile(const char* path, yBuffer& out);
    // A regular file that can be read (false for folders, FIFOs, devices and sockets).
    static bool Exists(const char* path);
    // Opens path for reading (read_write: reading and writing) only when it names a regular file,
    // following links unless follow is false. Anything else (a FIFO, a device, a folder, a socket)
    // is refused at once without being opened, so a reader never blocks on it nor wakes a device.
    // Every reader of a file a user names goes through here. The descriptor blocks and closes on
    // exec. Returns it, or -1 with errno set (EISDIR for a folder, EINVAL for any other kind that is
    // no regular file, ELOOP for a link when links are not followed) and a trace line that names
    // what stands at path.
    static int OpenRegular(const char* path, bool read_write = false, bool follow = true);
    // What a stat mode names, for messages: "a folder", "a FIFO", "a character device", ...
    static const char* KindName(unsigned int mode);
    // Size in bytes, 0 when the file cannot be read or is no regular file.
    static int64_t FileSize(const char* path);
    static long RemoveFile(const char* path);
    // Modification time in seconds since 1970, 0 when the file's status cannot be read.
    static int64_t LastModificationTime(const char* path);
    // The private per-user temporary folder, ending in "/": $XDG_RUNTIME_DIR when it is ours and
    // private, else $TMPDIR (or /tmp) + "/ostrel-<uid>", created 0700 and checked to be ours; when that
    // name is taken by someone else, a fresh private folder made for this process.
    static void GetTemporaryDirectory(yString& out);
    // Finds a name in the temporary folder from pattern (which must hold "%ld", else
    // "ostrel_temporary_file_%ld") and a process-wide id, and creates that file empty, exclusively and
    // private, so that no one else can take the name; 0, or -1 after 10001 taken names.
    static long CreateTemporaryFile(yString& out, const char* pattern);
    // fopen with close-on-exec.
    static FILE* os_fopen(const char* path, const char* mode);

private:
    long open_with_mode(const char* mode);

    FILE* file_ = nullptr;
    char* path_ = nullptr;
    bool append_ = false;
    bool buffering_ = true;
    bool follow_links_ = true;
    bool write_failed_ = false;
};
