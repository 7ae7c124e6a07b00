// `ravelbox restore` killed with SIGKILL at several points of its run, in a child process, into a
// destination of each index generation: its index is the old one or the new one, never a mix, and
// passes its checker; the destination still loads through the device; the source is unchanged; and a
// repeated run completes.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "backupgen/Mbdb.h"
#include "mbdb/MbdbCodec.h"
#include "backupgen/SmsDb.h"
#include "hostile/HostileSupport.h"
#include "support/RestoreCheck.h"

using hostile::Answer;

namespace {

namespace fs = std::filesystem;

constexpr int kBigFiles = 10;
constexpr size_t kBigFileSize = 3 << 20;

// The index as its row set: fileID (Manifest.db) or the record's kind, domain and path, with the size,
// one a line in order. "unreadable" when it does not read.
std::string IndexOf(const std::string& folder) {
    std::string bytes, rows;
    if (backupgen::ReadFileBytes(folder + "/Manifest.mbdb", bytes)) {
        MbdbCSet* set = mbdb_parse(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        if (!set) return "unreadable";
        for (const MbdbCRecord* r : set->records)
            rows += std::to_string(r->mode >> 12) + "|" + (r->domain ? r->domain : "") + "|" + (r->path ? r->path : "") +
                    "|" + std::to_string(r->size) + "\n";
        mbdb_free(set);
        return rows;
    }
    // As SQLite itself reads it, a log or journal beside it included.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((folder + "/Manifest.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "unreadable";
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT fileID, domain, relativePath, flags FROM Files ORDER BY fileID", -1, &stmt, nullptr);
    if (!stmt) rows = "unreadable";
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        for (int i = 0; i < 4; ++i) {
            const unsigned char* text = sqlite3_column_text(stmt, i);
            rows += (text ? reinterpret_cast<const char*>(text) : "") + std::string(i == 3 ? "\n" : "|");
        }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

size_t NewFiles(const std::string& folder, const std::map<std::string, std::string>& before) {
    size_t count = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !before.count(fs::relative(it->path(), folder, ec).string())) ++count;
    return count;
}

class RestoreKill : public hostile::HostileTest {
protected:
    std::string Source() const { return dir.File("source"); }

    // The source: the sample SMS side and big attachments, so the copying lasts while the test watches.
    void WriteSource(const std::string& productVersion) {
        backupgen::BackupPlan plan = SamplePlan(productVersion);
        for (int i = 0; i < kBigFiles; ++i) {
            backupgen::BackupFile big;
            big.domain = "MediaDomain";
            big.relativePath = "Library/SMS/Attachments/0" + std::to_string(i) + "/IMG_" + std::to_string(1000 + i) + ".MOV";
            big.content = std::string(kBigFileSize, static_cast<char>('a' + i));
            plan.files.push_back(big);
        }
        fs::remove_all(Source());
        ASSERT_TRUE(std::atoi(productVersion.c_str()) <= 9 ? backupgen::WriteMbdbBackup(Source(), plan)
                                                           : backupgen::WriteBackup(Source(), plan));
    }

    std::vector<std::string> Check(const std::string& before) const {
        // before: the old Manifest.mbdb's bytes, when its records must all still be there
        return fs::exists(Backup() + "/Manifest.mbdb") ? testsupport::CheckManifestMbdbBackup(Backup(), before)
                                                       : testsupport::CheckManifestDbBackup(Backup());
    }

    // The destination before the restore: a backup of the version without the SMS side.
    static backupgen::BackupPlan DestinationPlan(const std::string& productVersion) {
        backupgen::BackupPlan plan;
        plan.device.productVersion = productVersion;
        plan.files = backupgen::SampleFiles();
        return plan;
    }

    // `ravelbox restore` writes into BACKUP_DIR: the source and everything else around must stay.
    void Restore(const std::string& what, const char* kinds = "full") {
        const std::map<std::string, std::string> before = Beside();
        const testsupport::CommandRun run =
            testsupport::RunRavelbox("restore " + testsupport::Quote(Source()) + " " + testsupport::Quote(Backup()) + " --kinds " + kinds);
        EXPECT_EQ(run.exitCode, 0) << what << "\n" << run.out << run.err;
        EXPECT_EQ(run.out.find("restore: done (0)\n"), 0u) << what << "\n" << run.out;
        EXPECT_EQ(Changed(before, Beside()), "") << what;
    }

    // The parent folder without the destination and WORK_DIR.
    std::map<std::string, std::string> Beside() const {
        std::map<std::string, std::string> listing = Listing();
        for (auto it = listing.begin(); it != listing.end();)
            it = it->first == "backup" || it->first.rfind("backup/", 0) == 0 ? listing.erase(it) : std::next(it);
        return listing;
    }
};

}  // namespace

TEST_F(RestoreKill, AKilledRestoreLeavesTheOldIndexOrTheNewOne) {
    for (const char* version : {"11.4", "9.3.5"}) {
        WriteSource(version);
        const std::map<std::string, std::string> source = testsupport::Snapshot(Source());
        // What a whole run makes of the destination: the new index.
        WriteBackupDir(DestinationPlan(version));
        const std::string oldIndex = IndexOf(Backup());
        std::string oldBytes;  // a Manifest.mbdb's bytes, for its checker
        backupgen::ReadFileBytes(Backup() + "/Manifest.mbdb", oldBytes);
        Restore(std::string(version) + ", a whole run");
        const std::string newIndex = IndexOf(Backup());
        ASSERT_NE(newIndex, oldIndex) << version;

        std::map<std::string, std::string> destination;
        std::set<std::string> rootNames;
        fs::file_time_type indexTime;
        auto IndexTouched = [&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(Backup(), ec))
                if (!rootNames.count(entry.path().filename().string())) return true;  // a journal or a temporary index
            const std::string index = Backup() + (fs::exists(Backup() + "/Manifest.mbdb") ? "/Manifest.mbdb" : "/Manifest.db");
            return fs::last_write_time(index, ec) != indexTime;
        };
        struct Point {
            const char* name;
            std::function<bool()> reached;
        };
        const Point points[] = {
            {"at the start", [] { return true; }},
            {"while the files are copied", [&] { return NewFiles(Backup(), destination) >= 2; }},
            {"late in the copying", [&] { return NewFiles(Backup(), destination) >= kBigFiles; }},
            // Watched by names and times only: opening the index while it is written would take locks.
            {"while the index is saved", [&] { return IndexTouched(); }},
        };
        int killed = 0;
        for (const Point& point : points) {
            const std::string what = std::string(version) + ", killed " + point.name;
            WriteBackupDir(DestinationPlan(version));
            destination = testsupport::Snapshot(Backup());
            rootNames.clear();
            for (const auto& entry : fs::directory_iterator(Backup())) rootNames.insert(entry.path().filename().string());
            indexTime = fs::last_write_time(Backup() + (fs::exists(Backup() + "/Manifest.mbdb") ? "/Manifest.mbdb" : "/Manifest.db"));
            killed += KillWhen({"restore", Source(), Backup(), "--kinds", "full"}, point.reached) ? 1 : 0;
            const std::string index = IndexOf(Backup());
            EXPECT_TRUE(index == oldIndex || index == newIndex) << what << ": the index is neither the old nor the new one";
            EXPECT_EQ(Check(index == oldIndex ? oldBytes : std::string()), std::vector<std::string>{}) << what;
            EXPECT_EQ(Changed(source, testsupport::Snapshot(Source())), "") << what << ": the source changed";
            // sms.db may be in place before the index names it; the device finds it by its id either way.
            const hostile::DeviceAnswer device = Open(version, "", what);
            EXPECT_GE(device.sms, 0) << what;

            Restore(what + ", run again");
            EXPECT_EQ(IndexOf(Backup()), newIndex) << what << ", run again";
            EXPECT_EQ(Check(std::string()), std::vector<std::string>{}) << what << ", run again";
            Run("sms {B}", {0, "3 conversations, 9 messages"}, what + ", run again");
        }
        // The watch is too slow for some points on a fast machine; most kills must land mid-run.
        EXPECT_GE(killed, 3) << version;
    }
}

