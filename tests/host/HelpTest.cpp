// The help of the `ravelbox` command: the overview lists every command, each command's help has its
// synopsis, options, exit codes, files and an example whichever way it is asked for, and a bad option
// value is one line naming the option.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "backupgen/SmsDb.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

using testsupport::CommandRun;
using testsupport::Quote;
using testsupport::RunRavelbox;

namespace {

// The command names of the overview's "commands:" list.
std::vector<std::string> ListedCommands(const std::string& overview) {
    std::vector<std::string> names;
    std::istringstream in(overview.substr(overview.find("\ncommands:\n") + 11));
    for (std::string line; std::getline(in, line) && !line.empty();)
        if (line.size() > 2 && line[2] != ' ') names.push_back(line.substr(2, line.find(' ', 2) - 2));
    return names;
}

TEST(HelpTest, TheOverviewListsEveryCommandAndEachHasItsHelp) {
    const CommandRun overview = RunRavelbox("--help");
    ASSERT_EQ(overview.exitCode, 0) << overview.err;
    EXPECT_EQ(overview.err, "");
    for (const char* asked : {"-h", "help"}) {
        const CommandRun again = RunRavelbox(asked);
        EXPECT_EQ(again.exitCode, 0) << asked;
        EXPECT_EQ(again.out, overview.out) << asked;
    }
    const std::vector<std::string> names = ListedCommands(overview.out);
    for (const char* name : {"info", "find", "sms", "contacts", "calls", "wipe", "delete", "decrypt", "restore"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << "\n" << overview.out;
    // Without any argument the overview is a usage error.
    const CommandRun bare = RunRavelbox("");
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_EQ(bare.err, overview.out);

    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const CommandRun help = RunRavelbox("help " + name);
        ASSERT_EQ(help.exitCode, 0) << help.err;
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.find("ravelbox " + name + ": "), 0u) << help.out;
        for (const std::string& part : {"\nusage: ravelbox " + name + " ", std::string("\noptions:\n  --"),
                                        std::string("\n  --help "), std::string("\nexit codes:\n  0  "),
                                        std::string("\n  2  "), std::string("\nfiles:\n  "),
                                        "\nexample:\n  ravelbox " + name + " "})
            EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
        for (const std::string& form : {name + " --help", name + " -h", name + " BACKUP --json --help"}) {
            const CommandRun asked = RunRavelbox(form);
            EXPECT_EQ(asked.exitCode, 0) << form;
            EXPECT_EQ(asked.out, help.out) << form;
        }
    }
}

TEST(HelpTest, ABadOptionValueIsOneLineNamingTheOption) {
    testsupport::TempDir dir;
    const std::string backup = dir.File("backup");
    ASSERT_TRUE(backupgen::WriteSmsBackup(backup, backupgen::SampleSmsBackup(10)));
    const std::string b = Quote(backup), w = " --registry " + Quote(dir.File("work"));
    struct Case {
        std::string arguments;
        std::string err;  // the whole standard error
    };
    const Case cases[] = {
        {"delete calls " + b + w + " --select 1,a", "ravelbox: bad index 'a' in --select\n"},
        {"delete sms " + b + w + " --select 1,,2", "ravelbox: bad index '' in --select\n"},
        {"delete sms " + b + w + " --attachments -1", "ravelbox: bad index '-1' in --attachments\n"},
        {"restore " + b + " " + b + " --kinds sms,photos", "ravelbox: bad restore kind 'photos' in --kinds\n"},
        {"restore " + b + " " + b + " --kinds sms --source-kind photos",
         "ravelbox: bad source kind 'photos' in --source-kind\n"},
        {"restore " + b + " " + b + " --kinds sms --source-kind icloud --source-version x",
         "ravelbox: bad iOS major 'x' in --source-version\n"},
        {"wipe sms " + b, "ravelbox: wipe: missing --registry WORK_DIR; usage: ravelbox wipe CATEGORY BACKUP_DIR "
                          "--registry WORK_DIR [--json]\n"},
        {"delete sms " + b + w, "ravelbox: delete: give one of --select, --attachments and --list-attachments; usage: "
                                "ravelbox delete CATEGORY BACKUP_DIR --registry WORK_DIR (--select I,J | --attachments "
                                "I,J | --list-attachments) [--json]\n"},
        {"wipe sms " + b + w + " --select 1", "ravelbox: wipe: unknown option '--select'; usage: ravelbox wipe "
                                              "CATEGORY BACKUP_DIR --registry WORK_DIR [--json]\n"},
        {"restore " + b + " " + b, "ravelbox: restore: missing --kinds LIST; usage: ravelbox restore SOURCE_DIR "
                                   "DEST_DIR --kinds LIST [--source-kind KIND [--source-version N]] [--hash-cache "
                                   "FILE] [--json]\n"},
    };
    const auto before = testsupport::Snapshot(dir.path());
    for (const Case& c : cases) {
        const CommandRun run = RunRavelbox(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
        EXPECT_EQ(run.err, c.err) << c.arguments;
    }
    EXPECT_EQ(testsupport::Snapshot(dir.path()), before);
}

}  // namespace
