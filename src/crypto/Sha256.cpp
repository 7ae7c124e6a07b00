// SHA-256 with a caller-held context, for callers that hash in pieces; one-shot digests of the
// per-file work go through libcrypto (LibSha256).
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/Crypto.h"

namespace {

const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void AddBits(Sha256Context* c, size_t bytes) {
    uint64_t total = (uint64_t(c->bitLengthHigh) << 32) | c->bitLengthLow;
    total += uint64_t(bytes) * 8;
    c->bitLengthLow = static_cast<uint32_t>(total);
    c->bitLengthHigh = static_cast<uint32_t>(total >> 32);
}

}  // namespace

void Sha256Init(Sha256Context* c) {
    static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memset(c, 0, sizeof(*c));
    memcpy(c->state, kInitial, sizeof(kInitial));
}

void Sha256Transform(Sha256Context* c, const unsigned char* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
               (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = c->state[0], b = c->state[1], cc = c->state[2], d = c->state[3];
    uint32_t e = c->state[4], f = c->state[5], g = c->state[6], h = c->state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & cc) ^ (b & cc));
        h = g, g = f, f = e, e = d + t1, d = cc, cc = b, b = a, a = t1 + t2;
    }
    c->state[0] += a, c->state[1] += b, c->state[2] += cc, c->state[3] += d;
    c->state[4] += e, c->state[5] += f, c->state[6] += g, c->state[7] += h;
    OPENSSL_cleanse(w, sizeof(w));
}

void Sha256Update(Sha256Context* c, const unsigned char* data, size_t length) {
    AddBits(c, length);
    while (length > 0) {
        size_t take = 64 - c->waiting;
        if (take > length) take = length;
        memcpy(c->block + c->waiting, data, take);
        c->waiting += static_cast<uint32_t>(take);
        data += take;
        length -= take;
        if (c->waiting == 64) {
            Sha256Transform(c, c->block);
            c->waiting = 0;
        }
    }
}

void Sha256Final(Sha256Context* c, unsigned char* digest) {
    uint32_t high = c->bitLengthHigh, low = c->bitLengthLow;
    c->block[c->waiting++] = 0x80;
    if (c->waiting > 56) {
        memset(c->block + c->waiting, 0, 64 - c->waiting);
        Sha256Transform(c, c->block);
        c->waiting = 0;
    }
    memset(c->block + c->waiting, 0, 56 - c->waiting);
    for (int i = 0; i < 4; ++i) {
        c->block[56 + i] = static_cast<unsigned char>(high >> (24 - 8 * i));
        c->block[60 + i] = static_cast<unsigned char>(low >> (24 - 8 * i));
    }
    Sha256Transform(c, c->block);
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<unsigned char>(c->state[i] >> (24 - 8 * k));
    OPENSSL_cleanse(c, sizeof(*c));
}

bool LibSha256(const unsigned char* data, size_t length, unsigned char* digest) {
    unsigned int size = 0;
    return EVP_Digest(data, length, digest, &size, EVP_sha256(), nullptr) == 1 && size == kSha256DigestSize;
}
