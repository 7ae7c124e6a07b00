// The keybag: parse rules over hand-made and generated blobs, the unlock of both generations and of
// real class keys, and the failures that must refuse rather than accept.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "backupgen/Keybag.h"
#include "crypto/Crypto.h"
#include "crypto/HexBytes.h"
#include "crypto/Keybag.h"

using backupgen::KeybagRecord;
using backupgen::KeybagU32;
using cryptotest::Hex;
using cryptotest::U;
using cryptotest::Unhex;

namespace {

std::unique_ptr<BackupKeybag> Parse(const std::string& blob) { return std::unique_ptr<BackupKeybag>(ParseKeybag(blob)); }

std::string ClassRecords(uint32_t protectionClass, const std::string& wrapped, uint32_t wrap = 2) {
    return KeybagRecord("UUID", std::string(16, static_cast<char>(protectionClass))) +
           KeybagRecord("CLAS", KeybagU32(protectionClass)) + KeybagRecord("WRAP", KeybagU32(wrap)) +
           KeybagRecord("KTYP", KeybagU32(0)) + KeybagRecord("WPKY", wrapped);
}

bool AllZero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// A file the repository carries for the tests (tests/data/).
std::string DataFile(const std::string& name) { return std::string(RAVELBOX_SOURCE_DIR) + "/tests/data/" + name; }

// The vectors file: "## Vector" sections of "- name: `value`" lines.
std::vector<std::map<std::string, std::string>> ReadVectors() {
    std::ifstream in(DataFile("keybag-vectors.md"));
    std::vector<std::map<std::string, std::string>> vectors;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("## Vector", 0) == 0) vectors.emplace_back();
        if (vectors.empty() || line.rfind("- ", 0) != 0) continue;
        size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 2);
        if (!value.empty() && value.front() == '`') value = value.substr(1, value.size() - 2);
        vectors.back()[line.substr(2, colon - 2)] = value;
    }
    return vectors;
}

}  // namespace

TEST(Keybag, RealClassKeysOfBothGenerationsUnlock) {
    auto vectors = ReadVectors();
    ASSERT_EQ(vectors.size(), 2u) << "keybag-vectors.md not found or changed";
    for (auto& v : vectors) {
        bool secondStage = v.count("DPIC") > 0;
        std::string blob = KeybagRecord("VERS", KeybagU32(secondStage ? 4 : 3)) + KeybagRecord("UUID", std::string(16, 'k')) +
                           KeybagRecord("SALT", Unhex(v["SALT"])) +
                           KeybagRecord("ITER", KeybagU32(static_cast<uint32_t>(std::stoul(v["ITER"]))));
        if (secondStage)
            blob += KeybagRecord("DPIC", KeybagU32(static_cast<uint32_t>(std::stoul(v["DPIC"])))) +
                    KeybagRecord("DPSL", Unhex(v["DPSL"]));
        blob += ClassRecords(1, Unhex(v["WPKY"]));

        auto keybag = Parse(blob);
        ASSERT_EQ(keybag->classKeyCount, 1u);
        EXPECT_EQ(UnlockKeybag(keybag.get(), v["password"], v["password"].size(), secondStage), 1);
        EXPECT_EQ(Hex(keybag->classKeys[0].classKey, 32), v["class key after unwrap"]);
        EXPECT_EQ(keybag->classKeys[0].wrapFlags & kKeybagWrapPasscode, 0u);

        for (const std::string& wrong : {std::string("hashcaT"), std::string(), v["password"] + " "}) {
            auto again = Parse(blob);
            EXPECT_EQ(UnlockKeybag(again.get(), wrong, wrong.size(), secondStage), 0) << "'" << wrong << "'";
            EXPECT_TRUE(AllZero(again->classKeys[0].classKey, 32));
        }
        // The right password with the other generation's derivation is wrong too.
        auto other = Parse(blob);
        EXPECT_EQ(UnlockKeybag(other.get(), v["password"], v["password"].size(), !secondStage), 0);
    }
}

