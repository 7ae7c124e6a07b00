// Generated backups look as iTunes writes them for iOS 10 and later: the Files table's columns in
// their real order, archived MBFile records, files in two-character sub-folders, plists in their
// real formats with their real key types.
#include <gtest/gtest.h>

#include <plist/plist.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "backupgen/BackupGen.h"
#include "support/TestSupport.h"

using testsupport::TempDir;

namespace {

struct PlistHolder {
    explicit PlistHolder(const std::string& bytes) {
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    }
    ~PlistHolder() { plist_free(node); }
    plist_t node = nullptr;
};

plist_type TypeOf(plist_t dict, const char* key) {
    plist_t item = plist_dict_get_item(dict, key);
    return item ? plist_get_node_type(item) : PLIST_NONE;
}

std::string StringOf(plist_t node) {
    uint64_t length = 0;
    const char* text = node ? plist_get_string_ptr(node, &length) : nullptr;
    return text ? std::string(text, length) : std::string();
}

uint64_t UintOf(plist_t dict, const char* key) {
    uint64_t value = 0;
    plist_get_uint_val(plist_dict_get_item(dict, key), &value);
    return value;
}

plist_t ObjectAt(plist_t archive, plist_t uidNode) {
    uint64_t uid = 0;
    plist_get_uid_val(uidNode, &uid);
    return plist_array_get_item(plist_dict_get_item(archive, "$objects"), static_cast<uint32_t>(uid));
}

struct Row {
    std::string fileId, domain, relativePath;
    int flags;
    std::string file;
};

std::vector<Row> ReadRows(const std::string& path) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM Files ORDER BY rowid", -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto text = [&](int i) {
            const unsigned char* t = sqlite3_column_text(stmt, i);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        const void* blob = sqlite3_column_blob(stmt, 4);
        rows.push_back({text(0), text(1), text(2), sqlite3_column_int(stmt, 3),
                        std::string(static_cast<const char*>(blob), sqlite3_column_bytes(stmt, 4))});
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

}  // namespace

