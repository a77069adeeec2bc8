// Image files: PNG (libpng), JPEG (libjpeg-turbo) and BMP (our own), to and from grBitmap.
#pragma once
#include "grBitmap.h"
#include <memory>

namespace grImageFile {

enum Format { kPNG, kJPEG, kBMP, kUnknown };

// The format a path is written in: its extension compared exactly, "jpg"/"jpeg" JPEG, "bmp" BMP, else PNG.
Format FormatForPath(const char* path);

// Decodes a file by its leading bytes (any of the three formats). Sizes past the caps are refused
// before allocation. 0 and a new bitmap, or -1 with a trace line.
long Read(const char* path, std::unique_ptr<grBitmap>& out);
long ReadMemory(const uint8_t* data, size_t size, std::unique_ptr<grBitmap>& out);

// Encodes into a temporary file beside `path`, then renames it over `path`: an old file stays whole
// when writing fails. 0 or -1.
long Write(const char* path, const grBitmap& bitmap, Format format);

}  // namespace grImageFile