TEST(Keybag, GeneratedKeybagsUnlockAndRefuse) {
    for (bool secondStage : {true, false}) {
        backupgen::KeybagOptions options;
        options.secondStage = secondStage;
        options.password = "correct horse";
        backupgen::GeneratedKeybag generated = backupgen::MakeKeybag(options);

        auto keybag = Parse(generated.blob);
        EXPECT_EQ(keybag->version, secondStage ? 4u : 3u);
        EXPECT_EQ(keybag->iterations, options.iterations);
        EXPECT_EQ(keybag->secondStageIterations, secondStage ? options.secondStageIterations : 0u);
        ASSERT_EQ(keybag->classKeyCount, generated.classKeys.size());
        EXPECT_EQ(UnlockKeybag(keybag.get(), options.password, options.password.size(), secondStage), 1);
        for (uint32_t i = 0; i < keybag->classKeyCount; ++i) {
            const KeybagClassKey& key = keybag->classKeys[i];
            const backupgen::GeneratedClassKey& expected = generated.classKeys[i];
            EXPECT_EQ(key.protectionClass, expected.protectionClass);
            EXPECT_EQ(key.wrappedKeyLength, 40u);
            EXPECT_EQ(key.keyType, expected.curve25519 ? 1u : 0u);
            EXPECT_EQ(Hex(key.classKey, 32), Hex(expected.classKey));
            if (expected.curve25519) {
                EXPECT_EQ(Hex(key.publicKey, 32), Hex(expected.publicKey));
            }
        }

        // A wrong password: refused, and no class key is left behind.
        auto refused = Parse(generated.blob);
        std::string wrong = "correct horsf";
        EXPECT_EQ(UnlockKeybag(refused.get(), wrong, wrong.size(), secondStage), 0);
        for (uint32_t i = 0; i < refused->classKeyCount; ++i) {
            EXPECT_TRUE(AllZero(refused->classKeys[i].classKey, 32));
            EXPECT_NE(refused->classKeys[i].wrapFlags & kKeybagWrapPasscode, 0u);
        }
    }
}

TEST(Keybag, ParseRules) {
    const std::string uuid = KeybagRecord("UUID", std::string(16, 'U'));
    const std::string salt = std::string(20, 'S');
    std::string classes21 = uuid;
    for (int i = 1; i <= 21; ++i) classes21 += ClassRecords(static_cast<uint32_t>(i), std::string(40, 'w'));

    struct Case {
        const char* name;
        std::string blob;
        void (*check)(const BackupKeybag&);
    };
    const Case cases[] = {
        {"empty", "", [](const BackupKeybag& k) { EXPECT_EQ(k.classKeyCount, 0u); }},
        {"header only", std::string("VERS\0\0\0\4", 8), [](const BackupKeybag& k) { EXPECT_EQ(k.version, 0u); }},
        {"21st class UUID ends the parse", classes21 + KeybagRecord("DPIC", KeybagU32(9)),
         [](const BackupKeybag& k) {
             EXPECT_EQ(k.classKeyCount, 20u);
             EXPECT_EQ(k.classKeys[19].protectionClass, 20u);
             EXPECT_EQ(k.secondStageIterations, 0u);
         }},
        {"long WPKY and PBKY are cut to 40",
         uuid + ClassRecords(1, std::string(40, 'a') + "tail-past-forty") + KeybagRecord("PBKY", std::string(41, 'p') + "q"),
         [](const BackupKeybag& k) {
             EXPECT_EQ(k.classKeys[0].wrappedKeyLength, 40u);
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.classKeys[0].wrappedKey), 40), std::string(40, 'a'));
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.classKeys[0].publicKey), 40), std::string(40, 'p'));
         }},
        {"short values are zero-filled",
         uuid + KeybagRecord("SALT", "abc") + KeybagRecord("UUID", "x") + KeybagRecord("CLAS", "\x01") +
             KeybagRecord("WPKY", "0123456789"),
         [](const BackupKeybag& k) {
             EXPECT_EQ(Hex(k.salt, 20), Hex(std::string("abc") + std::string(17, '\0')));
             EXPECT_EQ(k.classKeys[0].protectionClass, 0x01000000u);
             EXPECT_EQ(k.classKeys[0].wrappedKeyLength, 10u);
             EXPECT_TRUE(AllZero(k.classKeys[0].wrappedKey + 10, 30));
             EXPECT_TRUE(AllZero(k.classKeys[0].uuid + 1, 15));
         }},
        {"class tags before the first class UUID are ignored",
         KeybagRecord("WRAP", KeybagU32(1)) + KeybagRecord("CLAS", KeybagU32(7)) + uuid +
             KeybagRecord("WRAP", KeybagU32(2)) + KeybagRecord("WPKY", std::string(40, 'w')) +
             KeybagRecord("KTYP", KeybagU32(1)) + KeybagRecord("PBKY", std::string(32, 'p')),
         [](const BackupKeybag& k) {
             EXPECT_EQ(k.classKeyCount, 0u);
             EXPECT_TRUE(AllZero(k.classKeys[0].wrappedKey, 40));
             EXPECT_EQ(k.classKeys[0].wrapFlags, 0u);
         }},
        {"a record running past the end stops the parse",
         uuid + KeybagRecord("ITER", KeybagU32(5)) + std::string("SALT\0\0\0\x15", 8) + salt,
         [](const BackupKeybag& k) {
             EXPECT_EQ(k.iterations, 5u);
             EXPECT_TRUE(AllZero(k.salt, 20));
         }},
        {"a huge length stops the parse", uuid + std::string("ITER\xff\xff\xff\xff", 8) + KeybagU32(5),
         [](const BackupKeybag& k) { EXPECT_EQ(k.iterations, 0u); }},
        {"duplicate tags keep the later value",
         KeybagRecord("SALT", salt) + KeybagRecord("SALT", "later") + uuid + ClassRecords(3, "") +
             KeybagRecord("CLAS", KeybagU32(4)) + KeybagRecord("DPIC", KeybagU32(1)) + KeybagRecord("DPIC", KeybagU32(2)),
         [](const BackupKeybag& k) {
             EXPECT_EQ(Hex(k.salt, 20), Hex(std::string("later") + std::string(15, '\0')));
             EXPECT_EQ(k.classKeys[0].protectionClass, 4u);
             EXPECT_EQ(k.classKeys[0].wrappedKeyLength, 0u);
             EXPECT_EQ(k.secondStageIterations, 2u);
         }},
        {"an empty last record that ends the blob is not read",
         KeybagRecord("DPIC", KeybagU32(5)) + KeybagRecord("DPIC", ""),
         [](const BackupKeybag& k) { EXPECT_EQ(k.secondStageIterations, 5u); }},
        {"unknown tags are skipped by their length",
         KeybagRecord("HMCK", std::string(40, 'h')) + KeybagRecord("VERS", KeybagU32(4)) + uuid +
             KeybagRecord("TYPE", KeybagU32(1)),
         [](const BackupKeybag& k) {
             EXPECT_EQ(k.version, 4u);
             EXPECT_EQ(Hex(k.uuid, 16), Hex(std::string(16, 'U')));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto keybag = Parse(c.blob);
        ASSERT_TRUE(keybag);
        c.check(*keybag);
    }
}

