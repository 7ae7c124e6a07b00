// Backup folder writer for iOS 10 and later (see BackupGen.h).
#include "backupgen/BackupGen.h"

#include <plist/plist.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "backupgen/Mbdb.h"

namespace backupgen {

namespace {

// Builds a backup folder from a plan: three property lists describing the device, an SQLite index
// with one row per item, and the content of the regular files. WriteBackup drives this, expanding
// the file list with its parent folders if asked and then using the same rows for the index and
// the disk. FileId ties the two together, as it gives both the row's key and the file's name. Each
// row also carries a keyed archive of the item's attributes, made by MBFileArchive.
// AppendManifestDbRowsToLog can later add rows to an index that already exists, leaving them in
// its write-ahead log.
constexpr int64_t kAppleEpochOffset = 978307200;  // Unix seconds at 2001-01-01
// The modes are octal Unix st_mode values: the leading digits give the type (regular file,
// directory, symbolic link) and the last three the permissions.
constexpr uint32_t kModeFile = 0100644;
constexpr uint32_t kModeDirectory = 040755;
constexpr uint32_t kModeSymlink = 0120755;
constexpr uint32_t kFileProtectionClass = 3;  // until first user authentication

// With fileID as primary key, two rows of the same domain and path make the second insert fail,
// and with it the whole index.
constexpr const char* kManifestSchema =
    "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);"
    "CREATE INDEX FilesDomainIdx ON Files(domain);"
    "CREATE INDEX FilesRelativePathIdx ON Files(domain, relativePath);"
    "CREATE INDEX FilesFlagsIdx ON Files(flags);"
    "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);";
constexpr const char* kInsertFile =
    "INSERT INTO Files (fileID, domain, relativePath, flags, file) VALUES (?, ?, ?, ?, ?);";

// Owns one plist node tree.
struct Node {
    explicit Node(plist_t node) : node(node) {}
    ~Node() { plist_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    plist_t node;
};

// Property list dates count seconds from 2001, so 1492030000 becomes 513722800. The 32-bit result
// has room for times up to early 2069.
plist_t Date(int64_t unixSeconds) { return plist_new_date(static_cast<int32_t>(unixSeconds - kAppleEpochOffset), 0); }
plist_t Data(const std::string& bytes) { return plist_new_data(bytes.data(), bytes.size()); }
// The dictionary takes ownership of the value, so a node passed here must not be freed or put into
// a Node afterwards.
void Set(plist_t dict, const char* key, plist_t value) { plist_dict_set_item(dict, key, value); }
void SetText(plist_t dict, const char* key, const std::string& text) { Set(dict, key, plist_new_string(text.c_str())); }
void SetNumber(plist_t dict, const char* key, uint64_t value) { Set(dict, key, plist_new_uint(value)); }

// The library allocates the buffer, so it is copied and then released with the library's own
// function. If no buffer comes back, the result is an empty string.
std::string Binary(plist_t node) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    std::string out(bytes ? bytes : "", bytes ? length : 0);
    plist_to_bin_free(bytes);
    return out;
}

std::string Xml(plist_t node) {
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &text, &length);
    std::string out(text ? text : "", text ? length : 0);
    plist_to_xml_free(text);
    return out;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The backup's identifier as Status.plist writes it: 8-4-4-4-12 upper-case hex.
std::string BackupUuid(const DeviceDescription& device) {
    // FileId serves here purely as a hash, so the same device and backup time give the same
    // identifier again. The groups use the first 32 hex digits (8 + 4 + 4 + 4 + 12), and the rest
    // of the 40 are dropped.
    std::string hex = Upper(FileId("Status", device.uniqueId + std::to_string(device.backupTime)));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

// Describes a class the way a keyed archive does: its name, then the chain from the class itself
// up to NSObject, in that order.
plist_t ClassDict(const char* name, std::initializer_list<const char*> classes) {
    plist_t dict = plist_new_dict();
    SetText(dict, "$classname", name);
    plist_t list = plist_new_array();
    for (const char* c : classes) plist_array_append_item(list, plist_new_string(c));
    Set(dict, "$classes", list);
    return dict;
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

// Shares the hash with the older index format, so an item has the same id in either kind of
// backup.
std::string FileId(const std::string& domain, const std::string& relativePath) {
    return MbdbFileId(domain, relativePath);
}

std::string InfoPlistXml(const DeviceDescription& device) {
    Node root(plist_new_dict());
    plist_t r = root.node;
    if (!device.whatsAppVersion.empty()) {
        // iTunes keeps each application's store metadata as an XML property list in data.
        Node metadata(plist_new_dict());
        SetText(metadata.node, "bundleShortVersionString", device.whatsAppVersion);
        SetText(metadata.node, "softwareVersionBundleId", "net.whatsapp.WhatsApp");
        plist_t app = plist_new_dict();
        Set(app, "iTunesMetadata", Data(Xml(metadata.node)));
        plist_t applications = plist_new_dict();
        Set(applications, "net.whatsapp.WhatsApp", app);
        Set(r, "Applications", applications);
    }
    SetText(r, "Build Version", device.buildVersion);
    SetText(r, "Device Name", device.deviceName);
    SetText(r, "Display Name", device.deviceName);
    // A 40-character identifier is cut to 32 here, and a shorter one is used whole. Further down,
    // the target identifier keeps the case it was given while the unique identifier is
    // upper-cased.
    SetText(r, "GUID", Upper(device.uniqueId.substr(0, 32)));
    SetText(r, "ICCID", device.iccid);
    SetText(r, "IMEI", device.imei);
    Set(r, "Installed Applications", plist_new_array());
    Set(r, "Last Backup Date", Date(device.backupTime));
    SetText(r, "Phone Number", device.phoneNumber);
    SetText(r, "Product Name", device.productName);
    SetText(r, "Product Type", device.productType);
    SetText(r, "Product Version", device.productVersion);
    SetText(r, "Serial Number", device.serialNumber);
    SetText(r, "Target Identifier", device.uniqueId);
    SetText(r, "Target Type", "Device");
    SetText(r, "Unique Identifier", Upper(device.uniqueId));
    Set(r, "iTunes Files", plist_new_dict());
    Set(r, "iTunes Settings", plist_new_dict());
    SetText(r, "iTunes Version", device.itunesVersion);
    return Xml(r);
}

std::string ManifestPlistBinary(const DeviceDescription& device) {
    Node root(plist_new_dict());
    plist_t r = root.node;
    Set(r, "Applications", plist_new_dict());
    // An empty key bag leaves the key out instead of writing empty data, and the manifest key
    // below is treated likewise. The encrypted flag just sets IsEncrypted; nothing here encrypts
    // anything.
    if (!device.keybag.empty()) Set(r, "BackupKeyBag", Data(device.keybag));
    Set(r, "Date", Date(device.backupTime));
    Set(r, "IsEncrypted", plist_new_bool(device.encrypted ? 1 : 0));
    plist_t lockdown = plist_new_dict();
    SetText(lockdown, "BuildVersion", device.buildVersion);
    SetText(lockdown, "DeviceName", device.deviceName);
    SetText(lockdown, "ProductType", device.productType);
    SetText(lockdown, "ProductVersion", device.productVersion);
    SetText(lockdown, "SerialNumber", device.serialNumber);
    SetText(lockdown, "UniqueDeviceID", device.uniqueId);
    Set(lockdown, "com.apple.MobileDeviceCrashCopy", plist_new_dict());
    Set(lockdown, "com.apple.TerminalFlashr", plist_new_dict());
    Set(lockdown, "com.apple.mobile.data_sync", plist_new_dict());
    Set(lockdown, "com.apple.mobile.iTunes.accessories", plist_new_dict());
    Set(r, "Lockdown", lockdown);
    if (!device.manifestKey.empty()) Set(r, "ManifestKey", Data(device.manifestKey));
    SetText(r, "SystemDomainsVersion", "24.0");
    SetText(r, "Version", "10.0");
    Set(r, "WasPasscodeSet", plist_new_bool(0));
    return Binary(r);
}

std::string StatusPlistBinary(const DeviceDescription& device) {
    Node root(plist_new_dict());
    plist_t r = root.node;
    SetText(r, "BackupState", "new");
    Set(r, "Date", Date(device.backupTime));
    Set(r, "IsFullBackup", plist_new_bool(0));
    SetText(r, "SnapshotState", "finished");
    // The identifier is derived from the same backup time as the date above, so changing that time
    // changes both.
    SetText(r, "UUID", BackupUuid(device));
    SetText(r, "Version", "3.2");
    return Binary(r);
}

// Writes the item as a keyed archive, where objects refer to each other by their index in
// $objects. Indexes 0 to 2 are fixed: "$null", the record and the path. A plain file adds just the
// class description at 3, while a file with an encryption key has the key at 3, its class at 4 and
// the MBFile class at 5.
std::string MBFileArchive(const BackupFile& file, uint64_t inode) {
    Node root(plist_new_dict());
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t record = plist_new_dict();
    // The record joins the array while still empty. The array owns it from here on, but the
    // pointer stays valid and the later calls fill it in place.
    plist_array_append_item(objects, record);  // UID 1
    plist_array_append_item(objects, plist_new_string(file.relativePath.c_str()));  // UID 2
    // Holds the index of the next object to be appended. Each reference made from it needs its
    // object appended in the same order, or the references below point at the wrong entries.
    uint64_t next = 3;

    uint32_t mode = file.flags == kFlagDirectory ? kModeDirectory : file.flags == kFlagSymlink ? kModeSymlink : kModeFile;
    // A class set on the item wins. Zero counts as unset and becomes the default for regular
    // files, while folders and links keep 0.
    uint32_t protection = file.protectionClass ? file.protectionClass : file.flags == kFlagFile ? kFileProtectionClass : 0;
    // A recorded size of zero or more overrides the content's length, so the index can state a
    // size that differs from the bytes on disk. A negative value means the real length is used,
    // and folders and links get 0.
    uint64_t size = file.flags != kFlagFile ? 0 : file.recordedSize >= 0 ? static_cast<uint64_t>(file.recordedSize) : file.content.size();
    // A negative birth time means unset and falls back to the item's main time; the status change
    // time below works the same way.
    SetNumber(record, "Birth", static_cast<uint64_t>(file.birth >= 0 ? file.birth : file.time));
    SetNumber(record, "Flags", 0);
    SetNumber(record, "GroupID", file.groupId);
    SetNumber(record, "InodeNumber", inode);
    SetNumber(record, "LastModified", static_cast<uint64_t>(file.time));
    SetNumber(record, "LastStatusChange", static_cast<uint64_t>(file.statusChange >= 0 ? file.statusChange : file.time));
    SetNumber(record, "Mode", mode);
    SetNumber(record, "ProtectionClass", protection);
    Set(record, "RelativePath", plist_new_uid(2));
    SetNumber(record, "Size", size);
    SetNumber(record, "UserID", file.userId);
    if (file.flags == kFlagSymlink) {
        Set(record, "Target", plist_new_uid(next++));
        plist_array_append_item(objects, plist_new_string(file.linkTarget.c_str()));
    }
    // An item gets a key or a digest, not both: with a key present the digest is ignored. The key
    // sits in an NSMutableData object with its own class entry and so takes two indexes, while the
    // digest is plain data and takes one.
    if (!file.encryptionKey.empty()) {
        Set(record, "EncryptionKey", plist_new_uid(next++));
        plist_t data = plist_new_dict();
        Set(data, "NS.data", Data(file.encryptionKey));
        // At this point next has already moved past the key object, so it is the index of the
        // class description appended right after it. The increment below then steps over that
        // entry.
        Set(data, "$class", plist_new_uid(next + 0));
        plist_array_append_item(objects, data);
        plist_array_append_item(objects, ClassDict("NSMutableData", {"NSMutableData", "NSData", "NSObject"}));
        ++next;
    } else if (!file.digest.empty()) {
        Set(record, "Digest", plist_new_uid(next++));
        plist_array_append_item(objects, Data(file.digest));
    }
    // The class description goes in last, so its index depends on the optional objects before it:
    // 3 with none of them, 4 for a link.
    Set(record, "$class", plist_new_uid(next));
    plist_array_append_item(objects, ClassDict("MBFile", {"MBFile", "NSObject"}));

    Set(root.node, "$version", plist_new_uint(100000));
    Set(root.node, "$objects", objects);
    SetText(root.node, "$archiver", "NSKeyedArchiver");
    plist_t top = plist_new_dict();
    Set(top, "root", plist_new_uid(1));
    Set(root.node, "$top", top);
    return Binary(root.node);
}

// Puts each folder before what it contains and lists it once per domain.
// "Media/DCIM/100APPLE/IMG_0001.JPG" yields rows for the domain's root (an empty path), "Media",
// "Media/DCIM" and "Media/DCIM/100APPLE", then the file itself. Regular files and links are not
// checked for repeats.
std::vector<BackupFile> WithFolders(const std::vector<BackupFile>& files) {
    std::vector<BackupFile> rows;
    std::set<std::pair<std::string, std::string>> seen;
    auto folder = [&](const std::string& domain, const std::string& path) {
        // A folder seen before is skipped, because a second row with the same id would break the
        // index's primary key.
        if (!seen.insert({domain, path}).second) return;
        BackupFile row;
        row.domain = domain;
        row.relativePath = path;
        row.flags = kFlagDirectory;
        rows.push_back(row);
    };
    for (const BackupFile& file : files) {
        folder(file.domain, "");
        for (size_t slash = file.relativePath.find('/'); slash != std::string::npos;
             slash = file.relativePath.find('/', slash + 1))
            folder(file.domain, file.relativePath.substr(0, slash));
        // A folder listed by the caller takes the same route as a derived one, so it appears once
        // even if an earlier file already implied it. Its row is made afresh from the domain and
        // path.
        if (file.flags == kFlagDirectory) {
            folder(file.domain, file.relativePath);
            continue;
        }
        rows.push_back(file);
    }
    return rows;
}

// If the file can't be opened, bytes keeps its old content; after a read error it holds the part
// read so far.
bool ReadFileBytes(const std::string& path, std::string& bytes) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    bytes.clear();
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
    // fread returns 0 at the end of the file as well as on an error, so the stream has to be asked
    // which it was before it is closed.
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

ScratchFolder::ScratchFolder(const std::string& prefix) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards. On
    // failure path_ stays empty, which the destructor takes as nothing to remove.
    if (!ec && mkdtemp(pattern.data())) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered bytes may not reach the disk until then. Empty content succeeds and leaves
    // a 0-byte file.
    return std::fclose(f) == 0 && ok;
}

namespace {

// Inserts the rows in one transaction, their records numbered from inode.
bool InsertManifestRows(sqlite3* db, const std::vector<BackupFile>& rows, uint64_t inode) {
    // One transaction makes the rows all or nothing: after a failure COMMIT is not reached, and
    // closing the connection rolls the insertions back.
    bool ok = Exec(db, "BEGIN;");
    sqlite3_stmt* stmt = nullptr;
    ok = ok && sqlite3_prepare_v2(db, kInsertFile, -1, &stmt, nullptr) == SQLITE_OK;
    for (size_t i = 0; ok && i < rows.size(); ++i) {
        const BackupFile& row = rows[i];
        const std::string id = FileId(row.domain, row.relativePath);
        const std::string archive = MBFileArchive(row, inode++);
        sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, row.domain.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, row.relativePath.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 4, row.flags);
        sqlite3_bind_blob(stmt, 5, archive.data(), static_cast<int>(archive.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
        // A statement has to be reset before new values can be bound for the next row.
        sqlite3_reset(stmt);
    }
    // Runs after failures too, since an open statement would make the later sqlite3_close report
    // busy. Finalizing a null statement does nothing.
    sqlite3_finalize(stmt);
    return ok && Exec(db, "COMMIT;");
}

}  // namespace

bool WriteManifestDb(const std::string& path, const std::vector<BackupFile>& rows) {
    // An old index has to go first, as CREATE TABLE would fail on its existing tables. The result
    // is ignored because the file may not exist.
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails, and that handle must be closed
        // as well.
        sqlite3_close(db);
        return false;
    }
    // Records are numbered from 100000 here and from 200000 when rows are appended to the log, so
    // the two ranges stay apart for up to 100000 original rows.
    bool ok = Exec(db, kManifestSchema) && InsertManifestRows(db, rows, 100000);
    return sqlite3_close(db) == SQLITE_OK && ok;
}

bool AppendManifestDbRowsToLog(const std::string& path, const std::vector<BackupFile>& rows) {
    sqlite3* db = nullptr;
    // Without the create flag a missing index is an error, so WriteManifestDb has to run first.
    // The rows must also be new to it, because ids are unique.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    // When the last connection closes, SQLite normally copies the log into the database and
    // deletes it. Turning that off before closing leaves the new rows in the "-wal" file beside
    // the index. The journal mode is set before the insertions because it cannot change inside a
    // transaction.
    bool ok = sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) == SQLITE_OK &&
              Exec(db, "PRAGMA journal_mode=WAL;") && InsertManifestRows(db, rows, 200000);
    return sqlite3_close(db) == SQLITE_OK && ok;
}

bool WriteBackup(const std::string& folder, const BackupPlan& plan) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    bool ok = WriteFileBytes(folder + "/Info.plist", InfoPlistXml(plan.device)) &&
              WriteFileBytes(folder + "/Manifest.plist", ManifestPlistBinary(plan.device)) &&
              WriteFileBytes(folder + "/Status.plist", StatusPlistBinary(plan.device));
    // For the three sample files the expansion gives 12 rows: 4, 5 and 3 for the three domains.
    // Without it the plan's list is used as it stands, parents included or not.
    const std::vector<BackupFile> rows = plan.addFolders ? WithFolders(plan.files) : plan.files;
    ok = ok && WriteManifestDb(folder + "/Manifest.db", rows);
    for (const BackupFile& row : rows) {
        if (!ok) break;
        // Folders and links exist as index rows alone; their id has no file on disk.
        if (row.flags != kFlagFile) continue;
        const std::string id = FileId(row.domain, row.relativePath);
        const std::string sub = folder + "/" + id.substr(0, 2);
        std::filesystem::create_directories(sub, ec);
        // The content is written in full, whatever size the record states.
        ok = !ec && WriteFileBytes(sub + "/" + id, row.content);
    }
    return ok;
}

std::vector<BackupFile> SampleFiles() {
    std::vector<BackupFile> files(3);
    files[0].domain = "HomeDomain";
    files[0].relativePath = "Library/Preferences/com.apple.springboard.plist";
    files[0].content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>SBShowBatteryPercentage</key>\n\t<true/>\n</dict>\n</plist>\n";
    files[1].domain = "CameraRollDomain";
    files[1].relativePath = "Media/DCIM/100APPLE/IMG_0001.JPG";
    // The length 11 is given because the literal contains zero bytes, and without it the string
    // would end after four. With 64 filler bytes and two closing bytes the file is 77 bytes long.
    files[1].content = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(64, '\x11') + "\xFF\xD9";
    files[2].domain = "AppDomain-com.example.notes";
    files[2].relativePath = "Documents/readme.txt";
    files[2].content = "A note kept by a sample app.\n";
    return files;
}

}  // namespace backupgen
