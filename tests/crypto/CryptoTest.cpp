// Known-answer tables for the primitives: FIPS 197, RFC 3394, RFC 2202 and 4231, PBKDF2 over a 20-byte
// salt (figures from `openssl kdf`), FIPS 180-4 and RFC 7748.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "crypto/Crypto.h"
#include "crypto/HexBytes.h"

using cryptotest::Hex;
using cryptotest::U;
using cryptotest::Unhex;

namespace {

std::string EvpEncrypt(const EVP_CIPHER* cipher, const std::string& key, const std::string& iv,
                       const std::string& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(plain.size() + 16, '\0');
    int n = 0, tail = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, U(key), iv.empty() ? nullptr : U(iv));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n, U(plain), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[n]), &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

AesKeyContext ContextFor(const std::string& key) {
    AesKeyContext context{};
    context.rounds = Aes256SetupEncrypt(context.encryptKeys, U(key));
    EXPECT_EQ(Aes256SetupDecrypt(context.decryptKeys, U(key)), context.rounds);
    return context;
}

const char kRfc3394Kek[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char kRfc3394Key[] = "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f";
const char kRfc3394Wrapped[] = "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21";

}  // namespace

TEST(Aes256, KeyScheduleAndBlockDecryptFips197) {
    uint32_t keys[60];
    EXPECT_EQ(Aes256SetupEncrypt(keys, U(Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"))),
              14);
    EXPECT_EQ(keys[8], 0x9ba35411u);  // FIPS 197 appendix A.3
    EXPECT_EQ(keys[11], 0x2067fcdeu);
    EXPECT_EQ(keys[59], 0x706c631eu);

    // Appendix C.3, and the decryption schedule's outer round keys are the encryption's, reversed.
    std::string key = Unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    AesKeyContext context = ContextFor(key);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(context.decryptKeys[c], context.encryptKeys[56 + c]);
        EXPECT_EQ(context.decryptKeys[56 + c], context.encryptKeys[c]);
    }
    unsigned char out[16];
    Aes256DecryptBlock(context.decryptKeys, context.rounds, U(Unhex("8ea2b7ca516745bfeafc49904b496089")), out);
    EXPECT_EQ(Hex(out, 16), "00112233445566778899aabbccddeeff");
}

TEST(Aes256, DecryptBlockUndoesLibcryptoOverManyKeys) {
    for (int seed = 1; seed <= 32; ++seed) {
        std::string key(32, '\0'), block(16, '\0');
        for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(seed * 37 + i * 101);
        for (int i = 0; i < 16; ++i) block[i] = static_cast<char>(seed * 11 + i * 59);
        std::string cipher = EvpEncrypt(EVP_aes_256_ecb(), key, "", block);
        AesKeyContext context = ContextFor(key);
        unsigned char out[16];
        Aes256DecryptBlock(context.decryptKeys, context.rounds, U(cipher), out);
        ASSERT_EQ(Hex(out, 16), Hex(block)) << "seed " << seed;
    }
}

TEST(AesKeyUnwrap, Rfc3394Section46AndWrongKek) {
    AesKeyContext context = ContextFor(Unhex(kRfc3394Kek));
    unsigned char out[32];
    EXPECT_EQ(AesKeyUnwrap(&context, U(Unhex(kRfc3394Wrapped)), out), 0);
    EXPECT_EQ(Hex(out, 32), kRfc3394Key);

    // Under another key the check fails, and the 32 bytes are still written.
    AesKeyContext other = ContextFor(std::string(32, '\x42'));
    memset(out, 0xEE, sizeof(out));
    EXPECT_NE(AesKeyUnwrap(&other, U(Unhex(kRfc3394Wrapped)), out), 0);
    EXPECT_NE(Hex(out, 32), std::string(64, 'e'));
    EXPECT_NE(Hex(out, 32), kRfc3394Key);
}

TEST(LibAesUnwrapKey, Rfc3394Section46WrongKekAndLengths) {
    std::string kek = Unhex(kRfc3394Kek), wrapped = Unhex(kRfc3394Wrapped);
    unsigned char out[64];
    EXPECT_EQ(LibAesUnwrapKey(U(kek), U(wrapped), wrapped.size(), out), 32);
    EXPECT_EQ(Hex(out, 32), kRfc3394Key);

    memset(out, 0xEE, sizeof(out));
    std::string wrongKek(32, '\x01');
    EXPECT_EQ(LibAesUnwrapKey(U(wrongKek), U(wrapped), wrapped.size(), out), 0);
    std::string tampered = wrapped;
    tampered[39] ^= 1;
    EXPECT_EQ(LibAesUnwrapKey(U(kek), U(tampered), tampered.size(), out), 0);
    for (size_t length : {size_t(0), size_t(16), size_t(39), size_t(41), size_t(272)}) {
        std::string any(length, '\x5a');
        EXPECT_EQ(LibAesUnwrapKey(U(kek), U(any), any.size(), out), 0) << length;
    }
    EXPECT_EQ(Hex(out, 64), std::string(128, 'e'));  // failures leave the output alone
}

TEST(Hmac, Rfc2202AndRfc4231) {
    struct Case {
        bool sha256;
        std::string key, message;
        const char* digest;
    };
    const std::string longSha1Key(80, '\xaa'), longSha256Key(131, '\xaa');
    const Case cases[] = {
        {false, std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {false, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {false, longSha1Key, "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {false, longSha1Key, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        {true, std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {true, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {true, longSha256Key, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {true, longSha256Key,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        unsigned char digest[32];
        if (c.sha256)
            HmacSha256(U(c.key), c.key.size(), U(c.message), c.message.size(), digest);
        else
            HmacSha1(U(c.key), c.key.size(), U(c.message), c.message.size(), digest);
        EXPECT_EQ(Hex(digest, c.sha256 ? 32 : 20), c.digest) << c.message;
    }
}

// The second PBKDF2 stage of the keybag feeds a 32-byte key: it is used as it is, zero-padded to a
// block, so HMAC equals the RFC 2104 construction written out over our own SHA-256.
TEST(Hmac, ThirtyTwoByteKeyIsPaddedNotHashed) {
    std::string key(32, '\0'), message = "a message of some length";
    for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(0xC0 + i);
    auto sha256 = [](const std::string& data) {
        Sha256Context c;
        Sha256Init(&c);
        Sha256Update(&c, U(data), data.size());
        unsigned char d[32];
        Sha256Final(&c, d);
        return std::string(reinterpret_cast<char*>(d), 32);
    };
    std::string inner(64, '\x36'), outer(64, '\x5c');
    for (int i = 0; i < 32; ++i) inner[i] ^= key[i], outer[i] ^= key[i];
    std::string expected = sha256(outer + sha256(inner + message));
    unsigned char digest[32];
    HmacSha256(U(key), key.size(), U(message), message.size(), digest);
    EXPECT_EQ(Hex(digest, 32), Hex(expected));
}

TEST(Pbkdf2, TwentyByteSaltCountsOneTwoAnd4096) {
    struct Case {
        bool sha256;
        int iterations;
        const char* key;
    };
    const Case cases[] = {
        {false, 1, "35741596272177479214c202761eb492bab78d7600974d81e2040bff45361a38"},
        {false, 2, "8352b384ad594d8036722783c1c26ac135465a56da1abf376884ffc439499892"},
        {false, 4096, "281ee3ba4eb860b85cb0ad9205176a195bb15489a603ea071856c0faef3ada30"},
        {true, 1, "0253413552159dcaf2d1b4a4d4f16a358d614d0d3f954cd55b6f1b3a2094e6b9"},
        {true, 2, "e8f91e994a5ad41317cd2bfe18f3b5bdbf68d834bc177030e92b9e958ae7c3a6"},
        {true, 4096, "5c49740d1488d5c749c2b359508e1cc3a2f9cc9b7cae2e57800c9c54edf1f1da"},
    };
    const std::string password = "password", salt = "saltSALTsaltSALTsalt";
    for (const Case& c : cases) {
        unsigned char out[32];
        int rc = c.sha256 ? Pbkdf2HmacSha256(U(password), password.size(), U(salt), c.iterations, out)
                          : Pbkdf2HmacSha1(U(password), password.size(), U(salt), c.iterations, out);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(Hex(out, 32), c.key) << (c.sha256 ? "sha256 " : "sha1 ") << c.iterations;
    }

    // Two iterations written out from the definition: U1 ^ U2 per block, the second SHA-1 block cut to 12.
    std::string expected;
    for (unsigned char block = 1; block <= 2; ++block) {
        std::string first = salt + std::string("\0\0\0", 3) + static_cast<char>(block);
        unsigned char u1[20], u2[20];
        HmacSha1(U(password), password.size(), U(first), first.size(), u1);
        HmacSha1(U(password), password.size(), u1, 20, u2);
        for (int i = 0; i < 20; ++i) expected.push_back(static_cast<char>(u1[i] ^ u2[i]));
    }
    EXPECT_EQ(Hex(expected.substr(0, 32)), cases[1].key);
}

TEST(Pbkdf2, CountBelowOneFailsAndLeavesOutputAlone) {
    const std::string password = "pw", salt(20, 's');
    for (int iterations : {0, -1, static_cast<int>(0x80000000u)}) {
        unsigned char out[32];
        memset(out, 0x77, sizeof(out));
        EXPECT_EQ(Pbkdf2HmacSha1(U(password), password.size(), U(salt), iterations, out), -1);
        EXPECT_EQ(Pbkdf2HmacSha256(U(password), password.size(), U(salt), iterations, out), -1);
        EXPECT_EQ(Hex(out, 32), std::string(64, '7'));
    }
    unsigned char out[32];  // an empty password is a password
    EXPECT_EQ(Pbkdf2HmacSha256(nullptr, 0, U(salt), 1, out), 0);
}

TEST(Sha256, Fips180VectorsAndPieceBoundaries) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        Sha256Context context;
        Sha256Init(&context);
        Sha256Update(&context, U(c.message), c.message.size());
        unsigned char digest[32];
        Sha256Final(&context, digest);
        EXPECT_EQ(Hex(digest, 32), c.digest);
        ASSERT_TRUE(LibSha256(U(c.message), c.message.size(), digest));
        EXPECT_EQ(Hex(digest, 32), c.digest);
    }

    // Messages around the padding boundaries, fed in pieces, agree with libcrypto.
    std::string message(300, '\0');
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7 + 3);
    for (size_t length : {55, 56, 63, 64, 65, 119, 120, 300}) {
        for (size_t piece : {1, 55, 63, 64, 65}) {
            Sha256Context context;
            Sha256Init(&context);
            for (size_t at = 0; at < length; at += piece)
                Sha256Update(&context, U(message) + at, std::min(piece, length - at));
            unsigned char mine[32], theirs[32];
            Sha256Final(&context, mine);
            ASSERT_TRUE(LibSha256(U(message), length, theirs));
            ASSERT_EQ(Hex(mine, 32), Hex(theirs, 32)) << length << " in pieces of " << piece;
        }
    }
}

TEST(Curve25519, Rfc7748Section52Vectors) {
    struct Case {
        const char *scalar, *u, *out;
    };
    const Case cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        // The u-coordinate's top bit is set: it is ignored.
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const Case& c : cases) {
        unsigned char out[32];
        EXPECT_EQ(Curve25519(out, U(Unhex(c.scalar)), U(Unhex(c.u))), 0);
        EXPECT_EQ(Hex(out, 32), c.out);
    }

    // The iterated form: k, u = X25519(k, u), k.
    std::string k = Unhex("0900000000000000000000000000000000000000000000000000000000000000"), u = k;
    for (int i = 1; i <= 1000; ++i) {
        unsigned char out[32];
        ASSERT_EQ(Curve25519(out, U(k), U(u)), 0);
        u = k;
        k.assign(reinterpret_cast<char*>(out), 32);
        if (i == 1) {
            EXPECT_EQ(Hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(Hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(Curve25519, Rfc7748Section61ClampedBitsAndLowOrderPoint) {
    const std::string alice = Unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const std::string bob = Unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const std::string nine = Unhex("0900000000000000000000000000000000000000000000000000000000000000");
    const char kShared[] = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    unsigned char alicePublic[32], bobPublic[32], out[32];
    ASSERT_EQ(Curve25519(alicePublic, U(alice), U(nine)), 0);
    ASSERT_EQ(Curve25519(bobPublic, U(bob), U(nine)), 0);
    EXPECT_EQ(Hex(alicePublic, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(Hex(bobPublic, 32), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    EXPECT_EQ(Curve25519(out, U(alice), bobPublic), 0);
    EXPECT_EQ(Hex(out, 32), kShared);

    // Private keys that differ only in the clamped bits agree.
    std::string flipped = bob;
    flipped[0] = static_cast<char>(flipped[0] ^ 0x07);
    flipped[31] = static_cast<char>(flipped[31] ^ 0xC0);
    EXPECT_EQ(Curve25519(out, U(flipped), alicePublic), 0);
    EXPECT_EQ(Hex(out, 32), kShared);

    // A low-order point gives the all-zero u-coordinate, as X25519 defines it.
    memset(out, 0x55, sizeof(out));
    EXPECT_EQ(Curve25519(out, U(alice), U(std::string(32, '\0'))), 0);
    EXPECT_EQ(Hex(out, 32), std::string(64, '0'));
}

TEST(AesCbcDecryptor, ChunkedStreamEqualsOneGo) {
    const std::string key(32, '\x21'), iv(16, '\0');
    std::string plain(16 * 70, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 13);
    const std::string cipher = EvpEncrypt(EVP_aes_256_cbc(), key, iv, plain);

    AesCbcDecryptor decryptor;
    unsigned char scratch[16];
    EXPECT_EQ(decryptor.Decrypt(U(cipher), 16, scratch), -1);  // not initialised
    ASSERT_TRUE(decryptor.Init(U(key), U(iv)));
    std::vector<unsigned char> out(cipher.size());
    size_t at = 0;
    for (size_t chunk : {16, 48, 160, 16 * 56}) {
        ASSERT_EQ(decryptor.Decrypt(U(cipher) + at, chunk, out.data() + at), static_cast<long long>(chunk));
        at += chunk;
    }
    EXPECT_EQ(Hex(out.data(), out.size()), Hex(plain));
    EXPECT_EQ(decryptor.Decrypt(U(cipher), 15, scratch), 0);  // a partial block is not decrypted
}