// The state a kill between the copying and the index leaves, made on purpose: sms.db lies in place,
// the index does not name it. The next run must index it, not take it for a file it replaced.
TEST_F(RestoreKill, AFileAKilledRunLeftUnindexedGetsItsRecordFromTheNextRun) {
    for (const char* version : {"11.4", "9.3.5"}) {
        const int major = std::atoi(version);
        WriteSource(version);
        WriteBackupDir(DestinationPlan(version));
        std::string oldBytes;
        backupgen::ReadFileBytes(Backup() + "/Manifest.mbdb", oldBytes);
        const std::string id = backupgen::FileId("HomeDomain", "Library/SMS/sms.db");
        const std::string at = major <= 9 ? "/" + id : "/" + id.substr(0, 2) + "/" + id;
        fs::create_directories(fs::path(Backup() + at).parent_path());
        fs::copy_file(Source() + at, Backup() + at);
        Restore(version, "sms");
        const std::vector<testsupport::DomainPath> restored = {{"HomeDomain", "Library/SMS/sms.db"}};
        EXPECT_EQ(major <= 9 ? testsupport::CheckManifestMbdbBackup(Backup(), oldBytes, restored)
                             : testsupport::CheckManifestDbBackup(Backup(), restored),
                  std::vector<std::string>{})
            << version;
        const std::string index = IndexOf(Backup());
        EXPECT_NE(index.find("|HomeDomain|Library/SMS/sms.db|"), std::string::npos) << version << "\n" << index;
        EXPECT_NE(index.find("|HomeDomain|Library/SMS|"), std::string::npos) << version << "\n" << index;
    }
}
