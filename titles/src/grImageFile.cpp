/*
 * Decodes PNG, JPEG and BMP data into a new grBitmap and encodes a grBitmap back into those
 * formats. Read loads the file into memory, ReadMemory picks a decoder by the leading bytes, and
 * the decoder hands over its bitmap only on success, so `out` is unchanged after a failure. Write
 * encodes the complete image in memory and touches the disk only afterwards. Pixels are 32-bit
 * words with blue in the lowest byte and alpha in the highest, not premultiplied.
 */
#include "grImageFile.h"
#include "yFileStream.h"
#include "ySaveStream.h"
#include "yTrace.h"

#include <png.h>
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Files larger than this are refused before they are read.
constexpr int64_t kMaxFileBytes = int64_t(512) << 20;

// The text is passed first and the number second, so a format may use %s alone or %s followed by
// %ld. Messages with nothing to insert still contain a %s and supply a string for it.
void note(const char* format, const char* a, long b = 0)
{
    if (yTrace* t = yTrace::Default())
        t->TraceNote(format, a, b);
}

bool read_file(const char* path, std::vector<uint8_t>& data)
{
    int fd = yFileStream::OpenRegular(path);   // a FIFO or a device is refused, never opened
    if (fd < 0) {
        note("grImageFile::Read -- cannot open %s (errno %ld)\n", path, errno);
        return false;
    }
    struct stat st;
    // Tested on the open descriptor, so the size belongs to the very file that is read. A file of
    // exactly 536870912 bytes still passes.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
        note("grImageFile::Read -- %s is not a regular file of acceptable size (%ld bytes)\n", path,
             static_cast<long>(st.st_size));
        ::close(fd);
        return false;
    }
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // read may deliver fewer bytes than asked for, so the loop goes on from `done`; an
    // interrupting signal only repeats the call. End of file or an error stops it, and the resize
    // below keeps just the bytes received.
    while (done < data.size()) {
        ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    data.resize(done);
    return true;
}

// ---- PNG ----

long read_png(const uint8_t* data, size_t size, std::unique_ptr<grBitmap>& out)
{
    png_image image;
    // The simplified libpng interface needs a zeroed structure with its version set before the
    // first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        note("grImageFile::Read -- PNG header: %s\n", image.message);
        return -1;
    }
    // The dimensions are known from the header alone, so they are checked before memory for the
    // pixels is requested. An early return from here on has to free the state libpng keeps in
    // `image`.
    if (grCheckPictureSize(image.width, image.height, "grImageFile::Read PNG") != 0) {
        png_image_free(&image);
        return -1;
    }
    image.format = PNG_FORMAT_BGRA;   // 8-bit, not premultiplied: the ARGB word in memory order
    std::unique_ptr<grBitmap> b = grBitmap::Allocate(image.width, image.height);
    if (!b) {
        png_image_free(&image);
        return -1;
    }
    if (!png_image_finish_read(&image, nullptr, b->pixels, b->stride, nullptr)) {
        note("grImageFile::Read -- PNG data: %s\n", image.message);
        png_image_free(&image);
        return -1;
    }
    out = std::move(b);
    return 0;
}

bool write_png(const grBitmap& b, std::vector<uint8_t>& file)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = b.width;
    image.height = b.height;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t bytes = 0;
    // This call only computes the encoded size. The second one encodes into a buffer of that size
    // and sets `bytes` to the length used, hence the second resize.
    if (!png_image_write_get_memory_size(image, bytes, 0, b.pixels, b.stride, nullptr)) {
        note("grImageFile::Write -- PNG: %s\n", image.message);
        return false;
    }
    file.resize(bytes);
    if (!png_image_write_to_memory(&image, file.data(), &bytes, 0, b.pixels, b.stride, nullptr)) {
        note("grImageFile::Write -- PNG: %s\n", image.message);
        return false;
    }
    file.resize(bytes);
    return true;
}

// ---- JPEG ----

