// The location history: located assets of Photos.sqlite oldest first in both backup generations, the
// -180 that marks no position, points only in the indexed log, a later layout without ZGENERICASSET,
// and roots whose library is missing, empty or no database.
#include "backupgen/LocationHistory.h"
#include "pim/LocationHistoryMgr.h"
#include "pim/PimTestFixture.h"

namespace {

using backupgen::PhotoAsset;

class LocationHistoryTest
    : public pimtest::PimBackupTest<CLocationHistoryMgr, ILocationHistoryMgr, &IDevice::GetLocationHistoryMgr> {
protected:
    std::vector<backupgen::BackupFile> Files(const std::vector<PhotoAsset>& assets,
                                             backupgen::PhotoLayout layout = backupgen::PhotoLayout::kGenericAsset) {
        std::vector<backupgen::BackupFile> files;
        std::string error;
        EXPECT_TRUE(backupgen::PhotosFiles(assets, files, layout, &error)) << error;
        return files;
    }
    // Each point as "date latitude longitude".
    std::vector<std::string> Listed() const {
        std::vector<std::string> out;
        for (int i = 0; i < manager->GetCount(); ++i) {
            const CLocationPoint* p = manager->GetLocationByIndex(i);
            char line[96];
            std::snprintf(line, sizeof line, "%lld %.4f %.4f", static_cast<long long>(p->date), p->latitude,
                          p->longitude);
            out.push_back(line);
        }
        return out;
    }
    int Load() {
        ITask* task = manager->CreateLoadTask(7);
        const int answer = task->Dowork();
        delete task;
        return answer;
    }
};

// Stored out of order, with fractions; -180 in either coordinate marks no position.
const std::vector<PhotoAsset> kAssets = {
    {"512740800.5", 48.8584, 2.2945},  {"512733600.25", 52.5163, 13.3777}, {"512736000", -180, 13.0},
    {"512737000", 41.0, -180},         {"512735000", -180, -180},          {"512739000", -33.8568, 151.2153},
};
const std::vector<std::string> kPoints = {"512733600 52.5163 13.3777", "512739000 -33.8568 151.2153",
                                          "512740800 48.8584 2.2945"};

TEST_F(LocationHistoryTest, LocatedAssetsOldestFirstInBothGenerations) {
    std::vector<PhotoAsset> assets = kAssets;
    assets.push_back({"512750000", 35.6586, 139.7454, true});  // only in the indexed log
    std::vector<std::string> expected = kPoints;
    expected.push_back("512750000 35.6586 139.7454");
    for (const char* version : {"9.3.5", "10.3.1"}) {
        SCOPED_TRACE(version);
        Write(version, Files(assets));
        const auto before = testsupport::Snapshot(Root());
        testsupport::LogCapture log;
        Open(version);
        EXPECT_TRUE(manager->backupRoots.empty());  // taken at the first load
        EXPECT_EQ(Load(), 0);
        EXPECT_EQ(manager->iosMajor, std::atoi(version));
        EXPECT_EQ(Listed(), expected);
        EXPECT_EQ(testsupport::Snapshot(Root()), before);
        EXPECT_EQ(manager->LoadLocationHistory(0), 0);
        EXPECT_NE(log.Text().find("[Ravelbox] : CLocationHistoryMgr Has Scan"), std::string::npos);
        EXPECT_NE(log.Text().find("[Ravelbox] : CLocationHistoryLoadTask dowork"), std::string::npos);
        EXPECT_EQ(manager->GetCount(), 4);
        const std::string quiet = log.Text();
        EXPECT_EQ(manager->GetLocationByIndex(4), nullptr);
        EXPECT_EQ(manager->GetLocationByIndex(-1), nullptr);
        EXPECT_EQ(log.Text(), quiet);  // refused indexes are not logged
        EXPECT_EQ(manager->Reserved1("anything"), 0);
        Reset();
    }
}

TEST_F(LocationHistoryTest, TheTaskHandsItsIntToTheLoad) {
    Write("10.3.1", Files(kAssets));
    Open("10.3.1");
    ITask* task = manager->CreateLoadTask(-42);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(static_cast<CLocationHistoryLoadTask*>(task)->argument, -42);
    task->StopWork();
    EXPECT_EQ(task->Dowork(), 0);  // Dowork clears the stop flag first
    EXPECT_EQ(Listed(), kPoints);
    delete task;
}

TEST_F(LocationHistoryTest, ALibraryOfTheLaterLayoutHasNoPointsAndIsNoError) {
    Write("14.4", Files(kAssets, backupgen::PhotoLayout::kAsset));
    testsupport::LogCapture log;
    Open("14.4");
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(manager->GetCount(), 0);
    EXPECT_EQ(pimtest::Occurrences(log.Text(), "Photos.sqlite has no table zgenericasset"), 1);
}

TEST_F(LocationHistoryTest, RootsWithoutAUsableLibrary) {
    struct Case {
        const char* what;
        std::string bytes;  // what the first root's Photos.sqlite holds; "absent": no file
        int answer;
        std::vector<std::string> points;
        const char* logged;
    };
    const Case cases[] = {
        // Missing or empty: the load ends there, the second root is not read.
        {"absent", "absent", -1, {}, "file NOT exist!"},
        {"empty", "", -1, {}, "file Size Invalid!"},
        // There but no database: the other roots are read, then the load says so.
        {"no database", std::string(4096, 'z'), -1, kPoints, "[CLocationHistoryMgr] open db fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<backupgen::BackupFile> files = Files(kAssets);
        Write("10.3.1", files, "second");
        if (c.bytes == "absent") {
            Write("10.3.1", {}, "backup");
        } else {
            files[0].content = c.bytes;
            Write("10.3.1", {files[0]}, "backup");
        }
        testsupport::LogCapture log;
        CLocationHistoryMgr* two = new CLocationHistoryMgr(nullptr, nullptr, "10.0");
        two->AddBackupFolder(Utf8ToWide(Root("backup")));
        two->AddBackupFolder(Utf8ToWide(Root("second")));
        EXPECT_EQ(two->LoadLocationHistory(0), c.answer);
        std::vector<std::string> points;
        for (const CLocationPoint* p : two->records) points.push_back(std::to_string(p->date));
        std::vector<std::string> dates;
        for (const std::string& p : c.points) dates.push_back(p.substr(0, p.find(' ')));
        EXPECT_EQ(points, dates);
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        two->Release();
    }

    // Neither a device nor a root: nothing to read, no error.
    testsupport::LogCapture log;
    CLocationHistoryMgr* alone = new CLocationHistoryMgr(nullptr, nullptr, "9.0");
    EXPECT_EQ(alone->LoadLocationHistory(0), 0);
    EXPECT_NE(log.Text().find("[Ravelbox] : CLocationHistoryMgr Init Fail!"), std::string::npos);
    EXPECT_EQ(alone->Release(), 0);
}

}  // namespace
