// The file blob of a Manifest.db row: reading stops at the first missing key, every written blob
// carries class 4, removing the data object keeps every reference naming its own object, sizes stay
// 64-bit, and a blob written out reads back the same.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backupgen/BackupGen.h"
#include "backupgen/PlistBytes.h"
#include "backupgen/WriteBack.h"
#include "modifyDB/FileRecordPlist.h"
#include "modifyDB/WriterTestSupport.h"

using writertest::Archive;

namespace {

// The text "content" has 7 bytes, which is the Size that the reading tests expect.
backupgen::BackupFile Plain() { return writertest::Item("HomeDomain", "Library/SMS/sms.db", "content"); }

backupgen::BackupFile Keyed() {
    backupgen::BackupFile f = Plain();
    // The first part needs its explicit length of 4, because a plain C string would end at the
    // first zero byte. With the 40 bytes that follow, the key has 44 bytes, the length checked
    // later on dataCopy.
    f.encryptionKey = std::string("\x03\x00\x00\x00", 4) + std::string(40, '\x5a');
    return f;
}

// serialize hands over a buffer that the caller must release with free. On failure the pointer may
// still be null, and a std::string can't be built from that, so the result is then empty and the
// failure is recorded by EXPECT_TRUE.
std::string Serialized(FileRecordPlist& plist) {
    char* bytes = nullptr;
    uint32_t length = 0;
    EXPECT_TRUE(plist.serialize(&bytes, &length));
    std::string out(bytes ? bytes : "", bytes ? length : 0);
    std::free(bytes);
    return out;
}

// The archive with one key of the record removed.
std::string Without(const std::string& blob, const char* key) {
    Archive archive(blob);
    plist_dict_remove_item(archive.Record(), key);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(archive.root, &bytes, &length);
    // A binary plist contains zero bytes, so the length has to be passed along. The buffer from
    // plist_to_bin belongs to the caller.
    std::string out(bytes, length);
    std::free(bytes);
    return out;
}

}  // namespace

TEST(FileRecordPlist, ReadsTheRecordAndRefusesWhatIsNoArchive) {
    const std::string blob = backupgen::MBFileArchive(Plain(), 777);
    FileRecordPlist plist;
    ASSERT_TRUE(plist.parse(blob.data(), static_cast<int64_t>(blob.size())));
    EXPECT_EQ(plist.inodeNumber, 777u);
    EXPECT_EQ(plist.size, 7u);
    EXPECT_EQ(plist.mode, 0100644u);
    EXPECT_EQ(plist.userId, 501u);
    EXPECT_EQ(plist.birth, 1491004800u);
    EXPECT_EQ(plist.protectionClass, kWrittenProtectionClass);
    EXPECT_EQ(plist.relativePath, "Library/SMS/sms.db");
    EXPECT_EQ(plist.dataHolder, nullptr);  // item 3 of a plain record is its class

    // The class was 3 in the tree; what is written carries 4.
    EXPECT_EQ(Archive(blob).Field("ProtectionClass"), 3u);
    EXPECT_EQ(Archive(Serialized(plist)).Field("ProtectionClass"), 4u);

    FileRecordPlist none;
    // The refused inputs are a null pointer, a length of zero although the pointer is valid, and
    // text that has the right magic but no plist behind it.
    EXPECT_FALSE(none.parse(nullptr, 10));
    EXPECT_FALSE(none.parse(blob.data(), 0));
    EXPECT_FALSE(none.parse("bplist00 not really", 19));
    // A root that is an array, and "$objects" with only three items.
    plist_t array = plist_new_array();
    plist_t dict = plist_new_dict();
    plist_t objects = plist_new_array();
    // With three items there is no item 3, the place where a data object would be looked for, so
    // parse must check the count before it takes the item.
    for (int i = 0; i < 3; ++i) plist_array_append_item(objects, plist_new_string("x"));
    plist_dict_set_item(dict, "$objects", objects);
    for (plist_t root : {array, dict}) {
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        FileRecordPlist p;
        EXPECT_FALSE(p.parse(bytes, length));
        std::free(bytes);
        // Freeing the root also frees the nested nodes, since appending to an array or setting a
        // dictionary item hands the node over to its parent.
        plist_free(root);
    }
}