TEST(BackupGen, ManifestDbHasTheRealLayoutAndFilesLieInSubFolders) {
    TempDir dir;
    backupgen::BackupPlan plan;
    plan.files = backupgen::SampleFiles();
    backupgen::BackupFile sms;
    sms.domain = "HomeDomain";
    sms.relativePath = "Library/SMS/sms.db";
    sms.content = "not really a database";
    plan.files.push_back(sms);
    const std::string folder = dir.File("backup");
    ASSERT_TRUE(backupgen::WriteBackup(folder, plan));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((folder + "/Manifest.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> columns;
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA table_info(Files)", -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    sqlite3_finalize(stmt);
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM Properties", -1, &stmt, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    EXPECT_EQ(columns, (std::vector<std::string>{"fileID", "domain", "relativePath", "flags", "file"}));

    std::vector<Row> rows = ReadRows(folder + "/Manifest.db");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].domain, "HomeDomain");
    EXPECT_EQ(rows[0].relativePath, "");  // the domain's root comes first
    EXPECT_EQ(rows[0].flags, backupgen::kFlagDirectory);
    bool sawSms = false;
    for (const Row& row : rows) {
        EXPECT_EQ(row.fileId, backupgen::FileId(row.domain, row.relativePath));
        const std::string path = folder + "/" + row.fileId.substr(0, 2) + "/" + row.fileId;
        const std::string content = testsupport::ReadText(path);
        if (row.flags == backupgen::kFlagFile) {
            EXPECT_FALSE(content.empty()) << row.relativePath;
        }
        if (row.relativePath == "Library/SMS/sms.db") {
            sawSms = true;
            EXPECT_EQ(row.fileId, "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
            EXPECT_EQ(testsupport::ReadText(path), sms.content);
        }
        // The archived record: a keyed archive whose root is the MBFile of this row.
        PlistHolder archive(row.file);
        ASSERT_NE(archive.node, nullptr);
        EXPECT_EQ(StringOf(plist_dict_get_item(archive.node, "$archiver")), "NSKeyedArchiver");
        plist_t record = ObjectAt(archive.node, plist_dict_get_item(plist_dict_get_item(archive.node, "$top"), "root"));
        ASSERT_EQ(plist_get_node_type(record), PLIST_DICT);
        EXPECT_EQ(StringOf(ObjectAt(archive.node, plist_dict_get_item(record, "RelativePath"))), row.relativePath);
        EXPECT_EQ(StringOf(plist_dict_get_item(ObjectAt(archive.node, plist_dict_get_item(record, "$class")), "$classname")),
                  "MBFile");
        const bool isFile = row.flags == backupgen::kFlagFile;
        EXPECT_EQ(UintOf(record, "Mode") & 0170000, isFile ? 0100000u : 0040000u);
        EXPECT_EQ(UintOf(record, "ProtectionClass"), isFile ? 3u : 0u);
        if (isFile) {
            EXPECT_EQ(UintOf(record, "Size"), content.size());
        }
        for (const char* key : {"Birth", "GroupID", "InodeNumber", "LastModified", "LastStatusChange", "UserID", "Flags"})
            EXPECT_EQ(TypeOf(record, key), PLIST_UINT) << key;
    }
    EXPECT_TRUE(sawSms);
}

TEST(BackupGen, EncryptionKeyIsArchivedAsNsData) {
    backupgen::BackupFile file;
    file.domain = "HomeDomain";
    file.relativePath = "Library/SMS/sms.db";
    file.content = "x";
    file.encryptionKey = std::string("\x03\x00\x00\x00", 4) + std::string(40, '\x5a');
    PlistHolder archive(backupgen::MBFileArchive(file, 7));
    plist_t record = ObjectAt(archive.node, plist_dict_get_item(plist_dict_get_item(archive.node, "$top"), "root"));
    plist_t key = ObjectAt(archive.node, plist_dict_get_item(record, "EncryptionKey"));
    ASSERT_EQ(TypeOf(key, "NS.data"), PLIST_DATA);
    char* bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(plist_dict_get_item(key, "NS.data"), &bytes, &length);
    EXPECT_EQ(std::string(bytes, length), file.encryptionKey);
    free(bytes);
    EXPECT_EQ(StringOf(plist_dict_get_item(ObjectAt(archive.node, plist_dict_get_item(key, "$class")), "$classname")),
              "NSMutableData");
    EXPECT_EQ(StringOf(plist_dict_get_item(ObjectAt(archive.node, plist_dict_get_item(record, "$class")), "$classname")),
              "MBFile");
}

TEST(BackupGen, PlistsUseTheirRealFormatsAndKeyTypes) {
    backupgen::DeviceDescription device;
    device.encrypted = true;
    const std::string info = backupgen::InfoPlistXml(device);
    const std::string manifest = backupgen::ManifestPlistBinary(device);
    const std::string status = backupgen::StatusPlistBinary(device);
    EXPECT_EQ(info.compare(0, 5, "<?xml"), 0);
    EXPECT_EQ(manifest.compare(0, 8, "bplist00"), 0);
    EXPECT_EQ(status.compare(0, 8, "bplist00"), 0);

    PlistHolder infoPlist(info);
    for (const char* key : {"Build Version", "Device Name", "Display Name", "GUID", "ICCID", "IMEI", "Phone Number",
                            "Product Name", "Product Type", "Product Version", "Serial Number", "Target Identifier",
                            "Target Type", "Unique Identifier", "iTunes Version"})
        EXPECT_EQ(TypeOf(infoPlist.node, key), PLIST_STRING) << key;
    EXPECT_EQ(TypeOf(infoPlist.node, "Last Backup Date"), PLIST_DATE);
    EXPECT_EQ(TypeOf(infoPlist.node, "Installed Applications"), PLIST_ARRAY);
    EXPECT_EQ(StringOf(plist_dict_get_item(infoPlist.node, "Product Version")), "10.3.1");

    PlistHolder manifestPlist(manifest);
    EXPECT_EQ(TypeOf(manifestPlist.node, "IsEncrypted"), PLIST_BOOLEAN);
    EXPECT_EQ(TypeOf(manifestPlist.node, "Lockdown"), PLIST_DICT);
    EXPECT_EQ(TypeOf(manifestPlist.node, "Date"), PLIST_DATE);
    EXPECT_EQ(StringOf(plist_dict_get_item(manifestPlist.node, "Version")), "10.0");
    uint8_t encrypted = 0;
    plist_get_bool_val(plist_dict_get_item(manifestPlist.node, "IsEncrypted"), &encrypted);
    EXPECT_EQ(encrypted, 1);

    PlistHolder statusPlist(status);
    EXPECT_EQ(TypeOf(statusPlist.node, "IsFullBackup"), PLIST_BOOLEAN);
    EXPECT_EQ(StringOf(plist_dict_get_item(statusPlist.node, "SnapshotState")), "finished");
    EXPECT_EQ(StringOf(plist_dict_get_item(statusPlist.node, "UUID")).size(), 36u);
}
