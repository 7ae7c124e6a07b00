// The primitives that libcrypto's EVP layer serves with the same results as the published
// algorithms: HMAC, PBKDF2, X25519, the RFC 3394 unwrap of file keys and CBC decryption.
#include <climits>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/Crypto.h"

namespace {

const unsigned char kEmpty[1] = {0};

void Hmac(const EVP_MD* md, size_t digestSize, const unsigned char* key, size_t keyLength,
          const unsigned char* message, size_t messageLength, unsigned char* digest) {
    unsigned char hashedKey[EVP_MAX_MD_SIZE];
    if (keyLength > INT_MAX) {  // HMAC would hash it anyway; do so first so the length fits an int
        unsigned int size = 0;
        if (EVP_Digest(key, keyLength, hashedKey, &size, md, nullptr) != 1) {
            memset(digest, 0, digestSize);
            return;
        }
        key = hashedKey;
        keyLength = size;
    }
    unsigned int size = 0;
    if (!HMAC(md, key ? key : kEmpty, static_cast<int>(keyLength), message ? message : kEmpty, messageLength,
              digest, &size))
        memset(digest, 0, digestSize);
    OPENSSL_cleanse(hashedKey, sizeof(hashedKey));
}

int Pbkdf2(const EVP_MD* md, const unsigned char* password, size_t passwordLength, const unsigned char* salt,
           int iterations, unsigned char* out) {
    if (iterations < 1 || passwordLength > INT_MAX) return -1;
    unsigned char derived[kPbkdf2OutputSize];
    const char* pass = password ? reinterpret_cast<const char*>(password) : "";
    int ok = PKCS5_PBKDF2_HMAC(pass, static_cast<int>(passwordLength), salt, static_cast<int>(kPbkdf2SaltSize),
                               iterations, md, static_cast<int>(kPbkdf2OutputSize), derived);
    if (ok == 1) memcpy(out, derived, sizeof(derived));
    OPENSSL_cleanse(derived, sizeof(derived));
    return ok == 1 ? 0 : -1;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

void HmacSha1(const unsigned char* key, size_t keyLength, const unsigned char* message, size_t messageLength,
              unsigned char* digest) {
    Hmac(EVP_sha1(), kSha1DigestSize, key, keyLength, message, messageLength, digest);
}

void HmacSha256(const unsigned char* key, size_t keyLength, const unsigned char* message, size_t messageLength,
                unsigned char* digest) {
    Hmac(EVP_sha256(), kSha256DigestSize, key, keyLength, message, messageLength, digest);
}

int Pbkdf2HmacSha1(const unsigned char* password, size_t passwordLength, const unsigned char* salt,
                   int iterations, unsigned char* out) {
    return Pbkdf2(EVP_sha1(), password, passwordLength, salt, iterations, out);
}

int Pbkdf2HmacSha256(const unsigned char* password, size_t passwordLength, const unsigned char* salt,
                     int iterations, unsigned char* out) {
    return Pbkdf2(EVP_sha256(), password, passwordLength, salt, iterations, out);
}

int Curve25519(unsigned char* out, const unsigned char* privateKey, const unsigned char* basePoint) {
    std::unique_ptr<EVP_PKEY, PkeyFree> own(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey, kCurve25519KeySize));
    std::unique_ptr<EVP_PKEY, PkeyFree> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, basePoint, kCurve25519KeySize));
    if (!own || !peer) return -1;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return -1;
    unsigned char shared[kCurve25519KeySize];
    size_t length = sizeof(shared);
    // libcrypto refuses to hand out the all-zero result of a low-order point; X25519 itself is that.
    if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 || EVP_PKEY_derive(ctx.get(), shared, &length) != 1 ||
        length != sizeof(shared))
        memset(shared, 0, sizeof(shared));
    memcpy(out, shared, sizeof(shared));
    OPENSSL_cleanse(shared, sizeof(shared));
    return 0;
}

int LibAesUnwrapKey(const unsigned char* kek, const unsigned char* wrapped, size_t wrappedLength, unsigned char* out) {
    constexpr size_t kMaxWrapped = 264;
    if (wrappedLength < 24 || wrappedLength > kMaxWrapped || wrappedLength % 8 != 0) return 0;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return 0;
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_wrap(), nullptr, kek, nullptr) != 1) return 0;
    unsigned char plain[kMaxWrapped];
    int length = 0;
    int result = 0;
    if (EVP_DecryptUpdate(ctx.get(), plain, &length, wrapped, static_cast<int>(wrappedLength)) == 1 &&
        length == static_cast<int>(wrappedLength - 8)) {
        memcpy(out, plain, static_cast<size_t>(length));
        result = length;
    }
    OPENSSL_cleanse(plain, sizeof(plain));
    return result;
}

AesCbcDecryptor::AesCbcDecryptor() : context_(EVP_CIPHER_CTX_new()), ready_(false) {}

AesCbcDecryptor::~AesCbcDecryptor() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(context_)); }

bool AesCbcDecryptor::Init(const unsigned char* key, const unsigned char* iv) {
    ready_ = false;
    EVP_CIPHER_CTX* ctx = static_cast<EVP_CIPHER_CTX*>(context_);
    if (!ctx || EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ready_ = true;
    return true;
}

long long AesCbcDecryptor::Decrypt(const unsigned char* in, size_t length, unsigned char* out) {
    if (!ready_) return -1;
    EVP_CIPHER_CTX* ctx = static_cast<EVP_CIPHER_CTX*>(context_);
    constexpr size_t kPiece = size_t(1) << 30;
    size_t whole = length - length % kAesBlockSize;
    size_t done = 0;
    while (done < whole) {
        size_t piece = whole - done < kPiece ? whole - done : kPiece;
        int written = 0;
        if (EVP_DecryptUpdate(ctx, out + done, &written, in + done, static_cast<int>(piece)) != 1 ||
            written != static_cast<int>(piece))
            return -1;
        done += piece;
    }
    return static_cast<long long>(done);
}
