// SHA-1 (FIPS 180-4) and MD5 (RFC 1321) as published, and the file ids built on SHA-1.
#include "Common/Digest.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Common/GeneralFunction.h"

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBE32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint32_t LoadLE32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline uint64_t BitCount(const uint32_t count[2]) { return (uint64_t{count[1]} << 32) | count[0]; }

inline void AddBits(uint32_t count[2], size_t bytes) {
    uint64_t bits = BitCount(count) + static_cast<uint64_t>(bytes) * 8u;  // modulo 2^64, as both want
    count[0] = static_cast<uint32_t>(bits);
    count[1] = static_cast<uint32_t>(bits >> 32);
}

const char kHex[] = "0123456789abcdef";

const uint32_t kMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

const int kMd5Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Feeds bytes through a 64-byte block buffer; `used` is the number of bytes already waiting.
template <class Transform>
void Feed(unsigned char buffer[64], size_t used, const unsigned char* p, size_t length, Transform transform) {
    if (used > 0) {
        size_t take = 64 - used < length ? 64 - used : length;
        std::memcpy(buffer + used, p, take);
        used += take;
        p += take;
        length -= take;
        if (used < 64) return;
        transform(buffer);
    }
    for (; length >= 64; p += 64, length -= 64) transform(p);
    if (length > 0) std::memcpy(buffer, p, length);
}

}  // namespace

void Sha1Transform(uint32_t state[5], const unsigned char block[64]) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = LoadBE32(block + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) { f = (b & c) | (~b & d); k = 0x5A827999u; }
        else if (t < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1u; }
        else if (t < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDCu; }
        else { f = b ^ c ^ d; k = 0xCA62C1D6u; }
        uint32_t temp = Rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void Sha1Update(Sha1Context* context, const void* data, size_t length) {
    if (!context || !data || length == 0) return;
    size_t used = (context->count[0] >> 3) & 63;
    AddBits(context->count, length);
    Feed(context->buffer, used, static_cast<const unsigned char*>(data), length,
         [context](const unsigned char* block) { Sha1Transform(context->state, block); });
}

void Sha1Final(unsigned char digest[20], Sha1Context* context) {
    uint64_t bits = BitCount(context->count);
    size_t used = (context->count[0] >> 3) & 63;
    context->buffer[used++] = 0x80;
    if (used > 56) {
        std::memset(context->buffer + used, 0, 64 - used);
        Sha1Transform(context->state, context->buffer);
        used = 0;
    }
    std::memset(context->buffer + used, 0, 56 - used);
    for (int i = 0; i < 8; ++i) context->buffer[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    Sha1Transform(context->state, context->buffer);
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<unsigned char>(context->state[i / 4] >> (24 - 8 * (i % 4)));
}

std::string Sha1Hex(const void* data, size_t length, std::string* text, unsigned char** digest, int* digestLength) {
    Sha1Context context;
    Sha1Update(&context, data, length);
    unsigned char raw[20];
    Sha1Final(raw, &context);
    std::string hex(40, '0');
    for (int i = 0; i < 20; ++i) {
        hex[2 * i] = kHex[raw[i] >> 4];
        hex[2 * i + 1] = kHex[raw[i] & 15];
    }
    if (digest) {
        unsigned char* copy = new (std::nothrow) unsigned char[20];
        if (copy) {
            std::memcpy(copy, raw, 20);
            *digest = copy;
            if (digestLength) *digestLength = 20;
        }
    }
    if (text) *text = hex;
    return hex;
}

std::string Sha1HexOfString(std::string text) { return Sha1Hex(text.data(), text.size()); }

std::string MakeFileID(std::string domain, std::string relativePath) {
    return Sha1HexOfString(domain + "-" + relativePath);
}

bool STD_FILE_CalcFileSha1(std::wstring path, unsigned char** digest, int* digestLength) {
    size_t length = 0;
    unsigned char* bytes = ReadFileDataW(path, &length);
    if (!bytes || length == 0) {
        std::free(bytes);
        return false;
    }
    Sha1Context context;
    Sha1Update(&context, bytes, length);
    std::free(bytes);
    unsigned char* out = new (std::nothrow) unsigned char[20];
    if (!out) return false;
    Sha1Final(out, &context);
    if (digest) *digest = out; else delete[] out;
    if (digestLength) *digestLength = 20;
    return true;
}

void Md5Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = LoadLE32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        int round = i / 16;
        if (round == 0) { f = (b & c) | (~b & d); g = i; }
        else if (round == 1) { f = (b & d) | (c & ~d); g = (5 * i + 1) % 16; }
        else if (round == 2) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
        else { f = c ^ (b | ~d); g = (7 * i) % 16; }
        uint32_t next = b + Rotl(a + f + kMd5Sines[i] + m[g], kMd5Shifts[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Md5Update(Md5Context* context, const void* data, size_t length) {
    if (!context || !data || length == 0) return;
    size_t used = context->waiting & 63;
    AddBits(context->count, length);
    Feed(context->buffer, used, static_cast<const unsigned char*>(data), length,
         [context](const unsigned char* block) { Md5Transform(context->state, block); });
    context->waiting = static_cast<uint32_t>((used + length) & 63);
}

void Md5Final(Md5Context* context) {
    uint64_t bits = BitCount(context->count);
    size_t used = context->waiting & 63;
    context->buffer[used++] = 0x80;
    if (used > 56) {
        std::memset(context->buffer + used, 0, 64 - used);
        Md5Transform(context->state, context->buffer);
        used = 0;
    }
    std::memset(context->buffer + used, 0, 56 - used);
    for (int i = 0; i < 8; ++i) context->buffer[56 + i] = static_cast<unsigned char>(bits >> (8 * i));
    Md5Transform(context->state, context->buffer);
    context->waiting = 0;
}

std::string Md5Hex(const void* data, size_t length) {
    Md5Context context;
    Md5Update(&context, data, length);
    Md5Final(&context);
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint32_t word : context.state)
        for (int i = 0; i < 4; ++i) {
            const unsigned b = (word >> (8 * i)) & 0xFFu;
            text += kDigits[b >> 4];
            text += kDigits[b & 15];
        }
    return text;
}