struct jpeg_fail {
    // Must stay the first member: jpeg_fail_exit casts the library's error manager pointer back to
    // jpeg_fail to reach `jump`.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// Replaces the library's default error exit, which would end the process. It must not return, so
// it jumps to the setjmp in read_jpeg or write_jpeg after tracing the message.
void jpeg_fail_exit(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    note("grImageFile -- JPEG: %s\n", text);
    longjmp(reinterpret_cast<jpeg_fail*>(cinfo->err)->jump, 1);
}

// Warnings and trace text arrive here and are dropped, so decoding goes on quietly; fatal errors
// go to jpeg_fail_exit instead.
void jpeg_quiet(j_common_ptr, int) {}

long read_jpeg(const uint8_t* data, size_t size, std::unique_ptr<grBitmap>& out)
{
    jpeg_decompress_struct cinfo;
    jpeg_fail fail;
    cinfo.err = jpeg_std_error(&fail.mgr);
    fail.mgr.error_exit = jpeg_fail_exit;
    fail.mgr.emit_message = jpeg_quiet;
    // Kept outside the jump's reach: a longjmp back must still free it.
    std::unique_ptr<grBitmap>* volatile bitmap = new std::unique_ptr<grBitmap>;
    // Entered with a nonzero value when the library reports an error. longjmp is no substitute for
    // destructors, so the decoder state and the holder of the bitmap are released by hand; the
    // early returns below do the same.
    if (setjmp(fail.jump)) {
        jpeg_destroy_decompress(&cinfo);
        delete bitmap;
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        note("grImageFile::Read -- JPEG in CMYK is not read%s\n", "");
        jpeg_destroy_decompress(&cinfo);
        delete bitmap;
        return -1;
    }
    // Placed after the header is parsed but before jpeg_start_decompress, which allocates working
    // memory according to the picture's size.
    if (grCheckPictureSize(cinfo.image_width, cinfo.image_height, "grImageFile::Read JPEG") != 0) {
        jpeg_destroy_decompress(&cinfo);
        delete bitmap;
        return -1;
    }
    cinfo.out_color_space = JCS_EXT_BGRA;   // alpha filled with 0xff
    // The output colour space must be chosen before this call, and output_width and output_height
    // are valid only after it, so the bitmap is allocated next.
    jpeg_start_decompress(&cinfo);
    *bitmap = grBitmap::Allocate(cinfo.output_width, cinfo.output_height);
    if (!*bitmap) {
        jpeg_destroy_decompress(&cinfo);
        delete bitmap;
        return -1;
    }
    grBitmap& b = **bitmap;
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row address is worked out anew on
        // each pass. The 64-bit product keeps the offset from overflowing on large pictures.
        JSAMPROW row = b.pixels + static_cast<int64_t>(cinfo.output_scanline) * b.stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out = std::move(*bitmap);
    delete bitmap;
    return 0;
}

bool write_jpeg(const grBitmap& b, std::vector<uint8_t>& file)
{
    jpeg_compress_struct cinfo;
    jpeg_fail fail;
    cinfo.err = jpeg_std_error(&fail.mgr);
    fail.mgr.error_exit = jpeg_fail_exit;
    fail.mgr.emit_message = jpeg_quiet;
    // Its address goes to the library, so it lives in memory and is current after a jump back.
    unsigned char* m = nullptr;
    unsigned long memSize = 0;
    if (setjmp(fail.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(m);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With a null pointer and size 0 the library allocates the output buffer itself, using malloc;
    // that is why it is released with std::free.
    jpeg_mem_dest(&cinfo, &m, &memSize);
    cinfo.image_width = b.width;
    cinfo.image_height = b.height;
    cinfo.input_components = 4;
    // The fourth byte is ignored because JPEG has no alpha: 0x80ff0000 is stored like 0xffff0000,
    // not blended with a background. The colour space must be set before jpeg_set_defaults, which
    // derives its settings from it.
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);   // the library's default quality, no encoder parameters
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = b.pixels + static_cast<int64_t>(cinfo.next_scanline) * b.stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    file.assign(m, m + memSize);
    jpeg_destroy_compress(&cinfo);
    std::free(m);
    return true;
}

// ---- BMP ----

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is made unsigned before its shift, since a value such as 0x80 << 24 does not fit a
// signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void put16(std::vector<uint8_t>& v, uint32_t x) { v.push_back(x & 0xff); v.push_back((x >> 8) & 0xff); }
void put32(std::vector<uint8_t>& v, uint32_t x) { put16(v, x & 0xffff); put16(v, x >> 16); }

// Scales a masked channel to 8 bits; a zero mask gives `missing`.
struct bmp_channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // Finds the lowest set bit and the length of the run of ones above it: 0x7c00 gives shift 10
    // and bits 5. The early return for 0 also keeps the first loop from searching forever.
    void set(uint32_t m)
    {
        mask = m;
        shift = 0;
        bits = 0;
        if (!m)
            return;
        while (!((m >> shift) & 1))
            ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1))
            ++bits;
    }
    uint32_t get(uint32_t px, uint32_t missing) const
    {
        if (!mask)
            return missing;
        uint32_t v = (px & mask) >> shift;
        // Shifting a 32-bit value by 32 is undefined, so a full-width mask gets its maximum
        // directly.
        uint32_t max = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
        // Scales with rounding. For 5 bits `max` is 31, so 31 gives (7905 + 15) / 31 = 255 and 16
        // gives (4080 + 15) / 31 = 132. The product needs 64 bits because a wide channel times 255
        // overflows 32.
        return bits == 8 ? v : static_cast<uint32_t>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
    }
};

