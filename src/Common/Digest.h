// SHA-1 and MD5 digests, and the backup's file ids: a backed-up file is named by the SHA-1 of its
// domain, "-" and its relative path, as 40 lower-case hexadecimal characters. Pure functions apart from
// the file read; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A fresh context holds the initial hash value and zero counts; there is no separate initialiser.
struct Sha1Context {
    uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    uint32_t count[2] = {0, 0};  // message length in bits: low word, high word
    unsigned char buffer[64] = {};
};

struct Md5Context {
    uint32_t state[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    uint32_t count[2] = {0, 0};  // message length in bits: low word, high word
    uint32_t waiting = 0;        // bytes held in buffer
    unsigned char buffer[64] = {};
};

constexpr int kSha1DigestLength = 20;
constexpr int kMd5DigestLength = 16;

void Sha1Transform(uint32_t state[5], const unsigned char block[64]);
void Sha1Update(Sha1Context* context, const void* data, size_t length);
void Sha1Final(unsigned char digest[20], Sha1Context* context);

// The 40-character text of the digest of the bytes. When digest is given it receives a new
// unsigned char[20] (freed by the caller with delete[]), and digestLength, when given as well, 20;
// text, when given, receives the returned text too.
std::string Sha1Hex(const void* data, size_t length, std::string* text = nullptr,
                    unsigned char** digest = nullptr, int* digestLength = nullptr);
std::string Sha1HexOfString(std::string text);
// The file id of domain + "-" + relative path, hashed byte for byte.
std::string MakeFileID(std::string domain, std::string relativePath);

// The SHA-1 of a whole file: false for an unreadable or empty file (out arguments untouched);
// otherwise a new unsigned char[20] (delete[]) and the length 20.
bool STD_FILE_CalcFileSha1(std::wstring path, unsigned char** digest, int* digestLength);

void Md5Transform(uint32_t state[4], const unsigned char block[64]);
void Md5Update(Md5Context* context, const void* data, size_t length);
// After this the digest is the state words, each least significant byte first.
void Md5Final(Md5Context* context);
// The 32 lower-case hexadecimal characters of the MD5 of the bytes.
std::string Md5Hex(const void* data, size_t length);
