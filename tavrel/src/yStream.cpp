/*
 * Gives streams their default answers, and builds copying, comparing and sizing on Read, Write,
 * Seek and Position. Status -12 marks the end of the data and may come together with the last
 * bytes, so the loops deal with those bytes before they stop.
 */
#include "yStream.h"

#include <cstdlib>

const char* yStream::Name() { return ""; }
unsigned long yStream::OptimalBufferSize() { return 512; }
long yStream::Open() { return 0; }
long yStream::Close() { return 0; }
long yStream::Truncate() { return -1; }
// The block from ReadAll must therefore come from malloc.
void yStream::FreeReadAll(char* data) { std::free(data); }
long yStream::Seek(long, uint8_t) { return -1; }
unsigned long yStream::Position() { return 0; }
long yStream::Flush() { return 0; }

long yStream::FastRead(void* context, FastReadCallback callback) {
    if (!callback) return -22;
    unsigned long size = OptimalBufferSize();
    if (size == 0) size = 512;
    char* block = static_cast<char*>(std::malloc(size));
    if (!block) return -1;
    long status = 0;
    // Ends on a non-zero status only, so Read has to report -12 at the end; an empty read with
    // status 0 is passed on and the loop continues. A non-zero answer from the callback stops the
    // reading and becomes the result, except -12, which turns into 0.
    while (status == 0) {
        unsigned long got = 0;
        status = Read(block, size, &got);
        if (status == 0 || status == -12) {
            long r = callback(context, block, got, status == -12);
            if (r != 0) status = r;
        }
    }
    if (status == -12) status = 0;
    std::free(block);
    return status;
}

long yStream::StreamSize(unsigned long* size) {
    unsigned long here = Position();
    if (Seek(0, kSeekEnd) != 0) return -1;
    if (size) *size = Position();
    Seek(static_cast<long>(here), kSeekStart);
    return 0;
}

// Compares from the current positions, not from the start, and leaves both streams where it
// stopped.
bool yStream::FindDifference(yStream* other) {
    if (!other) return true;
    for (;;) {
        char a = 0, b = 0;
        unsigned long got_a = 0, got_b = 0;
        long sa = Read(&a, 1, &got_a);
        long sb = other->Read(&b, 1, &got_b);
        if (sa != sb || got_a != got_b) return true;
        if (got_a == 1 && a != b) return true;
        if (sa == -12) return false;
        if (sa != 0) return true;  // a failing read: not provably equal
        if (got_a == 0) return false;
    }
}

long yStream::BulkWriteAll(yStream& destination, yStream& source, unsigned long chunk) {
    if (chunk == 0) return -22;
    char* block = static_cast<char*>(std::malloc(chunk));
    if (!block) return -1;
    long status = 0;
    for (;;) {
        unsigned long got = 0;
        long r = source.Read(block, chunk, &got);
        if (r != 0 && r != -12) {
            status = r;
            break;
        }
        // Bytes that came with -12 are still written; the following empty Read ends the loop.
        if (got == 0) break;
        unsigned long written = 0;
        long w = destination.Write(block, got, &written);
        if (w != 0 || written != got) {
            status = -1;
            break;
        }
    }
    std::free(block);
    return status;
}

long yStream::ExactCopy(yStream& destination, yStream& source, unsigned long chunk) {
    if (!(destination.Ability() & kCanTruncate)) return -1;
    unsigned long here = source.Position();
    source.Rewind();
    destination.Rewind();
    long status = BulkWriteAll(destination, source, chunk);
    // Copying 10 bytes over 30 would otherwise leave 20 old ones behind.
    if (status == 0) status = destination.Truncate();
    source.Seek(static_cast<long>(here), kSeekStart);
    return status;
}

yStream& yStream::operator=(yStream& source) {
    if (this != &source) {
        Rewind();
        source.Rewind();
        BulkWriteAll(*this, source, 512);
    }
    return *this;
}