// Parses the headers, masks and palette, checks that the pixel data fits in the buffer, and only
// then allocates and converts. Each bounds check precedes the reads it covers; keep that order
// when adding a header variant.
long read_bmp(const uint8_t* data, size_t size, std::unique_ptr<grBitmap>& out)
{
    auto fail = [](const char* why) {
        note("grImageFile::Read -- BMP: %s\n", why);
        return -1L;
    };
    // 26 bytes are the 14-byte file header plus the smallest info header of 12, so the two fields
    // read next lie inside the data.
    if (size < 26 || data[0] != 'B' || data[1] != 'M')
        return fail("no file header");
    uint32_t offBits = le32(data + 10);
    uint32_t hsize = le32(data + 14);
    // The sum is formed in 64 bits so that a huge header size cannot wrap round and pass.
    if (hsize < 12 || 14 + static_cast<uint64_t>(hsize) > size)
        return fail("bad info header size");
    const uint8_t* h = data + 14;
    int64_t width, height;
    uint32_t bpp, compression = 0, colorsUsed = 0;
    if (hsize == 12) {   // the old core header
        width = le16(h + 4);
        height = static_cast<int16_t>(le16(h + 6));
        bpp = le16(h + 10);
    } else {
        if (hsize < 40)
            return fail("bad info header size");
        width = static_cast<int32_t>(le32(h + 4));
        height = static_cast<int32_t>(le32(h + 8));
        bpp = le16(h + 14);
        compression = le32(h + 16);
        colorsUsed = le32(h + 32);
    }
    // A negative height marks rows stored top first. The variable has 64 bits, so even -2147483648
    // can be negated.
    bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (grCheckPictureSize(width, height, "grImageFile::Read BMP") != 0)
        return -1;

    bmp_channel r, g, b, a;
    bool useAlpha = false;
    if (compression == 3 || compression == 6) {   // BI_BITFIELDS, BI_ALPHABITFIELDS
        if (bpp != 16 && bpp != 32)
            return fail("bit fields need 16 or 32 bits a pixel");
        const uint8_t* m = h + 40;   // inside a header of 52 bytes or more, else right after it
        // After a 40-byte header the masks start at byte 54, so three masks need 66 bytes of file
        // and four need 70. Longer headers contain them: the colour masks end at header byte 52,
        // the alpha mask at 56.
        if (hsize == 40) {
            if (54 + 12 + (compression == 6 ? 4 : 0) > size)
                return fail("truncated masks");
        } else if (hsize < 52 || (compression == 6 && hsize < 56)) {
            return fail("header too short for its masks");
        }
        r.set(le32(m));
        g.set(le32(m + 4));
        b.set(le32(m + 8));
        // A header of 56 bytes or more has an alpha field even with compression 3. A zero mask
        // there makes the picture opaque.
        if (hsize >= 56 || compression == 6) {
            a.set(le32(m + 12));
            useAlpha = a.mask != 0;
        }
    } else if (compression == 0) {
        // Without masks the layout is fixed. The top byte of a 32-bit pixel is ignored, as
        // useAlpha stays false; 16-bit pixels hold 5 bits a channel.
        if (bpp == 32 || bpp == 24) {
            r.set(0xff0000);
            g.set(0xff00);
            b.set(0xff);
        } else if (bpp == 16) {
            r.set(0x7c00);
            g.set(0x3e0);
            b.set(0x1f);
        } else if (bpp != 1 && bpp != 4 && bpp != 8) {
            return fail("unsupported bits a pixel");
        }
    } else {
        return fail("compressed bitmaps are not read");
    }

    // Palette of the indexed depths.
    uint32_t palette[256] = {};
    if (bpp <= 8) {
        // A count of 0 means a full palette, so 4 bits a pixel gives 16 entries. Entries the file
        // does not list stay 0 in the table, and a pixel using one becomes fully transparent.
        uint32_t entries = colorsUsed ? colorsUsed : (1u << bpp);
        if (entries > (1u << bpp))
            return fail("palette too large");
        // Palette entries are blue, green, red; after the longer headers a fourth byte follows,
        // which is skipped.
        size_t entrySize = hsize == 12 ? 3 : 4;
        size_t palOff = 14 + hsize + (hsize == 40 && compression == 3 ? 12 : 0);
        if (palOff + entries * entrySize > size)
            return fail("truncated palette");
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* p = data + palOff + i * entrySize;
            palette[i] = 0xff000000u | p[2] << 16 | p[1] << 8 | p[0];
        }
    }

    // Rows are padded to 4 bytes: 3 pixels of 24 bits make 72 bits, (72 + 31) / 32 = 3 words, 12
    // bytes. The test below first makes sure that offBits is within the data, so its subtraction
    // cannot wrap.
    uint64_t rowBytes = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
    if (offBits > size || rowBytes * static_cast<uint64_t>(height) > size - offBits)
        return fail("truncated pixel data");
    std::unique_ptr<grBitmap> bm = grBitmap::Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height));
    if (!bm)
        return -1;
    for (int64_t y = 0; y < height; ++y) {
        // Bottom-up files store the last row first: with 10 rows, y = 0 reads file row 9.
        const uint8_t* src = data + offBits + rowBytes * static_cast<uint64_t>(topDown ? y : height - 1 - y);
        uint32_t* dst = bm->Row(static_cast<int32_t>(y));
        for (int64_t x = 0; x < width; ++x) {
            uint32_t px;
            if (bpp <= 8) {
                uint32_t bit = static_cast<uint32_t>(x * bpp);
                // The leftmost pixel sits in the highest bits. With 4 bits a pixel, x = 1 gives
                // bit 4, so byte 0 is shifted by 8 - 4 - 4 = 0 and masked with 15, its low half.
                uint32_t idx = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                dst[x] = palette[idx];
                continue;
            }
            if (bpp == 32)
                px = le32(src + 4 * x);
            else if (bpp == 24)
                px = src[3 * x] | src[3 * x + 1] << 8 | src[3 * x + 2] << 16;
            else
                px = le16(src + 2 * x);
            uint32_t alpha = useAlpha ? a.get(px, 255) : 255;
            dst[x] = alpha << 24 | r.get(px, 0) << 16 | g.get(px, 0) << 8 | b.get(px, 0);
        }
    }
    out = std::move(bm);
    return 0;
}

