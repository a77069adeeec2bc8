// MD5 message digest (RFC 1321) as hexadecimal text. Stateless; safe from any thread.
#pragma once

// Writes the digest of length bytes at data into out as 32 lowercase hex digits and a zero byte
// (out holds 33 bytes). -22 when data or out is null, else 0.
long md5_make_hash_return_hex(const char* data, unsigned int length, char* out);
