// What a run of the sample host leaves beside the program: nothing of what the library writes there
// (contact photos, AttachDBName.config, temp/, Log/), whatever the command; what the user asked for
// lies where it was asked; while another run is under way the files wait for the last run out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "backupgen/AddressBook.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

using testsupport::CommandRun;
using testsupport::Quote;

namespace {

TEST(LeftoversTest, NothingTheLibraryWritesStaysBesideTheProgram) {
    const testsupport::PrivateProgram program;
    const auto clean = testsupport::Snapshot(program.Folder());
    testsupport::TempDir dir;
    const std::string backup = Quote(testsupport::GeneratedBackup(dir, "backup", "--sms --calls --contacts"));
    const std::string destination = Quote(testsupport::GeneratedBackup(dir, "destination", ""));
    const std::string photos = dir.File("photos");
    const std::string work = " --registry " + Quote(dir.File("work"));
    for (const std::string& arguments :
         {"info " + backup, "find " + backup + " Library/SMS/sms.db", "sms " + backup + " --messages", "contacts " + backup,
          "contacts " + backup + " --json --photos " + Quote(photos), "calls " + backup, "wipe contacts " + backup + work,
          "delete sms " + backup + work + " --select 0", "restore " + backup + " " + destination + " --kinds sms,contacts"}) {
        const CommandRun run = program.Run(arguments);
        EXPECT_EQ(run.exitCode, 0) << arguments << "\n" << run.err;
        EXPECT_EQ(testsupport::Snapshot(program.Folder()), clean) << arguments;
        if (arguments.find("--photos") != std::string::npos) {
            EXPECT_NE(run.out.find("\"image\": \"" + photos + "/12.jpg\""), std::string::npos) << run.out;
        }
    }
    EXPECT_EQ(testsupport::ReadText(photos + "/12.jpg"), backupgen::SampleContactsBackup(10).book.people[0].photo);
}

TEST(LeftoversTest, TheLastRunOutRemovesThem) {
    const testsupport::PrivateProgram program;
    const auto clean = testsupport::Snapshot(program.Folder());
    testsupport::TempDir dir;
    const std::string backup = Quote(testsupport::GeneratedBackup(dir, "backup", "--contacts"));
    // Another run is under way: it holds its share of the folder.
    const int other = open(program.Folder().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_SH), 0);
    ASSERT_EQ(program.Run("contacts " + backup).exitCode, 0);
    const auto during = testsupport::Snapshot(program.Folder());
    EXPECT_TRUE(during.count("AttachDBName.config") && during.count("temp/appIconTemp/contactImage/12"));
    close(other);
    ASSERT_EQ(program.Run("info " + backup).exitCode, 0);
    EXPECT_EQ(testsupport::Snapshot(program.Folder()), clean);
}

}  // namespace