// 32 bits a pixel with an alpha mask in a version 4 header, bottom-up: alpha survives the trip.
bool write_bmp(const grBitmap& bm, std::vector<uint8_t>& file)
{
    const uint32_t headerSize = 108;
    const uint32_t offBits = 14 + headerSize;
    uint64_t imageBytes = static_cast<uint64_t>(bm.width) * bm.height * 4;
    // The header stores the file size in 32 bits, so a larger picture is refused.
    if (offBits + imageBytes > 0xffffffffu)
        return false;
    file.clear();
    file.reserve(offBits + imageBytes);
    file.push_back('B');
    file.push_back('M');
    put32(file, static_cast<uint32_t>(offBits + imageBytes));
    put32(file, 0);
    put32(file, offBits);
    put32(file, headerSize);
    put32(file, static_cast<uint32_t>(bm.width));
    put32(file, static_cast<uint32_t>(bm.height));
    put16(file, 1);
    put16(file, 32);
    put32(file, 3);   // BI_BITFIELDS
    put32(file, static_cast<uint32_t>(imageBytes));
    put32(file, 3780);   // 96 dpi
    put32(file, 3780);
    put32(file, 0);
    put32(file, 0);
    put32(file, 0x00ff0000);
    put32(file, 0x0000ff00);
    put32(file, 0x000000ff);
    put32(file, 0xff000000);
    put32(file, 0x73524742);   // 'sRGB'
    // These 48 bytes complete the 108: 40 basic bytes, 16 of masks and 4 for the colour space come
    // before them.
    for (int i = 0; i < 12; ++i)   // end points and gamma, unused for sRGB
        put32(file, 0);
    // Last row first, to match the positive height in the header. Pixels of 4 bytes need no row
    // padding.
    for (int32_t y = bm.height - 1; y >= 0; --y) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(bm.Row(y));
        file.insert(file.end(), row, row + static_cast<size_t>(bm.width) * 4);
    }
    return true;
}

