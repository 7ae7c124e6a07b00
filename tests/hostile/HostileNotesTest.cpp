// Both notes databases made to hurt: absent, without the tables the readers query, a link that leads out
// of the backup. Each case states what the sample host answers, and nothing outside WORK_DIR changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backupgen/Notes.h"
#include "hostile/HostileSupport.h"
#include "ravelbox/IMemoManager.h"

using hostile::Answer;
using hostile::Sql;

namespace {

namespace fs = std::filesystem;

class HostileNotes : public hostile::HostileTest {
protected:
    void WriteWithNotes(const std::string& version) {
        backupgen::BackupPlan plan = SamplePlan(version);
        ASSERT_TRUE(backupgen::SampleNoteFiles(version, plan.files));
        WriteBackupDir(plan);
    }
    // The notes load of a device opened directly over the backup.
    int LoadNotes(const std::string& version) {
        host.backupPath = Utf8ToWide(Backup());
        host.productVersion = version;
        host.iosMajor = std::atoi(version.c_str());
        device = CRavelboxFactory::GetInstance(&host, false);
        IMemoManager* manager = nullptr;
        device->GetMemoManager(&manager, nullptr);
        const int answer = manager ? manager->LoadMemo() : -100;
        if (manager) manager->Release();
        CloseDevice();
        return answer;
    }
};

const Answer kUnreadable{2, "ravelbox: the notes cannot be read"};
const Answer kNone{1, "ravelbox: no notes database in this backup"};
const Answer kNoneToCopy{2, "ravelbox: the backup holds no notes database to copy"};

TEST_F(HostileNotes, NotesDatabasesThatAreAbsentTableLessOrLinksOut) {
    struct Database {
        const char* version;
        const char* domain;
        const char* path;
        Answer tableLessWipe;  // the copy vacuums; NoteStore.sqlite also deletes its marked objects
    };
    const Database databases[] = {
        {"8.4.1", "HomeDomain", "Library/Notes/notes.sqlite", {0, "notes wipe: done (code 46)"}},
        {"11.4", "AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite", {1, "notes wipe: failed (code 47)"}},
    };
    for (const Database& d : databases) {
        SCOPED_TRACE(d.version);
        const int major = std::atoi(d.version);
        const std::string stored = Stored(d.domain, d.path, major);

        WriteWithNotes(d.version);
        fs::remove(stored);
        Run("notes {B}", kNone, "absent");
        Run("wipe notes {B} --registry {W}", kNoneToCopy, "absent");
        EXPECT_EQ(LoadNotes(d.version), 0);

        WriteWithNotes(d.version);
        fs::remove(stored);
        testsupport::WriteText(stored, "");
        Sql(stored, "CREATE TABLE unrelated(x); INSERT INTO unrelated VALUES(1);");
        Run("notes {B}", kUnreadable, "no tables");
        Run("notes {B} --json", kUnreadable, "no tables");
        Run("wipe notes {B} --registry {W}", d.tableLessWipe, "no tables");
        Run("delete notes {B} --registry {W} --select 0", {2, "ravelbox: no notes record 0 (0 listed)"}, "no tables");
        EXPECT_EQ(LoadNotes(d.version), -2);

        // A link is no file of the backup: the reader refuses it and the registry copies nothing through it.
        WriteWithNotes(d.version);
        fs::rename(stored, Outside("elsewhere.db"));
        fs::create_symlink(Outside("elsewhere.db"), stored);
        Run("notes {B}", kUnreadable, "a link out");
        Run("wipe notes {B} --registry {W}", kNoneToCopy, "a link out");
        Run("delete notes {B} --registry {W} --attachments 0", kNoneToCopy, "a link out");
        EXPECT_EQ(LoadNotes(d.version), -2);
    }
}

}  // namespace
