// Shared set-up of the index-writer suites: a temporary folder with a pretend executable folder (the
// log lands there), a configuration file of the test's own, and readers of what a writer left in a
// Manifest.db: rows, blobs and the archived record's fields through libplist.
#pragma once

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Common/Config.h"
#include "Win32Compat.h"
#include "backupgen/BackupGen.h"
#include "support/TestSupport.h"

namespace writertest {

// While alive, the library reads its configuration from a file with these bytes.
class ScopedConfig {
public:
    ScopedConfig(const std::string& path, const std::string& text) : saved_(ConfigIniPath.path) {
        testsupport::WriteText(path, text);
        ConfigIniPath.path = Utf8ToWideText(path);
    }
    ~ScopedConfig() { ConfigIniPath.path = saved_; }
    ScopedConfig(const ScopedConfig&) = delete;
    ScopedConfig& operator=(const ScopedConfig&) = delete;

private:
    std::wstring saved_;
};

// The filter sections the sample host ships.
inline const std::string kFilterConfig =
    "[backup_SMS]\nrelativePath=Library/SMS\n[backup_Contact]\nrelativePath=Library/AddressBook\n"
    "[backup_weChat]\ndomain=com.tencent.xin\n[backup_whatsApp]\ndomain=whatsapp\n";

class WriterTest : public ::testing::Test {
protected:
    WriterTest() : exe_((std::filesystem::create_directories(dir_.File("exe")), dir_.File("exe"))) {}

    std::string Path(const std::string& name) const { return dir_.File(name); }
    static std::wstring Wide(const std::string& path) { return Utf8ToWideText(path); }

    testsupport::TempDir dir_;
    testsupport::ScopedExeFolder exe_;
};

// Every file below a folder with its bytes, to compare a folder before and after.
inline std::map<std::string, std::string> FolderBytes(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) out[entry.path().string()] = testsupport::ReadText(entry.path().string());
    return out;
}

struct Row {
    std::string fileId, domain, relativePath;
    int64_t flags = 0;
    std::string blob;
    bool blobNull = false;
};

// Rows of Files in fileID order, read without writing anything beside the database.
inline std::vector<Row> ReadRows(const std::string& dbPath) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(("file:" + dbPath + "?immutable=1").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "select fileID,domain,relativePath,flags,file from Files order by fileID", -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        Row row;
        auto text = [&](int c) {
            const unsigned char* t = sqlite3_column_text(stmt, c);
            return std::string(t ? reinterpret_cast<const char*>(t) : "");
        };
        row.fileId = text(0);
        row.domain = text(1);
        row.relativePath = text(2);
        row.flags = sqlite3_column_int64(stmt, 3);
        row.blobNull = sqlite3_column_type(stmt, 4) == SQLITE_NULL;
        const void* b = sqlite3_column_blob(stmt, 4);
        row.blob.assign(b ? static_cast<const char*>(b) : "", static_cast<size_t>(sqlite3_column_bytes(stmt, 4)));
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

inline const Row* FindRow(const std::vector<Row>& rows, const std::string& fileId) {
    for (const Row& r : rows)
        if (r.fileId == fileId) return &r;
    return nullptr;
}

// One archived file record read back with libplist, independent of the writer's own parser.
struct Archive {
    explicit Archive(const std::string& blob) {
        plist_from_bin(blob.data(), static_cast<uint32_t>(blob.size()), &root);
        objects = root ? plist_dict_get_item(root, "$objects") : nullptr;
    }
    ~Archive() { plist_free(root); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    plist_t Object(uint64_t uid) const {
        return objects && uid < plist_array_get_size(objects) ? plist_array_get_item(objects, static_cast<uint32_t>(uid))
                                                              : nullptr;
    }
    plist_t Record() const { return Object(1); }
    uint64_t Field(const char* key) const {
        uint64_t v = 0;
        plist_t node = Record() ? plist_dict_get_item(Record(), key) : nullptr;
        if (node && plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &v);
        return v;
    }
    // The object a UID entry of the record names; null when it is not a UID or out of range.
    plist_t Named(plist_t dict, const char* key) const {
        plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
        if (!node || plist_get_node_type(node) != PLIST_UID) return nullptr;
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        return Object(uid);
    }
    static std::string Text(plist_t node) {
        if (!node || plist_get_node_type(node) != PLIST_STRING) return "<none>";
        uint64_t n = 0;
        const char* t = plist_get_string_ptr(node, &n);
        return std::string(t, n);
    }
    static std::string Bytes(plist_t node) {
        if (!node || plist_get_node_type(node) != PLIST_DATA) return "<none>";
        uint64_t n = 0;
        const char* t = plist_get_data_ptr(node, &n);
        return std::string(t, n);
    }
    std::string ClassName(plist_t dict) const { return Text(Named(dict, "$class") ? plist_dict_get_item(Named(dict, "$class"), "$classname") : nullptr); }

    plist_t root = nullptr;
    plist_t objects = nullptr;
};

// Every UID anywhere in the tree names an item of "$objects".
inline bool UidsInRange(plist_t node, uint32_t count) {
    if (!node) return true;
    switch (plist_get_node_type(node)) {
        case PLIST_UID: {
            uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            return uid < count;
        }
        case PLIST_ARRAY:
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                if (!UidsInRange(plist_array_get_item(node, i), count)) return false;
            return true;
        case PLIST_DICT: {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            bool ok = true;
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                free(key);
                if (!value) break;
                ok = ok && UidsInRange(value, count);
            }
            free(it);
            return ok;
        }
        default:
            return true;
    }
}

inline backupgen::BackupFile Item(const std::string& domain, const std::string& path, const std::string& content = "x",
                                  int flags = backupgen::kFlagFile) {
    backupgen::BackupFile f;
    f.domain = domain;
    f.relativePath = path;
    f.content = content;
    f.flags = flags;
    return f;
}

}  // namespace writertest
