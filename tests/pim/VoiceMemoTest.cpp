// Voice memos: recordings newest first with the place of their audio file in both backup generations,
// one memo for a recording in both databases, restored recordings with their fractional durations,
// ".mddata", a recording only in the indexed log, the load's answers and texts, and the wipe of
// Recordings.db alone.
#include <cstring>

#include "backupgen/VoiceMemos.h"
#include "deepsift/DbFileClass.h"
#include "pim/PimTestFixture.h"
#include "pim/VoiceMemoManager.h"

namespace {

using backupgen::RecordingRow;
using backupgen::StoredRecordingPath;
using backupgen::VoiceMemoPlan;
using testsupport::RecordingCallback;

// The label of the sample's deleted recording, used both as the expected label of the restored
// memo and as the bytes that a wipe must remove from Recordings.db.
const std::string kMarker = "DELETED-MEMO-7d41";

// The place of a recording's audio file below a root, in the layout of the major: "\id" or "\xx\id".
std::string Place(const std::string& name, bool flat) {
    // The id is computed from the domain and the relative path together, so a change in either
    // gives a different file place.
    const std::string id = backupgen::FileId("MediaDomain", "Media/Recordings/" + name + ".m4a");
    // An id starting with "ab" gives "\ab\ab..." in the nested layout and just "\ab..." in the
    // flat one. The separators are backslashes because that is how the manager writes audio paths.
    return flat ? "\\" + id : "\\" + id.substr(0, 2) + "\\" + id;
}

// Loading tests read a written backup, one test calls the path and row helpers directly without a
// device, and the wipe test uses the flat copies in the work folder.
class VoiceMemoTest : public pimtest::PimBackupTest<CVoiceMemoManager, IVoiceMemoManager, &IDevice::GetVoiceMemoManager> {
protected:
    std::vector<backupgen::BackupFile> Files(const VoiceMemoPlan& plan) {
        std::vector<backupgen::BackupFile> files;
        std::string error;
        EXPECT_TRUE(backupgen::VoiceMemoFiles(plan, files, &error)) << error;
        return files;
    }
    // Each memo as "label|date|duration|path", the root written ROOT, "|restored" for a restored one.
    std::vector<std::string> Listed(const std::string& root) const {
        std::vector<std::string> out;
        const std::wstring wideRoot = Utf8ToWide(root);
        for (int i = 0; i < manager->GetCount(); ++i) {
            const CVoiceMemo* m = manager->GetVoiceMemoByIndex(i);
            std::wstring path = m->audioPath;
            // Only a leading root is replaced. A path below some other folder stays as it is and
            // makes the comparison fail, and an empty path stays empty.
            if (path.compare(0, wideRoot.size(), wideRoot) == 0) path = L"ROOT" + path.substr(wideRoot.size());
            out.push_back(m->label + "|" + std::to_string(m->date) + "|" + std::to_string(m->duration) + "|" +
                          WideToUtf8(path) + (m->deleted ? "|restored" : ""));
        }
        return out;
    }
};

TEST_F(VoiceMemoTest, MemosWithTheirAudioFilesInEveryGeneration) {
    struct Case {
        const char* version;
        bool flat;
        bool cloud;
    };
    // The three versions cover flat storage, nested storage, and nested storage with a
    // CloudRecordings.db beside Recordings.db.
    for (const Case& c : {Case{"9.3.5", true, false}, Case{"10.3.1", false, false}, Case{"12.4", false, true}}) {
        SCOPED_TRACE(c.version);
        // atoi stops at the first dot, so "10.3.1" gives 10, the major the sample is built for.
        Write(c.version, Files(backupgen::SampleVoiceMemos(std::atoi(c.version))));
        const auto before = testsupport::Snapshot(Root());
        testsupport::LogCapture log;
        Open(c.version);
        ITask* task = manager->CreateLoadTask();
        EXPECT_EQ(task->Dowork(), 0);
        delete task;
        // The first recording has no label, hence the leading bar. "Newest first" holds within one
        // database: "Cloud only" has the latest date, 512820000, yet follows the memos of
        // Recordings.db. The restored memo comes last, with date 0.
        std::vector<std::string> expected = {"|512740800|61|ROOT" + Place("20170401 120000", c.flat),
                                             "Lecture|512733600|12|ROOT" + Place("20170401 100000", c.flat)};
        // The synced copy of "Lecture" is the same recording: one memo, from Recordings.db.
        if (c.cloud) expected.push_back("Cloud only|512820000|5|ROOT" + Place("20170402 100000", false));
        expected.push_back(kMarker + "|0|33|ROOT" + Place("20170331 224000", c.flat) + "|restored");
        EXPECT_EQ(Listed(Root()), expected);
        // The bound leaves out the last entry, which is the restored memo: its recording was
        // deleted, so the test does not ask for its audio file. The backslashes are turned round
        // so that the file system can find the path on any platform.
        for (int i = 0; i + 1 < manager->GetCount(); ++i) {  // every live memo's file is there
            std::wstring path = manager->GetVoiceMemoByIndex(i)->audioPath;
            for (wchar_t& ch : path)
                if (ch == L'\\') ch = L'/';
            EXPECT_TRUE(std::filesystem::is_regular_file(WideToUtf8(path))) << WideToUtf8(path);
        }
        EXPECT_EQ(testsupport::Snapshot(Root()), before);
        const std::string text = log.Text();
        // The left side is true when the log lacks the message. Of the three versions only 10.3.1
        // must log it: 12.4 has the database, and 9.3.5 lacks it but must stay silent about it.
        EXPECT_EQ(text.find("[Ravelbox] : " + kCloudRecordingsDbFileId + " memo failed for not file") == std::string::npos,
                  c.cloud || c.flat);
        for (const char* line : {"[Ravelbox] : CVoiceMemoLoadTask dowork", "[Ravelbox] : CMemoManager load memo",
                                 "[Ravelbox] : GetVoiceMemoFromSqliteTable", "[Ravelbox] : GetMemoFromSqliteTable End",
                                 "[Ravelbox] : GetDeletedMemoFromSqliteFile", "[Ravelbox] : CMemoManager load memo end"})
            EXPECT_NE(text.find(line), std::string::npos) << line;
        // The task above has already loaded the list. A repeated load answers 0 and adds nothing,
        // where a first successful load answers 1.
        EXPECT_EQ(manager->LoadVoiceMemo(), 0);  // loaded once
        EXPECT_EQ(manager->GetVoiceMemoByIndex(manager->GetCount()), nullptr);
        EXPECT_NE(log.Text().find("[Ravelbox] : CMemoManager GetMemoByIndex failed for index too large"),
                  std::string::npos);
        // Unlike the history manager, this one hands out no delete task here, even for a valid
        // live memo, so there is nothing to run or release.
        EXPECT_EQ(manager->DeleteSeletedRecord({manager->GetVoiceMemoByIndex(0)}, nullptr), nullptr);
        Reset();
    }
}

TEST_F(VoiceMemoTest, RecordingsWithoutAStoredPathAreNeverMerged) {
    VoiceMemoPlan plan;
    // Both rows have an empty stored path. If empty paths counted as equal, "second" and the
    // cloud's "third" would vanish as copies of "first".
    plan.recordings = {{1, "512733600", "3", "first", "", false, false}, {2, "512733500", "4", "second", "", false, false}};
    // Row ids 1 and 2 occur in both databases, and yet all five memos are expected, so an equal id
    // does not make two rows the same recording. The last row sits only in the log and has a
    // proper path.
    plan.cloud = {{1, "512733400", "5", "third", "", false, false},
                  {2, "512733300", "6", "no M", "/var/mobile/recordings/x.m4a", false, false},
                  {3, "512733200", "7", "in the log", StoredRecordingPath("late"), false, true}};
    Write("12.4", Files(plan));
    Open("12.4");
    ASSERT_EQ(manager->LoadVoiceMemo(), 1);
    // A line ending in a bare bar means an empty audio path. "no M" has a stored path, but without
    // a capital M no relative part can be cut from it, so it ends the same way.
    EXPECT_EQ(Listed(Root()), (std::vector<std::string>{"first|512733600|3|", "second|512733500|4|", "third|512733400|5|",
                                                       "no M|512733300|6|",
                                                       "in the log|512733200|7|ROOT" + Place("late", false)}));
}

TEST_F(VoiceMemoTest, AudioPathsFromTheStoredPath) {
    const std::wstring root = L"/backups/one";
    struct Case {
        const char* stored;
        bool flat;
        std::string relative;  // empty: no path
    };
    // The relative part starts at the first capital M, and the comparison is case sensitive.
    // "/var/Mobile/Media/..." therefore keeps "Mobile/" and leads to another id, while an
    // all-lowercase path gives no audio path at all.
    const Case cases[] = {
        {"/var/mobile/Media/Recordings/memo.m4a", true, "Media/Recordings/memo.m4a"},
        {"/var/mobile/Media/Recordings/memo.m4a", false, "Media/Recordings/memo.m4a"},
        {"/var/Mobile/Media/Recordings/memo.m4a", true, "Mobile/Media/Recordings/memo.m4a"},  // cut at the first M
        {"/var/mobile/media/recordings/memo.m4a", true, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        std::wstring expected;
        if (!c.relative.empty()) {
            const std::string id = backupgen::FileId("MediaDomain", c.relative);
            expected = root + Utf8ToWide(c.flat ? "\\" + id : "\\" + id.substr(0, 2) + "\\" + id);
        }
        EXPECT_EQ(RecordingAudioPath(root, c.stored, c.flat), expected);
    }

    // A restored recording: label and duration from their cells, the date unknown; without a stored path
    // that yields a file, the root itself.
    std::vector<std::vector<unsigned char>> bytes(13);
    const std::string label = "kept", stored = "/var/mobile/Media/Recordings/memo.m4a";
    const double duration = 61.9;
    uint64_t bits;
    std::memcpy(&bits, &duration, sizeof bits);
    // SQLite stores a REAL as eight bytes, highest first, so the loop shifts from 56 bits down to
    // 0. For 61.9 the bytes begin 40 4E F3. Copying the double's memory directly would reverse
    // them on a little-endian machine.
    for (int b = 7; b >= 0; --b) bytes[9].push_back(static_cast<unsigned char>(bits >> (8 * b)));
    bytes[10].assign(label.begin(), label.end());
    bytes[11].assign(stored.begin(), stored.end());
    // Sized once before the loop, because the row keeps pointers to these elements. Growing the
    // vector with push_back could move them and leave the row with dangling pointers.
    std::vector<DbFileCell> cells(13);
    DbFileRow row;
    for (size_t i = 0; i < bytes.size(); ++i) {
        cells[i] = {bytes[i].empty() ? nullptr : bytes[i].data(), static_cast<int32_t>(bytes[i].size())};
        row.cells.push_back(&cells[i]);
    }
    CVoiceMemo memo;
    ASSERT_TRUE(RestoredRecording(&row, root, false, memo));
    EXPECT_EQ(memo.label, "kept");
    // The fraction is cut and not rounded: 61.9 becomes 61, not 62.
    EXPECT_EQ(memo.duration, 61);
    EXPECT_EQ(memo.date, 0);
    EXPECT_EQ(memo.deleted, 1);
    EXPECT_EQ(memo.audioPath, RecordingAudioPath(root, stored, false));
    bytes[11].clear();
    // The cell holds a pointer and a length of its own, so clearing the bytes is not enough. It
    // has to be reset as well or it would still describe the old path.
    cells[11] = {nullptr, 0};
    CVoiceMemo pathless;
    ASSERT_TRUE(RestoredRecording(&row, root, true, pathless));
    // A restored memo without a stored path gets the bare root, whereas a live one gets an empty
    // path. Code that uses audioPath must not assume that a non-empty value names a file.
    EXPECT_EQ(pathless.audioPath, root);
    // Eleven cells end at index 10, so the path column does not exist. The row is refused instead
    // of being read past its end.
    row.cells.resize(11);
    CVoiceMemo shorter;
    EXPECT_FALSE(RestoredRecording(&row, root, true, shorter));
}

TEST_F(VoiceMemoTest, AnEmptyRecordingsDbIsReadThroughItsMddata) {
    const std::vector<backupgen::BackupFile> files = Files(backupgen::SampleVoiceMemos(9));
    Write("9.3.5", files);
    // The first file of the sample is Recordings.db. Its content is now reachable only through the
    // ".mddata", for the live rows as well as for the deleted ones.
    ASSERT_TRUE(backupgen::MoveIntoMddata(Root(), "9.3.5", files[0]));
    Open("9.3.5");
    ASSERT_EQ(manager->LoadVoiceMemo(), 1);
    const std::vector<std::string> listed = Listed(Root());
    // Two live memos and one restored. The assertion stops the test here if the size is wrong,
    // since index 2 is read next.
    ASSERT_EQ(listed.size(), 3u);  // the deleted reader reads the ".mddata" too
    EXPECT_EQ(listed[2], kMarker + "|0|33|ROOT" + Place("20170331 224000", true) + "|restored");
}

TEST_F(VoiceMemoTest, ADatabaseThatCannotBeReadAnswersMinusOneAfterWhatItCouldRead) {
    std::vector<backupgen::BackupFile> files = Files(backupgen::SampleVoiceMemos(12));
    // 4096 bytes of "z" lack the SQLite file header, so the file exists and has a plausible size
    // but cannot be read as a database.
    for (backupgen::BackupFile& file : files)
        if (file.relativePath == backupgen::kCloudRecordingsPath) file.content = std::string(4096, 'z');
    Write("12.4", files);
    testsupport::LogCapture log;
    Open("12.4");
    // The answer is -1 although memos were loaded, so a caller must not take it to mean an empty
    // list. Two live memos and the restored one from Recordings.db remain available.
    EXPECT_EQ(manager->LoadVoiceMemo(), -1);
    EXPECT_EQ(manager->GetCount(), 3);  // Recordings.db's memos stay
    EXPECT_NE(log.Text().find("open memo db fail 1"), std::string::npos);
    EXPECT_NE(log.Text().find("CloudRecordings.db cannot be read"), std::string::npos);
}

TEST_F(VoiceMemoTest, TheWipeVacuumsAndRegistersRecordingsDbOnly) {
    for (const char* version : {"9.3.5", "12.4"}) {
        SCOPED_TRACE(version);
        Write(version, Files(backupgen::SampleVoiceMemos(std::atoi(version))));
        PrepareWork(version, {kRecordingsDbFileId});
        // From major 12 the cloud copy is placed beside the first one, giving the wipe a second
        // database that it must leave unregistered. The repeated call adds to the work folder
        // without emptying it.
        if (std::atoi(version) >= 12) PrepareWork(version, {kCloudRecordingsDbFileId});
        OpenWork(version);
        ASSERT_EQ(manager->LoadVoiceMemo(), 1);
        const std::string copy = Work() + "/" + kRecordingsDbFileId;
        ASSERT_TRUE(backupgen::FileHoldsMarker(copy, kMarker));
        testsupport::LogCapture log;
        RecordingCallback callback;
        // For voice memos the codes are 52 for success and 53 for failure, not the 48 and 49 of
        // the history tasks.
        EXPECT_EQ(RunTask(manager->WipeDeletedRecord(&callback), callback), 52);
        EXPECT_FALSE(backupgen::FileHoldsMarker(copy, kMarker));
        EXPECT_EQ(backupgen::IntegrityCheck(copy), "ok");
        // The index lists CloudRecordings.db first: the entry is still Recordings.db's own.
        EXPECT_EQ(registry.entries.size(), 1u);
        EXPECT_EQ(Entry(kRecordingsDbFileId), "0|MediaDomain|Media/Recordings/Recordings.db||No note");
        EXPECT_NE(log.Text().find("[CVoiceMemoManager] : WipeDeletedRecordWork begin"), std::string::npos);
        EXPECT_NE(log.Text().find("[CVoiceMemoManager] : WipeDeletedRecordWork end"), std::string::npos);

        std::filesystem::remove(copy);
        registry.entries.clear();
        EXPECT_EQ(RunTask(manager->WipeDeletedRecord(&callback), callback), 53);
        // The failed wipe must not create an empty database in place of the missing copy, nor
        // register one.
        EXPECT_FALSE(std::filesystem::exists(copy));
        EXPECT_TRUE(registry.entries.empty());
        Reset();
        // Clears the copies so that the next version starts with a work folder holding only its
        // own databases.
        std::filesystem::remove_all(Work());
    }
}

}  // namespace