bool write_file_replacing(const char* path, const std::vector<uint8_t>& data)
{
    // A temporary file beside the target, renamed over it; what is no regular file is refused.
    ySaveStream file(path);
    // The chain stops at the first failure, so Commit runs only after a complete write.
    bool ok = file.Open() == 0 && file.Write(reinterpret_cast<const char*>(data.data()), data.size(), nullptr) == 0 &&
              file.Commit() == 0;
    if (!ok)
        note("grImageFile::Write -- writing %s failed (errno %ld)\n", path, errno);
    return ok;
}

}  // namespace

namespace grImageFile {

Format FormatForPath(const char* path)
{
    if (!path)
        return kPNG;
    // The dot is looked for only after the last slash: /a.bmp/photo has no extension and gives
    // PNG.
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const char* dot = std::strrchr(name, '.');
    if (!dot)
        return kPNG;
    const char* ext = dot + 1;
    if (!std::strcmp(ext, "jpg") || !std::strcmp(ext, "jpeg"))
        return kJPEG;
    if (!std::strcmp(ext, "bmp"))
        return kBMP;
    return kPNG;
}

long ReadMemory(const uint8_t* data, size_t size, std::unique_ptr<grBitmap>& out)
{
    // The longest signature tested below has four bytes; an empty file also ends here.
    if (!data || size < 4)
        return -1;
    if (data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
        return read_png(data, size, out);
    if (data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff)
        return read_jpeg(data, size, out);
    if (data[0] == 'B' && data[1] == 'M')
        return read_bmp(data, size, out);
    note("grImageFile::Read -- unknown image format%s\n", "");
    return -1;
}

long Read(const char* path, std::unique_ptr<grBitmap>& out)
{
    std::vector<uint8_t> data;
    if (!path || !read_file(path, data))
        return -1;
    long err = ReadMemory(data.data(), data.size(), out);
    // The decoders do not know the path, so it is traced here in addition to their own note.
    if (err != 0)
        note("grImageFile::Read -- %s could not be read\n", path);
    return err;
}

long Write(const char* path, const grBitmap& bitmap, Format format)
{
    if (!path || !*path || !bitmap.pixels)
        return -1;
    std::vector<uint8_t> file;
    // Whatever is neither kJPEG nor kBMP, kUnknown included, is written as PNG.
    bool ok = format == kJPEG ? write_jpeg(bitmap, file) : format == kBMP ? write_bmp(bitmap, file) : write_png(bitmap, file);
    if (!ok)
        return -1;
    return write_file_replacing(path, file) ? 0 : -1;
}

}  // namespace grImageFile
