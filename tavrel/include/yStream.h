// yStream: the abstract sequential byte stream. Status values: 0 success, -12 end of data,
// -1 failure, -22 bad argument. Not locked: one thread uses a stream at a time.
#pragma once
#include <cstdint>

class yBuffer;

class yStream {
public:
    enum : uint8_t { kCanRead = 1, kCanWrite = 2, kReadable = 4, kCanTruncate = 8 };
    enum : uint8_t { kSeekStart = 0, kSeekEnd = 1, kSeekCurrent = 2 };
    // FastRead hands each piece to this; a non-zero result stops the read and becomes the status.
    using FastReadCallback = long (*)(void* context, const char* data, unsigned long length, bool last);

    explicit yStream(uint8_t ability) : ability_(ability) {}
    yStream(const yStream&) = delete;
    yStream& operator=(const yStream&) = delete;
    virtual ~yStream() = default;

    virtual const char* Name();
    virtual unsigned long OptimalBufferSize();
    virtual long Open();
    virtual long Close();
    virtual long Truncate();
    // The whole content; blocks from the char** form are released with FreeReadAll.
    virtual long ReadAll(yBuffer* out) = 0;
    virtual long ReadAll(char** data, unsigned long* size) = 0;
    virtual void FreeReadAll(char* data);
    // got may be null. -12 (got 0) when nothing is left.
    virtual long Read(char* data, unsigned long size, unsigned long* got) = 0;
    // Reads the rest in OptimalBufferSize pieces; the last call has last = true.
    virtual long FastRead(void* context, FastReadCallback callback);
    // written may be null.
    virtual long Write(const char* data, unsigned long size, unsigned long* written) = 0;
    virtual long Seek(long offset, uint8_t mode);
    virtual unsigned long Position();
    virtual long StreamSize(unsigned long* size);
    virtual long Flush();

    uint8_t Ability() const { return ability_; }
    long Rewind() { return Seek(0, kSeekStart); }

    // True as soon as the rest of this stream and of other differ (byte by byte).
    bool FindDifference(yStream* other);
    // Copies source (from its position) into destination in chunks.
    static long BulkWriteAll(yStream& destination, yStream& source, unsigned long chunk);
    // Makes destination (which must be truncatable) a copy of the whole source; the source
    // keeps its position.
    static long ExactCopy(yStream& destination, yStream& source, unsigned long chunk);
    // Seeks both to the start and copies the whole source in 512-byte chunks.
    yStream& operator=(yStream& source);

protected:
    void set_ability(uint8_t ability) { ability_ = ability; }

private:
    uint8_t ability_;
};
