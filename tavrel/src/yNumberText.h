// Locale-independent number texts shared by the variable and record code.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ynum {

// Shortest "%g"-style text that reads back to exactly the same value: "%g" itself when that is
// exact, else the fewest extra digits (0.1 gives "0.1", 1/3 gives "0.3333333333333333").
// Writes a zero-terminated text of at most 31 bytes into out; returns its length.
int FormatDouble(char* out, double value);
int FormatFloat(char* out, float value);

// scanf-style scans: leading blanks and a '+' or '-' sign accepted, trailing bytes ignored.
// Each returns the byte after the number, or null when no number starts there.
const char* ScanInt64(const char* text, int64_t* out);      // saturates out of range
const char* ScanUInt64(const char* text, uint64_t* out);    // "-n" wraps as "%llu" does
const char* ScanDouble(const char* text, double* out);
const char* ScanFloat(const char* text, float* out);

// Scans count numbers separated by ',' ("%ld,%ld,..."); returns how many were read.
int ScanInt64List(const char* text, int64_t* out, int count);
int ScanFloatList(const char* text, float* out, int count);

// Double to integer bits, truncated toward zero; NaN gives 0, out of range saturates
// (values from 2^63 to 2^64 keep their unsigned value).
uint64_t TruncBits(double value);

}  // namespace ynum
