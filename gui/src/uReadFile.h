// Reading the framework's outside files (descriptions, language files, icon and resource maps,
// preferences): the size is checked before anything is allocated, and the XML reader bounds the depth.
#pragma once

#include <string>

class yBuffer;
class yRecord;

// Largest file the framework reads: 16 MiB.
constexpr unsigned long kUrvoMaxFileSize = 16ul << 20;

// The whole file into out; -1 when it cannot be opened or read, -2 when it is larger than max
// (nothing is read then).
long urvo_read_file(const char* path, unsigned long max, yBuffer& out);
// Why path cannot be read as a file, for a message ("it is a FIFO, not a regular file", the
// system's text); empty when it is a regular file that can be read.
std::string urvo_file_problem(const char* path);
// Reads and parses path into into (a fresh record: on failure it may hold part of the tree, and the
// caller throws it away); 0, or the read or parse error.
long urvo_parse_file(const char* path, unsigned long options, yRecord& into);
// Writes bytes to the absolute path through the safe save (missing folders made) only when the
// file holds other bytes: 1 written, 0 already in place, -1 failed (trace line).
long urvo_save_if_changed(const std::string& path, const std::string& bytes);
