// The Manifest.mbdb codec over files built byte by byte here: parse, write, edit, insert, and every
// way a short or foreign file is refused without reading past its end.
#include "mbdb/MbdbCodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backupgen/Mbdb.h"
#include "support/TestSupport.h"

namespace {

using backupgen::MbdbBytes;

// The 40-byte fixed part with recognisable values.
MbdbBytes& Fixed(MbdbBytes& b, uint64_t size, unsigned properties) {
    b.U16(0x81A4).U64(0x0000000100000002ULL).U32(501).U32(20);
    return b.U32(1400000000).U32(1400000001).U32(1400000002).U64(size).U8(3).U8(properties);
}

// A plain file record: domain and path, the other three strings absent.
MbdbBytes& File(MbdbBytes& b, const std::string& domain, const std::string& path, uint64_t size) {
    return Fixed(b.Str(domain).Str(path).Absent().Absent().Absent(), size, 0);
}

std::string HeaderOnly() { return MbdbBytes().Header().bytes(); }

struct Stdout {
    Stdout() { testing::internal::CaptureStdout(); }
    std::string text() { return testing::internal::GetCapturedStdout(); }
};

MbdbCSet* Parse(const std::string& bytes) {
    return mbdb_parse(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Writes the set with mbdb_write and reads the file back.
std::string WriteBack(MbdbCSet* set, const testsupport::TempDir& dir) {
    std::string path = dir.File("out.mbdb");
    EXPECT_TRUE(mbdb_write(set, std::wstring(path.begin(), path.end())));
    return testsupport::ReadText(path);
}

// A file with every string shape: absent, empty, text, binary data hash and key, properties
// (one with a binary value and one with zero-length name and value).
std::string RichFile() {
    MbdbBytes f;
    File(f.Header(), "HomeDomain", "Library/SMS/sms.db", 4096);
    Fixed(f.Str("").Absent().Absent().Absent().Absent(), 0, 0);  // empty domain, absent path
    f.Absent().Str("x").Str("../target").Str(std::string("\x00\xff\x10\x20", 4)).Str(std::string(40, '\x7f'));
    Fixed(f, 12, 2).Str("com.apple.assetsd.UUID").Str(std::string("\x01\x02", 2)).Str("").Str("");
    File(f, "MediaDomain", "", 0);
    return f.bytes();
}

TEST(MbdbCodec, HeaderOnlyFileHasNoRecordsAndWritesBackTheSameSixBytes) {
    testsupport::TempDir dir;
    std::string bytes = HeaderOnly();
    MbdbCSet* set = Parse(bytes);
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->records.empty());
    EXPECT_EQ(set->dataLength, 6u);
    EXPECT_EQ(WriteBack(set, dir), bytes);
    mbdb_free(set);
}

TEST(MbdbCodec, UnchangedFileRoundTripsByteForByteAndFieldsReadAsStored) {
    testsupport::TempDir dir;
    const std::string bytes = RichFile();
    MbdbCSet* set = Parse(bytes);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->records.size(), 4u);

    const MbdbCRecord* sms = set->records[0];
    EXPECT_STREQ(sms->domain, "HomeDomain");
    EXPECT_STREQ(sms->path, "Library/SMS/sms.db");
    EXPECT_EQ(sms->linkTargetLength, 0xFFFF);
    EXPECT_EQ(sms->linkTarget, nullptr);
    EXPECT_EQ(sms->dataHash, nullptr);
    EXPECT_EQ(sms->mode, 0x81A4);
    EXPECT_EQ(sms->inodeHigh, 1u);
    EXPECT_EQ(sms->inodeLow, 2u);
    EXPECT_EQ(sms->userId, 501u);
    EXPECT_EQ(sms->groupId, 20u);
    EXPECT_EQ(sms->modifyTime, 1400000000u);
    EXPECT_EQ(sms->accessTime, 1400000001u);
    EXPECT_EQ(sms->changeTime, 1400000002u);
    EXPECT_EQ(sms->size, 4096u);
    EXPECT_EQ(sms->protectionClass, 3);
    EXPECT_EQ(sms->byteLength, 50 + 10 + 18);  // the smallest record plus its two texts

    // Domain length 0 and 0xFFFF both read with a null domain and keep their own length.
    const MbdbCRecord* empty = set->records[1];
    EXPECT_EQ(empty->domainLength, 0);
    EXPECT_EQ(empty->domain, nullptr);
    const MbdbCRecord* rich = set->records[2];
    EXPECT_EQ(rich->domainLength, 0xFFFF);
    EXPECT_EQ(rich->domain, nullptr);
    EXPECT_STREQ(rich->linkTarget, "../target");
    ASSERT_EQ(rich->dataHashLength, 4);
    EXPECT_EQ(std::string(rich->dataHash, 4), std::string("\x00\xff\x10\x20", 4));
    EXPECT_EQ(rich->encryptionKeyLength, 40);
    ASSERT_EQ(rich->propertyCount, 2);
    EXPECT_STREQ(rich->properties[0]->name, "com.apple.assetsd.UUID");
    EXPECT_EQ(rich->properties[0]->valueLength, 2);
    EXPECT_EQ(rich->properties[1]->nameLength, 0);
    EXPECT_STREQ(rich->properties[1]->value, "");

    EXPECT_EQ(WriteBack(set, dir), bytes);
    mbdb_free(set);
}

TEST(MbdbCodec, ForeignOrShortHeaderIsRefused) {
    MbdbBytes record;
    File(record, "D", "p", 1);
    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {
        {"version 05 01", std::string("mbdb\x05\x01", 6) + record.bytes()},
        {"other magic", std::string("mbdx\x05\x00", 6)},
        {"empty", ""},
        {"shorter than the header", std::string("mbdb\x05", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stdout out;
        EXPECT_EQ(Parse(c.bytes), nullptr);
        EXPECT_EQ(out.text(), "Unable to identify this filetype\n");
    }
    Stdout out;
    EXPECT_EQ(mbdb_parse(nullptr, 10), nullptr);
    EXPECT_EQ(out.text(), "Unable to identify this filetype\n");
}

TEST(MbdbCodec, FileCutInsideARecordKeepsTheRecordsBeforeIt) {
    MbdbBytes f;
    File(f.Header(), "HomeDomain", "a", 1);
    const size_t second = f.bytes().size();
    Fixed(f.Str("HomeDomain").Str("b").Absent().Absent().Absent(), 1, 1).Str("name").Str("value");
    const std::string whole = f.bytes();
    struct Case { const char* name; size_t cut; };
    const Case cases[] = {
        {"inside a length field", second + 1},
        {"inside the domain bytes", second + 5},
        {"before the fixed part", second + 2 + 10 + 2 + 1 + 6},
        {"inside the fixed part", second + 2 + 10 + 2 + 1 + 6 + 20},
        {"inside a property name", whole.size() - 8},
        {"inside a property value", whole.size() - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stdout out;
        MbdbCSet* set = Parse(whole.substr(0, c.cut));
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->records.size(), 1u);
        EXPECT_STREQ(set->records[0]->path, "a");
        char expected[64];
        snprintf(expected, sizeof expected, "Unable to parse record at offset 0x%x!\n", static_cast<unsigned>(second));
        EXPECT_EQ(out.text(), expected);
        mbdb_free(set);
    }
    MbdbCSet* set = Parse(whole);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->records.size(), 2u);
    mbdb_free(set);
}

TEST(MbdbCodec, ParseRecordNeverReadsPastTheEndItIsGiven) {
    // The record's bytes sit at the very end of a heap block, so any overread is caught by the
    // sanitizer build; every prefix must fail and the whole must parse.
    MbdbBytes b;
    const std::string rec = Fixed(b.Str("D").Str("p").Str("L").Str("H").Str("K"), 5, 1).Str("n").Str("v").bytes();
    for (size_t n = 0; n <= rec.size(); ++n) {
        unsigned char* block = static_cast<unsigned char*>(malloc(n ? n : 1));
        memcpy(block, rec.data(), n);
        MbdbCRecord* r = mbdb_parse_record(block, block + n);
        if (n < rec.size()) {
            EXPECT_EQ(r, nullptr) << n;
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->byteLength, static_cast<int32_t>(rec.size()));
        }
        mbdb_record_free(r);
        free(block);
    }
}

TEST(MbdbCodec, SettersKeepTheByteLengthAndTellEmptyFromAbsent) {
    testsupport::TempDir dir;
    MbdbCRecord* r = mbdb_record_create();
    ASSERT_NE(r, nullptr);
    mbdb_record_init(r);
    EXPECT_EQ(r->byteLength, 50);
    EXPECT_EQ(r->domainLength, 0);
    EXPECT_EQ(r->linkTargetLength, 0xFFFF);

    EXPECT_EQ(mbdb_record_set_domain("HomeDomain", r), 10);
    EXPECT_EQ(mbdb_record_set_domain("CameraRollDomain", r), 16);
    EXPECT_EQ(mbdb_record_set_path("Media/DCIM/IMG_0001.JPG", r), 23);
    EXPECT_EQ(mbdb_record_set_datahash(20, "0123456789abcdefghij", r), 20);
    EXPECT_EQ(r->byteLength, 50 + 16 + 23 + 20);

    EXPECT_EQ(mbdb_record_set_domain("", r), 0);  // empty, not absent
    EXPECT_EQ(r->domainLength, 0);
    EXPECT_EQ(r->domain, nullptr);
    EXPECT_EQ(mbdb_record_set_path(nullptr, r), 0);
    EXPECT_EQ(mbdb_record_set_datahash(0, "ignored", r), 0xFFFF);  // no bytes: absent
    EXPECT_EQ(mbdb_record_set_datahash(5, nullptr, r), 0xFFFF);
    EXPECT_EQ(r->byteLength, 50);

    // More than 65534 bytes cannot be stored: refused, record unchanged.
    mbdb_record_set_domain("D", r);
    std::string big(65535, 'x');
    EXPECT_EQ(mbdb_record_set_domain(big.c_str(), r), -1);
    EXPECT_EQ(mbdb_record_set_path(big.c_str(), r), -1);
    EXPECT_EQ(mbdb_record_set_datahash(big.size(), big.data(), r), -1);
    EXPECT_EQ(mbdb_record_set_datahash(0x10000 + 20, big.data(), r), -1);
    EXPECT_STREQ(r->domain, "D");
    EXPECT_EQ(r->byteLength, 51);
    EXPECT_EQ(mbdb_record_set_domain(big.c_str() + 1, r), 65534);  // the largest that fits
    EXPECT_EQ(mbdb_record_set_domain("D", nullptr), -1);

    // The byte length matches what is written.
    MbdbCSet* set = Parse(HeaderOnly());
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(mbdb_insert_record(1, set, r), 0);
    EXPECT_EQ(WriteBack(set, dir).size(), 6u + static_cast<size_t>(r->byteLength));
    mbdb_free(set);
}

TEST(MbdbCodec, InsertAppendsTheRecordOrADeepCopy) {
    testsupport::TempDir dir;
    const std::string bytes = RichFile();
    MbdbCSet* source = Parse(bytes);
    ASSERT_NE(source, nullptr);
    MbdbCSet* set = Parse(HeaderOnly());
    ASSERT_NE(set, nullptr);
    for (MbdbCRecord* r : source->records) EXPECT_EQ(mbdb_insert_record(0, set, r), 0);
    mbdb_free(source);  // the copies own their memory
    EXPECT_EQ(WriteBack(set, dir), bytes);

    MbdbCRecord* own = mbdb_record_create();
    mbdb_record_init(own);
    EXPECT_EQ(mbdb_insert_record(2, set, own), 0);  // unknown mode: nothing appended
    EXPECT_EQ(set->records.size(), 4u);
    EXPECT_EQ(mbdb_insert_record(1, set, own), 0);
    ASSERT_EQ(set->records.size(), 5u);
    EXPECT_EQ(set->records[4], own);
    EXPECT_EQ(mbdb_insert_record(0, nullptr, own), 0);
    EXPECT_EQ(mbdb_insert_record(0, set, nullptr), 0);
    EXPECT_EQ(WriteBack(set, dir), bytes + MbdbBytes().Str("").Str("").Absent().Absent().Absent().bytes() +
                                       std::string(kMbdbFixedPartLength, '\0'));
    mbdb_free(set);
}

TEST(MbdbCodec, WriteFailuresAnswerFalse) {
    testsupport::TempDir dir;
    MbdbCSet* set = Parse(RichFile());
    ASSERT_NE(set, nullptr);
    EXPECT_FALSE(mbdb_write(set, L"/dev/full"));  // every write lands in a buffer; the flush fails
    std::string missing = dir.File("no/such/folder/Manifest.mbdb");
    EXPECT_FALSE(mbdb_write(set, std::wstring(missing.begin(), missing.end())));
    {
        Stdout out;
        EXPECT_FALSE(mbdb_write(nullptr, L"/tmp/never"));
        set->header[5] = 1;
        EXPECT_FALSE(mbdb_write(set, std::wstring(missing.begin(), missing.end())));
        EXPECT_EQ(out.text(), "Unable to identify this filetype\nUnable to identify this filetype\n");
    }
    mbdb_free(set);
}

TEST(MbdbCodec, OpenReadsTheWholeFileAndRefusesAnEmptyOne) {
    testsupport::TempDir dir;
    const std::string bytes = RichFile();
    testsupport::WriteText(dir.File("Manifest.mbdb"), bytes);
    testsupport::WriteText(dir.File("empty.mbdb"), "");
    testsupport::WriteText(dir.File("foreign.mbdb"), "not an index");

    MbdbCSet* set = mbdb_open(fopen(dir.File("Manifest.mbdb").c_str(), "rb"));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->records.size(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(set->data), set->dataLength), bytes);
    mbdb_free(set);

    EXPECT_EQ(mbdb_open(fopen(dir.File("empty.mbdb").c_str(), "rb")), nullptr);
    Stdout out;
    EXPECT_EQ(mbdb_open(fopen(dir.File("foreign.mbdb").c_str(), "rb")), nullptr);
    EXPECT_EQ(out.text(), "Unable to identify this filetype\nUnable to parse mbdb file\n");
    EXPECT_EQ(mbdb_open(nullptr), nullptr);
    mbdb_free(nullptr);
    mbdb_record_free(nullptr);
    EXPECT_EQ(mbdb_strdup(nullptr), nullptr);
    char* copy = mbdb_strdup("HomeDomain");
    EXPECT_STREQ(copy, "HomeDomain");
    free(copy);
}

}  // namespace