TEST(Keybag, DerivationStagesWithoutIterationsGiveZeroBytes) {
    std::string blob = KeybagRecord("SALT", std::string(20, 's')) + KeybagRecord("DPSL", std::string(20, 'd')) +
                       KeybagRecord("ITER", KeybagU32(3));
    auto keybag = Parse(blob);
    const std::string password = "pw";
    unsigned char key[32], expected[32];
    // No "DPIC": the first stage gives 32 zero bytes and the second runs on them.
    DerivePasscodeKey(keybag.get(), U(password), password.size(), key, true);
    ASSERT_EQ(Pbkdf2HmacSha1(U(std::string(32, '\0')), 32, keybag->salt, 3, expected), 0);
    EXPECT_EQ(Hex(key, 32), Hex(expected, 32));

    keybag->iterations = 0x80000000u;  // negative as a signed count
    memset(key, 0x11, sizeof(key));
    DerivePasscodeKey(keybag.get(), U(password), password.size(), key, false);
    EXPECT_TRUE(AllZero(key, 32));
}

TEST(Keybag, UnlockRefusesWithoutAPasscodeWrappedKey) {
    backupgen::KeybagOptions options;
    options.secondStage = false;
    const std::string passcode = backupgen::MakeKeybag(options).blob;  // for its salt and count
    auto base = Parse(passcode);
    const std::string header = KeybagRecord("VERS", KeybagU32(3)) + KeybagRecord("UUID", std::string(16, 'U')) +
                               KeybagRecord("SALT", std::string(reinterpret_cast<char*>(base->salt), 20)) +
                               KeybagRecord("ITER", KeybagU32(base->iterations));
    const std::string good = backupgen::MakeKeybag(options).classKeys[0].wrappedKey;  // class 1 under the password

    struct Case {
        const char* name;
        std::string blob;
        int expected;
    };
    const Case cases[] = {
        {"empty blob", "", 0},
        {"no class keys", header, 0},
        {"no class key marked passcode-wrapped", header + ClassRecords(1, good, 1), 0},
        {"marked but without a wrapped key", header + ClassRecords(1, "", 2), 0},
        {"one without a wrapped key is passed over", header + ClassRecords(5, "", 2) + ClassRecords(1, good), 1},
        {"the right key then a wrong one", header + ClassRecords(1, good) + ClassRecords(2, std::string(40, 'x')), 0},
        {"a short wrapped key", header + ClassRecords(1, good.substr(0, 24)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto keybag = Parse(c.blob);
        EXPECT_EQ(UnlockKeybag(keybag.get(), options.password, options.password.size(), false), c.expected);
        if (c.expected == 0) {
            for (int i = 0; i < kKeybagMaxClassKeys; ++i) EXPECT_TRUE(AllZero(keybag->classKeys[i].classKey, 32));
        }
    }
    EXPECT_EQ(UnlockKeybag(nullptr, "pw", 2, false), 0);
    // The length handed in never reads past the text.
    auto keybag = Parse(header + ClassRecords(1, good));
    EXPECT_EQ(UnlockKeybag(keybag.get(), options.password, 1000, false), 1);
}
