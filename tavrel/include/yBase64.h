// Base64 with the standard alphabet ("A-Z a-z 0-9 + /"), '=' padding, no line breaks.
// Plain functions, no state: safe from any thread.
#pragma once

// Encoded size of length bytes including the terminating zero byte: ((length + 2) / 3) * 4 + 1.
// A negative length counts as 0.
int Base64encode_len(int length);

// Writes the encoding of length bytes and a zero byte into out, which holds Base64encode_len(length)
// bytes. Returns the bytes written including the zero byte.
int Base64encode(char* out, const char* data, int length);

// Room needed to decode text: ((n + 3) / 4) * 3 + 1, n being the number of leading alphabet characters
// (counting stops at '=', the end or any other character).
int Base64decode_len(const char* text);

// Decodes the leading alphabet characters of text into out, then a zero byte. Returns the decoded
// byte count (2 characters give 1 byte, 3 give 2, 4 give 3). There is no error result.
int Base64decode(char* out, const char* text);