TEST(FileRecordPlist, AMissingKeyStopsTheReading) {
    const std::string blob = backupgen::MBFileArchive(Plain(), 777);
    struct Case { const char* removed; uint64_t inode, size, userId; bool inodeNode; };
    // The table follows the order of reading. Without "Mode" the inode 777 has already been read,
    // but size and user are still 0; without "UserID" the size 7 is there as well; without "Birth"
    // or "InodeNumber" all three are 0. "Flags" has no effect on these three.
    for (const Case& c : {Case{"Birth", 0, 0, 0, false}, Case{"Flags", 777, 7, 501, true},
                          Case{"InodeNumber", 0, 0, 0, false}, Case{"Mode", 777, 0, 0, true},
                          Case{"UserID", 777, 7, 0, true}}) {
        const std::string cut = Without(blob, c.removed);
        FileRecordPlist plist;
        // parse succeeds even for a record read in part. Code that changes a field must therefore
        // look at its node pointer, which stays null for anything not reached, and not rely on the
        // result of parse.
        ASSERT_TRUE(plist.parse(cut.data(), static_cast<int64_t>(cut.size()))) << c.removed;
        EXPECT_EQ(plist.inodeNumber, c.inode) << c.removed;
        EXPECT_EQ(plist.size, c.size) << c.removed;
        EXPECT_EQ(plist.userId, c.userId) << c.removed;
        EXPECT_EQ(plist.fileRecordFields.inodeNumber != nullptr, c.inodeNode) << c.removed;
        EXPECT_EQ(plist.relativePath, "Library/SMS/sms.db") << c.removed;  // read whatever the record lacks
    }
}

TEST(FileRecordPlist, RemovingTheDataObjectKeepsEveryReference) {
    struct Case { const char* name; backupgen::BackupFile file; const char* key; };
    for (const Case& c : {Case{"key", Keyed(), "EncryptionKey"},
                          Case{"digest", backupgen::FileWithDigest("HomeDomain", "Library/a.db", "abc"), "Digest"}}) {
        const std::string blob = backupgen::MBFileArchive(c.file, 5);
        FileRecordPlist plist;
        ASSERT_TRUE(plist.parse(blob.data(), static_cast<int64_t>(blob.size()))) << c.name;
        ASSERT_NE(plist.dataHolder, nullptr) << c.name;
        ASSERT_NE(plist.dataCopy, nullptr) << c.name;
        // The two kinds of data object differ in length: 20 bytes for the digest and 44 for the
        // key.
        EXPECT_EQ(plist.dataCopy->length, c.file.encryptionKey.empty() ? 20 : 44) << c.name;
        ASSERT_TRUE(plist.removeDataObject()) << c.name;
        EXPECT_TRUE(plist.removeDataObject()) << c.name;  // nothing left to remove

        const std::string out = Serialized(plist);
        Archive before(blob), after(out);
        ASSERT_NE(after.root, nullptr) << c.name;
        // Removal takes one item out of "$objects", so each reference to a later item has to go
        // down by one.
        EXPECT_EQ(plist_array_get_size(after.objects) + 1, plist_array_get_size(before.objects)) << c.name;
        // The range check finds references past the new end, but not one that points to the wrong
        // item within the array. The checks on the class name, the path text and the root under
        // "$top" cover that.
        EXPECT_TRUE(writertest::UidsInRange(after.root, plist_array_get_size(after.objects))) << c.name;
        EXPECT_EQ(plist_dict_get_item(after.Record(), c.key), nullptr) << c.name;
        EXPECT_EQ(after.ClassName(after.Record()), "MBFile") << c.name;
        EXPECT_EQ(Archive::Text(after.Named(after.Record(), "RelativePath")), "Library/" + std::string(c.file.encryptionKey.empty() ? "a.db" : "SMS/sms.db")) << c.name;
        plist_t top = plist_dict_get_item(after.root, "$top");
        EXPECT_EQ(after.Named(top, "root"), after.Record()) << c.name;
        // The writer's own parser reads it again, without a data object now.
        FileRecordPlist again;
        ASSERT_TRUE(again.parse(out.data(), static_cast<int64_t>(out.size()))) << c.name;
        // After the shift, item 3 is no longer a data object, so the record reads like one that
        // never had a key or digest.
        EXPECT_EQ(again.dataHolder, nullptr) << c.name;
        EXPECT_EQ(again.inodeNumber, 5u) << c.name;
    }
}

TEST(FileRecordPlist, SizesAndInodesStay64Bit) {
    const std::string blob = backupgen::MBFileArchive(Plain(), 9);
    FileRecordPlist plist;
    ASSERT_TRUE(plist.parse(blob.data(), static_cast<int64_t>(blob.size())));
    // 3 GiB is 3,221,225,472, above the signed 32-bit limit of 2,147,483,647. The inode needs more
    // than 32 bits altogether: cut to 32 it would come back as 30,000,000.
    const uint64_t threeGiB = 3ull << 30;
    const uint64_t bigInode = (1ull << 40) + 30000000;
    EXPECT_TRUE(plist.setInteger(plist.fileRecordFields.size, threeGiB));
    EXPECT_TRUE(plist.setInteger(plist.fileRecordFields.inodeNumber, bigInode));
    // The setter checks the node type and null itself and reports false, which matters because
    // parse can leave field nodes null.
    EXPECT_FALSE(plist.setInteger(plist.relativePathNode, 1));  // not an integer node
    EXPECT_FALSE(plist.setInteger(nullptr, 1));
    EXPECT_TRUE(plist.setRelativePath("Library/SMS/other.db"));
    const std::string out = Serialized(plist);
    FileRecordPlist again;
    ASSERT_TRUE(again.parse(out.data(), static_cast<int64_t>(out.size())));
    EXPECT_EQ(again.size, threeGiB);
    EXPECT_EQ(again.inodeNumber, bigInode);
    EXPECT_EQ(again.relativePath, "Library/SMS/other.db");
    EXPECT_EQ(again.mode, plist.mode);
    EXPECT_EQ(again.lastModified, plist.lastModified);
    // Reads the value from the written tree directly, so a mistake made alike in the class's
    // writing and reading can't cancel out.
    EXPECT_EQ(Archive(out).Field("Size"), threeGiB);
}

