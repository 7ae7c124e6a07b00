// `ravelbox decrypt` killed with SIGKILL at several points of its run, in a child process: the backup
// itself stays as it was, what the killed run left is not read as the backup, and a new run decrypts
// it whole.
#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backupgen/Encrypt.h"
#include "backupgen/Keybag.h"
#include "backupgen/SmsDb.h"
#include "hostile/HostileSupport.h"

namespace {

namespace fs = std::filesystem;
using hostile::Answer;

constexpr int kBigFiles = 12;
constexpr size_t kBigFileSize = 3 << 20;  // enough for the run to last while the test watches it

// Files in the copy folder, the error log's folder not counted.
size_t CopiedFiles(const std::string& copy) {
    size_t count = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(copy, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) ++count;
    return count;
}

class DecryptKill : public hostile::HostileTest {
protected:
    void Write(const std::string& productVersion) {
        backupgen::BackupPlan plan = SamplePlan(productVersion);
        for (int i = 0; i < kBigFiles; ++i) {
            backupgen::BackupFile big;
            big.domain = "CameraRollDomain";
            big.relativePath = "Media/DCIM/100APPLE/IMG_" + std::to_string(1000 + i) + ".MOV";
            big.content = std::string(kBigFileSize, static_cast<char>('a' + i));
            plan.files.push_back(big);
        }
        WriteBackupDir(plan, "kill me");
    }

    std::map<std::string, std::string> BackupWithoutCopy() const {
        std::map<std::string, std::string> listing = testsupport::Snapshot(Backup());
        for (auto it = listing.begin(); it != listing.end();)
            it = it->first.rfind("zelmora", 0) == 0 ? listing.erase(it) : std::next(it);
        return listing;
    }
};

}  // namespace

TEST_F(DecryptKill, AKilledDecryptionLeavesTheBackupAsItWasAndANewRunDecrypts) {
    for (const char* version : {"9.3.5", "11.4"}) {
        const std::string copy = Backup() + "/zelmora";
        struct Point {
            const char* name;
            std::function<bool()> reached;
        };
        const Point points[] = {
            {"at the start", [] { return true; }},
            {"once the copy folder exists", [&] { return fs::exists(copy); }},
            {"while the first files are written", [&] { return CopiedFiles(copy) >= 2; }},
            {"halfway through the files", [&] { return CopiedFiles(copy) >= kBigFiles / 2 + 4; }},
            {"while the plists are saved", [&] { return fs::exists(copy + "/Info.plist"); }},
        };
        int killed = 0;
        for (const Point& point : points) {
            const std::string what = std::string(version) + ", killed " + point.name;
            Write(version);
            const std::map<std::string, std::string> before = BackupWithoutCopy();
            const std::map<std::string, std::string> around = Listing();
            killed += KillWhen({"decrypt", Backup()}, point.reached, "RAVELBOX_PASSWORD=kill me") ? 1 : 0;
            EXPECT_EQ(Changed(before, BackupWithoutCopy()), "") << what;
            EXPECT_EQ(Changed(around, Listing()), "") << what;
            // What a killed run left is not read as the backup; a run that ended first (or was killed once
            // it had marked its copy whole) is read.
            const Answer left = fs::exists(copy + "/.decrypted") ? Answer{0, "3 conversations, 9 messages"}
                                : CopiedFiles(copy) > 0      ? Answer{2, "ravelbox: the decrypted copy is not whole"}
                                                             : Answer{2, "ravelbox: encrypted backup not decrypted yet"};
            Run("sms {B}", left, what);

            Run("decrypt {B} --password-file {W}/password.txt", {0, "decrypted "}, what + ", run again");
            Run("sms {B}", {0, "3 conversations, 9 messages"}, what + ", run again");
            std::string big;
            const std::string id = backupgen::FileId("CameraRollDomain", "Media/DCIM/100APPLE/IMG_1011.MOV");
            const std::string decrypted = std::atoi(version) <= 9 ? copy + "/" + id : copy + "/" + id.substr(0, 2) + "/" + id;
            ASSERT_TRUE(backupgen::ReadFileBytes(decrypted, big)) << what;
            EXPECT_EQ(big, std::string(kBigFileSize, 'a' + kBigFiles - 1)) << what;
        }
        // The watch is too slow for some points on a fast machine; most kills must land mid-run.
        EXPECT_GE(killed, 3) << version;
    }
}
