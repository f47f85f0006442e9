// Byte codecs shared by the modules: URL-safe Base64 and repeating-key XOR.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vm {

// RFC 4648 section 5 alphabet ("-" and "_"), "=" padding; appends to `out`.
void b64_urlsafe_encode(const unsigned char* data, size_t n, std::string& out);
inline size_t b64_encoded_size(size_t n) { return 4 * ((n + 2) / 3); }

enum class B64Status { Ok, OneExtraChar, BadPadding };

// Lenient decoder with the results of the standard library's non-validating
// urlsafe_b64decode on bytes: both the URL-safe and the standard alphabet are
// accepted, any other byte is skipped, a complete pad sequence ends the input.
// Appends to `out`; on a status other than Ok `out` holds partial data.
B64Status b64_decode_lenient(const unsigned char* s, size_t len, std::string& out);

// dst[i] = src[i] ^ key[i % k] for i < n (k > 0; dst may equal src).
void xor_cycle(unsigned char* dst, const unsigned char* src, size_t n, const unsigned char* key, size_t k);

}  // namespace vm
