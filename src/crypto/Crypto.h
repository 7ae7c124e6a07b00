// The cryptographic primitives behind encrypted backups: AES-256 with RFC 3394 key unwrap, HMAC and
// PBKDF2 over SHA-1 and SHA-256, SHA-256 itself and X25519. The keybag's password test works on an
// AesKeyContext; the per-file work (file-key unwrap, CBC decryption) goes straight to libcrypto's EVP
// layer through the Lib* and AesCbcDecryptor forms below. Nothing here logs, throws or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kAes256Rounds = 14;
constexpr size_t kAesBlockSize = 16;
constexpr size_t kAes256KeySize = 32;
constexpr size_t kWrappedKeySize = 40;  // a 32-byte key wrapped with RFC 3394
constexpr size_t kSha1DigestSize = 20;
constexpr size_t kSha256DigestSize = 32;
constexpr size_t kPbkdf2SaltSize = 20;
constexpr size_t kPbkdf2OutputSize = 32;
constexpr size_t kCurve25519KeySize = 32;

// AES-256 key schedule: both directions, 4 words per round key, 15 round keys.
struct AesKeyContext {
    int encryptOnly;  // always 0 here
    int rounds;
    uint32_t encryptKeys[60];
    uint32_t decryptKeys[60];  // the equivalent inverse cipher's schedule
};

// Fill the encryption (or decryption) round keys of `keys` from a 32-byte key; answer the round count.
int Aes256SetupEncrypt(uint32_t* keys, const unsigned char* key);
int Aes256SetupDecrypt(uint32_t* keys, const unsigned char* key);
void Aes256DecryptBlock(const uint32_t* decryptKeys, int rounds, const unsigned char* in, unsigned char* out);
// RFC 3394 unwrap of a 40-byte value into 32 bytes, always written; 0 when the integrity check passed.
int AesKeyUnwrap(const AesKeyContext* context, const unsigned char* wrapped, unsigned char* out);

void HmacSha1(const unsigned char* key, size_t keyLength, const unsigned char* message, size_t messageLength,
              unsigned char* digest);
void HmacSha256(const unsigned char* key, size_t keyLength, const unsigned char* message, size_t messageLength,
                unsigned char* digest);
// 32 bytes from a 20-byte salt; -1 with `out` untouched for an iteration count below 1.
int Pbkdf2HmacSha1(const unsigned char* password, size_t passwordLength, const unsigned char* salt,
                   int iterations, unsigned char* out);
int Pbkdf2HmacSha256(const unsigned char* password, size_t passwordLength, const unsigned char* salt,
                     int iterations, unsigned char* out);

struct Sha256Context {
    uint32_t bitLengthLow;
    uint32_t bitLengthHigh;
    uint32_t state[8];
    uint32_t waiting;  // bytes in `block`
    unsigned char block[64];
};
void Sha256Init(Sha256Context* context);
void Sha256Transform(Sha256Context* context, const unsigned char* block);
void Sha256Update(Sha256Context* context, const unsigned char* data, size_t length);
void Sha256Final(Sha256Context* context, unsigned char* digest);

// X25519: the private key is clamped on a copy, the base point's top bit ignored. Answers 0 (a
// low-order base point gives the all-zero result); -1 only when libcrypto cannot allocate.
int Curve25519(unsigned char* out, const unsigned char* privateKey, const unsigned char* basePoint);

// ---- libcrypto forms for the per-file work -----------------------------------------------------
// RFC 3394 unwrap (default initial value) of `wrappedLength` bytes, a multiple of 8 from 24 to 264,
// under a 32-byte key: the unwrapped length (32 for a 40-byte input) on success, 0 on failure with
// `out` untouched.
int LibAesUnwrapKey(const unsigned char* kek, const unsigned char* wrapped, size_t wrappedLength, unsigned char* out);
// One-shot SHA-256; false (digest unset) only when libcrypto refuses.
bool LibSha256(const unsigned char* data, size_t length, unsigned char* digest);

// AES-256-CBC decryption of a stream, without padding removal. The chaining value carries over
// from one Decrypt to the next, so a file decrypted in chunks gives the bytes of a decryption in one
// go. Chunks are whole blocks; a partial tail block is not decrypted.
class AesCbcDecryptor {
public:
    AesCbcDecryptor();
    ~AesCbcDecryptor();
    AesCbcDecryptor(const AesCbcDecryptor&) = delete;
    AesCbcDecryptor& operator=(const AesCbcDecryptor&) = delete;
    // 32-byte key, 16-byte initial chaining value; false when libcrypto refuses.
    bool Init(const unsigned char* key, const unsigned char* iv);
    // Decrypts the first (length rounded down to 16) bytes of `in` into `out`; answers how many
    // bytes were written, -1 on failure or before Init.
    long long Decrypt(const unsigned char* in, size_t length, unsigned char* out);

private:
    void* context_;  // EVP_CIPHER_CTX
    bool ready_;
};
