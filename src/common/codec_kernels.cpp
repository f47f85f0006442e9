// Byte codecs shared by the modules: URL-safe Base64 and repeating-key XOR.
#include "common/codec_kernels.hpp"

namespace vm {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// 0..63 for alphabet bytes (both "+/" and "-_"), 0xFF for the rest.
struct DecodeTable {
    unsigned char v[256];
    constexpr DecodeTable() : v() {
        for (int i = 0; i < 256; ++i) v[i] = 0xFF;
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
        v[static_cast<unsigned char>('+')] = 62;
        v[static_cast<unsigned char>('/')] = 63;
    }
};
constexpr DecodeTable kDecode{};

}  // namespace

void b64_urlsafe_encode(const unsigned char* data, size_t n, std::string& out) {
    const size_t start = out.size();
    // Resizing once to the padded length gives the writes below exactly the room they fill; n = 0
    // adds nothing.
    out.resize(start + b64_encoded_size(n));
    char* p = &out[start];
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form one 24-bit word cut into four 6-bit indexes: "Man" is 0x4D616E, giving
        // 19, 22, 5, 46 and so "TWFu".
        const uint32_t w = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        *p++ = kAlphabet[(w >> 18) & 63];
        *p++ = kAlphabet[(w >> 12) & 63];
        *p++ = kAlphabet[(w >> 6) & 63];
        *p++ = kAlphabet[w & 63];
    }
    const size_t rest = n - i;
    if (rest == 1) {
        // Eight bits need two characters, the second with four zero bits at its end: 0x4D alone
        // gives 19 and 16, "TQ==".
        const uint32_t w = uint32_t(data[i]) << 16;
        *p++ = kAlphabet[(w >> 18) & 63];
        *p++ = kAlphabet[(w >> 12) & 63];
        *p++ = '=';
        *p++ = '=';
    } else if (rest == 2) {
        const uint32_t w = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        *p++ = kAlphabet[(w >> 18) & 63];
        *p++ = kAlphabet[(w >> 12) & 63];
        *p++ = kAlphabet[(w >> 6) & 63];
        *p++ = '=';
    }
}

B64Status b64_decode_lenient(const unsigned char* s, size_t len, std::string& out) {
    out.reserve(out.size() + len / 4 * 3 + 3);
    int quad_pos = 0;
    int pads = 0;
    // Bits read but not yet written: six after a quad's first character, four after the second,
    // two after the third.
    unsigned int left = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char ch = s[i];
        // "=" counts only from the third place on: after "TQ" the first gives 2 + 1 and is passed
        // over, the second gives 2 + 2 and returns, leaving later input unread.
        if (ch == '=') {
            // A pad sequence that completes the quad ends the input.
            if (quad_pos >= 2 && quad_pos + ++pads >= 4) return B64Status::Ok;
            continue;
        }
        const unsigned char v = kDecode.v[ch];
        if (v == 0xFF) continue;
        pads = 0;
        switch (quad_pos) {
            case 0:
                quad_pos = 1;
                left = v;
                break;
            case 1:
                quad_pos = 2;
                out.push_back(static_cast<char>((left << 2) | (v >> 4)));
                left = v & 0x0F;
                break;
            case 2:
                quad_pos = 3;
                out.push_back(static_cast<char>((left << 4) | (v >> 2)));
                left = v & 0x03;
                break;
            default:
                quad_pos = 0;
                out.push_back(static_cast<char>((left << 6) | v));
                left = 0;
                break;
        }
    }
    // A lone character carries six bits, too few for a byte, so this status is kept apart from
    // missing padding.
    if (quad_pos == 1) return B64Status::OneExtraChar;
    if (quad_pos != 0) return B64Status::BadPadding;
    return B64Status::Ok;
}

void xor_cycle(unsigned char* dst, const unsigned char* src, size_t n, const unsigned char* key, size_t k) {
    size_t j = 0;
    for (size_t i = 0; i < n; ++i) {
        dst[i] = src[i] ^ key[j];
        // Wrapping by comparison needs k > 0: with k = 0, j would not match and the reads would
        // run past the key.
        if (++j == k) j = 0;
    }
}

}  // namespace vm
