// The calendar, photo library, Safari and voice-memo databases made to hurt the reader: bytes that are
// no database, a database without the tables read, and a link that leads out of the backup. Each
// listing and wipe states its answer, and nothing outside WORK_DIR changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backupgen/Calendar.h"
#include "backupgen/LocationHistory.h"
#include "backupgen/Safari.h"
#include "backupgen/VoiceMemos.h"
#include "hostile/HostileSupport.h"

using hostile::Answer;
using hostile::HostileTest;

namespace {

namespace fs = std::filesystem;

struct Database {
    const char* domain;
    const char* path;
    const char* listing;   // the command that lists it
    const char* category;  // the erasing category that copies it; null: none
    const char* what;      // how the host names it when it cannot be read
};
const Database kDatabases[] = {
    {backupgen::kCalendarDomain, backupgen::kCalendarPath, "calendar", "calendar", "the calendar"},
    {backupgen::kPhotosDomain, backupgen::kPhotosPath, "locations", nullptr, "the photo library"},
    {backupgen::kBookmarksDomain, backupgen::kBookmarksPath, "bookmarks", "bookmarks", "the Safari bookmarks"},
    {backupgen::kHistoryDomain, backupgen::kHistoryPath, "history", "history", "the Safari history"},
    {backupgen::kVoiceMemoDomain, backupgen::kRecordingsPath, "voicememos", "voicememos", "the voice memos"},
};

class PimHostile : public HostileTest {
protected:
    void WriteSample() {
        backupgen::BackupPlan plan = SamplePlan("11.4");
        ASSERT_TRUE(backupgen::CalendarFiles(backupgen::SampleCalendar(), plan.files));
        ASSERT_TRUE(backupgen::PhotosFiles({{"512733600", 52.5, 13.4}}, plan.files));
        ASSERT_TRUE(backupgen::BookmarksFiles(backupgen::SampleBookmarks(), plan.files));
        ASSERT_TRUE(backupgen::HistoryFiles(backupgen::SampleHistory(), plan.files));
        ASSERT_TRUE(backupgen::VoiceMemoFiles(backupgen::SampleVoiceMemos(11), plan.files));
        WriteBackupDir(plan);
    }
    std::string Unreadable(const Database& database) const { return std::string("ravelbox: ") + database.what + " cannot be read"; }
};

}  // namespace

TEST_F(PimHostile, DatabasesThatAreNoneOrLackTheirTables) {
    struct Case {
        const char* name;
        std::string sql;  // empty: the bytes are no database at all
    };
    const Case cases[] = {
        {"no database", ""},
        {"no tables of its kind", "CREATE TABLE unrelated(x); INSERT INTO unrelated VALUES(1);"},
    };
    for (const Case& c : cases) {
        WriteSample();
        for (const Database& database : kDatabases)
            hostile::WriteHostileDatabase(Stored(database.domain, database.path, 11), c.sql);
        for (const Database& database : kDatabases) {
            const std::string what = std::string(c.name) + ": " + database.listing;
            // A photo library of a layout without the assets read has no points; the others cannot be read.
            const bool noPoints = !c.sql.empty() && std::string(database.listing) == "locations";
            Run(std::string(database.listing) + " {B}", noPoints ? Answer{0, "0 points"} : Answer{2, Unreadable(database)},
                what);
            if (!database.category) continue;
            // The wipe vacuums what SQLite can open; bytes that are no database fail.
            const std::string failed = std::string(database.category) + " wipe: failed";
            const std::string done = std::string(database.category) + " wipe: done";
            Run(std::string("wipe ") + database.category + " {B} --registry {W}",
                c.sql.empty() ? Answer{1, failed} : Answer{0, done}, what);
        }
        Run("delete calendar {B} --registry {W} --select 0", {2, "ravelbox: no calendar record 0 (0 listed)"}, c.name);
    }
}

TEST_F(PimHostile, DatabasesThatLinkOutOfTheBackup) {
    WriteSample();
    for (const Database& database : kDatabases) {
        const std::string path = Stored(database.domain, database.path, 11);
        const std::string outside = Outside(std::string(database.listing) + "-elsewhere.db");
        fs::rename(path, outside);
        fs::create_symlink(outside, path);
    }
    for (const Database& database : kDatabases) {
        // A link is no file of the backup: the reader refuses it and the registry copies nothing through it.
        Run(std::string(database.listing) + " {B}", {2, Unreadable(database)}, database.listing);
        if (database.category)
            Run(std::string("wipe ") + database.category + " {B} --registry {W}",
                {2, std::string("ravelbox: the backup holds no ") + database.path + " to copy"}, database.listing);
    }
    Run("delete history {B} --registry {W} --select 0", {2, "ravelbox: the backup holds no Library/Safari/History.db to copy"});
}