TEST(FileRecordPlist, DataIsSetOnlyOnADataNode) {
    const std::string blob = backupgen::MBFileArchive(backupgen::FileWithDigest("HomeDomain", "a/b", "abc"), 1);
    FileRecordPlist plist;
    ASSERT_TRUE(plist.parse(blob.data(), static_cast<int64_t>(blob.size())));
    const std::string digest(20, '\x42');
    EXPECT_TRUE(plist.setData(plist.dataHolder, digest.data(), 20));
    EXPECT_FALSE(plist.setData(plist.relativePathNode, digest.data(), 20));
    Archive out(Serialized(plist));
    // The new bytes are looked up at position 3 of "$objects" in the written blob, which shows
    // that the change reached the tree and not just the copy held by the object.
    EXPECT_EQ(Archive::Bytes(out.Object(3)), digest);
}

// Keys libplist reads but cannot walk or write back: a NUL inside a key once aborted the removal of
// the data object, and a key that is no UTF-8 was written as a blob no reader could read again.
TEST(FileRecordPlist, KeysThatDoNotWriteBackNeitherAbortNorLeaveAnUnreadableBlob) {
    const std::string blob = backupgen::MBFileArchive(Keyed(), 5);
    // Overwrites bytes inside the finished blob. A binary plist stores string lengths and object
    // offsets, so both texts must be equally long: 13 bytes for the first key and 15 for the
    // second. Otherwise the blob would be broken for another reason than the one tested.
    auto patched = [&](const std::string& from, const std::string& to) {
        std::string out = blob;
        const size_t at = out.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) out.replace(at, from.size(), to);
        return out;
    };
    const std::string nul = patched("EncryptionKey", std::string("Encr\0ptionKey", 13));
    FileRecordPlist plist;
    ASSERT_TRUE(plist.parse(nul.data(), static_cast<int64_t>(nul.size())));
    EXPECT_TRUE(plist.removeDataObject());
    const std::string out = Serialized(plist);
    FileRecordPlist again;
    EXPECT_TRUE(again.parse(out.data(), static_cast<int64_t>(out.size())));
    EXPECT_EQ(again.relativePath, "Library/SMS/sms.db");

    // A UTF-16 key keeps its NUL through the writing: the walk that removes the data object meets it.
    backupgen::BplistBytes b;
    using B = backupgen::BplistBytes;
    // The root and the record are added empty to reserve their object numbers and filled in with
    // Set later, because they refer to objects that don't exist yet.
    b.Add("");  // the root
    const uint64_t null = b.Add(B::Ascii("$null")), record = b.Add(""), path = b.Add(B::Ascii("Library/a.db"));
    const uint64_t data = b.Add(b.Dict({b.Add(B::Ascii("NS.data"))}, {b.Add(B::Data(std::string(44, 'k')))}));
    // The two raw values are references with the numbers 2 and 3. They count positions in the
    // "$objects" array built below, where 2 is the path and 3 the data, and not the object numbers
    // that Add returns.
    b.Set(record, b.Dict({b.Add(B::Ascii("RelativePath")), b.Add(B::Utf16(std::u16string(u"Key\0\u00e9", 5)))},
                         {b.Add(B::Raw("\x80\x02")), b.Add(B::Raw("\x80\x03"))}));
    b.Set(0, b.Dict({b.Add(B::Ascii("$objects"))}, {b.Add(b.Array({null, record, path, data}))}));
    const std::string wide = b.Build();
    FileRecordPlist walked;
    ASSERT_TRUE(walked.parse(wide.data(), static_cast<int64_t>(wide.size())));
    ASSERT_NE(walked.dataHolder, nullptr);
    EXPECT_TRUE(walked.removeDataObject());
    const std::string wideOut = Serialized(walked);
    Archive after(wideOut);
    ASSERT_NE(after.root, nullptr);
    EXPECT_EQ(plist_dict_get_size(after.Record()), 1u);  // only the path is left
    // The array started with four items, so exactly the data item is gone.
    EXPECT_EQ(plist_array_get_size(after.objects), 3u);

    const std::string notUtf8 = patched("ProtectionClass", "\xb3rotectionClass");
    FileRecordPlist refused;
    // Refusing at parse time keeps the caller from changing a record that couldn't be read again
    // once written.
    EXPECT_FALSE(refused.parse(notUtf8.data(), static_cast<int64_t>(notUtf8.size())));
}
