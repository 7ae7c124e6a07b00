// SHA-1, MD5 and file ids against the published vectors, with messages fed in pieces that straddle
// the 55/56/64-byte padding boundaries, and cross-checked with OpenSSL over every short length.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "Common/Digest.h"
#include "support/TestSupport.h"
#include "Win32Compat.h"

namespace {

std::string Hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string Sha1Pieces(const std::string& msg, size_t piece) {
    Sha1Context ctx;
    for (size_t i = 0; i < msg.size(); i += piece) Sha1Update(&ctx, msg.data() + i, std::min(piece, msg.size() - i));
    unsigned char out[20];
    Sha1Final(out, &ctx);
    return Hex(out, 20);
}

std::string Md5Pieces(const std::string& msg, size_t piece) {
    Md5Context ctx;
    for (size_t i = 0; i < msg.size(); i += piece) Md5Update(&ctx, msg.data() + i, std::min(piece, msg.size() - i));
    Md5Final(&ctx);
    unsigned char out[16];
    for (int i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(ctx.state[i / 4] >> (8 * (i % 4)));
    return Hex(out, 16);
}

std::string OpenSslHex(const EVP_MD* md, const std::string& msg) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), out, &n, md, nullptr);
    return Hex(out, n);
}

std::string Repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

const size_t kPieces[] = {1, 55, 56, 63, 64, 65, 1u << 20};

}  // namespace

TEST(Digest, PublishedVectorsInAnyPieces) {
    struct Case {
        const char* name;
        std::string message;
        const char* sha1;  // null: not a published SHA-1 vector
        const char* md5;   // null: not a published MD5 vector
    };
    const Case cases[] = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "a", nullptr, "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "message digest", nullptr, "f96b697d7cb7938d525a2f31aaf161d0"},
        {"alphabet", "abcdefghijklmnopqrstuvwxyz", nullptr, "c3fcd3d76192e4007dfb496cca67e13b"},
        {"56 bytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1", nullptr},
        {"62 bytes", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", nullptr,
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"80 bytes", Repeat("1234567890", 8), nullptr, "57edf4a22be3c955ac49da2e2107b67a"},
        {"a million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f", nullptr},
        {"640 bytes", Repeat("01234567", 80), "dea356a2cddd90c7a7ecedc5ebb563934f460452", nullptr},
    };
    for (const Case& c : cases) {
        for (size_t piece : kPieces) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            if (c.sha1) {
                EXPECT_EQ(Sha1Pieces(c.message, piece), c.sha1);
            }
            if (c.md5) {
                EXPECT_EQ(Md5Pieces(c.message, piece), c.md5);
            }
        }
        if (c.sha1) {
            EXPECT_EQ(Sha1Hex(c.message.data(), c.message.size()), c.sha1) << c.name;
        }
    }
}

TEST(Digest, EveryLengthAroundTheBlockBoundariesMatchesOpenSsl) {
    std::string msg;
    for (size_t n = 0; n <= 200; ++n) {
        SCOPED_TRACE("length " + std::to_string(n));
        EXPECT_EQ(Sha1HexOfString(msg), OpenSslHex(EVP_sha1(), msg));
        EXPECT_EQ(Sha1Pieces(msg, 7), OpenSslHex(EVP_sha1(), msg));
        EXPECT_EQ(Md5Pieces(msg, 1u << 20), OpenSslHex(EVP_md5(), msg));
        EXPECT_EQ(Md5Pieces(msg, 7), OpenSslHex(EVP_md5(), msg));
        msg += static_cast<char>(n * 37 + 11);
    }
}

TEST(Digest, FileIdsAreTheSha1OfDomainHyphenPath) {
    struct Case {
        const char* domain;
        const char* path;
        const char* id;
    };
    const Case cases[] = {
        {"HomeDomain", "Library/SMS/sms.db", "3d0d7e5fb2ce288813306e4d4636395e047a3d28"},
        {"HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", "31bb7ba8914766d4ba40d6dfb6113c8b614be442"},
        {"HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb", "cd6702cea29fe89cf280a76794405adb17f9a0ee"},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeFileID(c.domain, c.path), c.id) << c.path;
    // Byte for byte: no case folding, no separator normalisation.
    EXPECT_NE(MakeFileID("homedomain", "Library/SMS/sms.db"), MakeFileID("HomeDomain", "Library/SMS/sms.db"));
    EXPECT_NE(MakeFileID("HomeDomain", "Library\\SMS\\sms.db"), MakeFileID("HomeDomain", "Library/SMS/sms.db"));
    EXPECT_EQ(MakeFileID("HomeDomain", "Library/SMS/sms.db"), Sha1HexOfString("HomeDomain-Library/SMS/sms.db"));
}

TEST(Digest, Sha1HexHandsOutTheRawDigestAndKeepsLeadingZeros) {
    unsigned char* raw = nullptr;
    int rawLength = 0;
    std::string text;
    std::string hex = Sha1Hex("127", 3, &text, &raw, &rawLength);
    EXPECT_EQ(hex, "008451a05e1e7aa32c75119df950d405265e0904");
    EXPECT_EQ(text, hex);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(rawLength, 20);
    EXPECT_EQ(Hex(raw, 20), hex);
    delete[] raw;
}

TEST(Digest, FileSha1FailsForMissingAndEmptyFiles) {
    testsupport::TempDir dir;
    testsupport::WriteText(dir.File("empty"), "");
    testsupport::WriteText(dir.File("abc"), "abc");
    unsigned char sentinel = 0;
    unsigned char* digest = &sentinel;
    int length = -7;
    for (const char* name : {"empty", "missing"}) {
        EXPECT_FALSE(STD_FILE_CalcFileSha1(Utf8ToWideText(dir.File(name)), &digest, &length)) << name;
        EXPECT_EQ(digest, &sentinel) << name;
        EXPECT_EQ(length, -7) << name;
    }
    // A Windows-form path works as well as the native one.
    std::string windowsForm = dir.File("abc");
    for (char& c : windowsForm) if (c == '/') c = '\\';
    ASSERT_TRUE(STD_FILE_CalcFileSha1(Utf8ToWideText(windowsForm), &digest, &length));
    EXPECT_EQ(length, 20);
    EXPECT_EQ(Hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    delete[] digest;
}
