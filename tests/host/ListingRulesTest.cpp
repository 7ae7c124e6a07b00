// The rules every listing of the sample host keeps, end to end over generated backups: the index
// first in the text form and in every JSON record, JSON Lines with snake_case keys and JSON booleans,
// a backup without the data (exit 1) told from one whose database cannot be read (exit 2, the reason
// from the library's log line), --verbose, and the layout of texts with line breaks.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "backupgen/AddressBook.h"
#include "backupgen/BackupGen.h"
#include "backupgen/CallHistory.h"
#include "backupgen/SmsDb.h"
#include "support/HostRun.h"
#include "support/JsonLines.h"
#include "support/TestSupport.h"

using testsupport::CommandRun;
using testsupport::Quote;
using testsupport::RunRavelbox;

namespace {

// A backup of backupgen's sample data.
std::string Generated(const testsupport::TempDir& dir, const std::string& name, const std::string& options) {
    const std::string folder = testsupport::GeneratedBackup(dir, name, options);
    EXPECT_FALSE(folder.empty()) << options;
    return folder;
}

std::string Stored(const std::string& folder, const std::string& domain, const std::string& path, bool flat) {
    const std::string id = backupgen::FileId(domain, path);
    return folder + "/" + (flat ? "" : id.substr(0, 2) + "/") + id;
}

void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The leading index of each record line of a text listing: the lines that start with a digit, but
// the count line at the end.
std::vector<int> TextIndexes(const std::string& text) {
    std::vector<int> indexes;
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || line[0] < '0' || line[0] > '9') continue;
        EXPECT_NE(line.find("  "), std::string::npos) << line;
        indexes.push_back(std::atoi(line.c_str()));
    }
    return indexes;
}

TEST(ListingRulesTest, EveryRecordHasItsIndexFirstAndJsonLinesKeepOneStyle) {
    testsupport::TempDir dir;
    struct Case {
        const char* command;
        const char* options;
        std::vector<const char*> flags;      // the keys of each record that are JSON booleans
        std::vector<const char*> itemFlags;  // those of each of its "items"
    };
    const Case cases[] = {
        {"sms", "", {}, {}},
        {"sms", " --messages", {}, {"from_me", "deleted"}},
        {"contacts", "", {"deleted"}, {}},
        {"calls", "", {"originated", "deleted"}, {}},
    };
    for (const char* generated : {"--sms --calls --contacts", "--mbdb --sms --calls --contacts"}) {
        const std::string backup = Generated(dir, generated[2] == 'm' ? "nine" : "ten", generated);
        for (const Case& c : cases) {
            const std::string what = std::string(c.command) + c.options + " (" + generated + ")";
            const std::string command = c.command + (" " + Quote(backup)) + c.options;
            const CommandRun json = RunRavelbox(command + " --json");
            ASSERT_EQ(json.exitCode, 0) << what << json.err;
            std::vector<testsupport::Json> records;
            std::string error;
            ASSERT_TRUE(testsupport::ParseJsonLines(json.out, records, error)) << what << ": " << error;
            std::vector<int> jsonIndexes;
            for (const testsupport::Json& record : records) {
                EXPECT_EQ(testsupport::NonSnakeKeys(record.get()), "") << what;
                ASSERT_TRUE(testsupport::IsNumber(record.get(), "index")) << what;
                jsonIndexes.push_back(testsupport::IntOf(record.get(), "index"));
                for (const char* key : c.flags) EXPECT_TRUE(testsupport::IsBool(record.get(), key)) << what << " " << key;
                const cJSON* items = testsupport::Member(record.get(), "items");
                EXPECT_EQ(items != nullptr, !c.itemFlags.empty()) << what;
                for (const cJSON* item = items ? items->child : nullptr; item; item = item->next)
                    for (const char* key : c.itemFlags) EXPECT_TRUE(testsupport::IsBool(item, key)) << what << " " << key;
            }
            EXPECT_FALSE(jsonIndexes.empty()) << what;
            const CommandRun text = RunRavelbox(command);
            ASSERT_EQ(text.exitCode, 0) << what << text.err;
            EXPECT_EQ(TextIndexes(text.out), jsonIndexes) << what << "\n" << text.out;
        }
    }
}

// The keys, at any depth, that hold flags but no JSON boolean ("from_me" may be null: no direction).
std::string FlagsThatAreNoBooleans(const cJSON* json) {
    std::string bad;
    for (const cJSON* item = json ? json->child : nullptr; item; item = item->next) {
        const std::string key = item->string ? item->string : "";
        const bool flag = key == "ok" || key == "encrypted" || key == "decrypted" || key == "originated" || key == "from_me";
        if (flag && !cJSON_IsBool(item) && !(key == "from_me" && cJSON_IsNull(item))) bad += key + "\n";
        bad += FlagsThatAreNoBooleans(item);
    }
    return bad;
}

TEST(ListingRulesTest, EveryJsonOutputIsJsonLinesOfOneStyle) {
    testsupport::TempDir dir;
    const std::string backup = Quote(Generated(dir, "backup", "--sms --calls --contacts"));
    const std::string destination = Quote(Generated(dir, "destination", ""));
    const std::string encrypted = Quote(Generated(dir, "encrypted", "--password pw --sms"));
    const std::string work = " --registry " + Quote(dir.File("work"));
    struct Case {
        std::string arguments;
        size_t lines;  // 0: one or more
    };
    const Case cases[] = {
        {"info " + backup + " --json", 1},
        {"sms " + backup + " --messages --json", 0},
        {"contacts " + backup + " --json", 0},
        {"calls " + backup + " --json", 0},
        {"wipe sms " + backup + work + " --json", 1},
        {"delete sms " + backup + work + " --list-attachments --json", 0},
        {"delete calls " + backup + work + " --select 0 --json", 1},
        {"restore " + backup + " " + destination + " --kinds sms,contacts --json", 1},
        {"RAVELBOX_PASSWORD=pw decrypt " + encrypted + " --json", 1},
    };
    for (const Case& c : cases) {
        const size_t split = c.arguments.rfind("RAVELBOX_PASSWORD=pw ", 0) == 0 ? 21 : 0;
        const CommandRun run = RunRavelbox(c.arguments.substr(split), c.arguments.substr(0, split));
        ASSERT_EQ(run.exitCode, 0) << c.arguments << "\n" << run.err;
        std::vector<testsupport::Json> objects;
        std::string error;
        ASSERT_TRUE(testsupport::ParseJsonLines(run.out, objects, error)) << c.arguments << ": " << error;
        if (c.lines) {
            EXPECT_EQ(objects.size(), c.lines) << c.arguments;
        }
        for (const testsupport::Json& object : objects) {
            EXPECT_EQ(testsupport::NonSnakeKeys(object.get()), "") << c.arguments;
            EXPECT_EQ(FlagsThatAreNoBooleans(object.get()), "") << c.arguments;
        }
    }
}

TEST(ListingRulesTest, DataTheBackupDoesNotHoldIsExit1AndOneLine) {
    testsupport::TempDir dir;
    const std::string plain = Generated(dir, "plain", "");
    const std::string encrypted = Generated(dir, "encrypted", "--password pw --calls");
    const std::string full = Generated(dir, "full", "--sms --contacts");
    std::filesystem::create_directories(dir.File("no-cards"));
    const std::string sms = Stored(full, "HomeDomain", "Library/SMS/sms.db", false);
    std::filesystem::rename(sms, dir.File("moved.db"));
    struct Case {
        std::string arguments;
        int exitCode;
        std::string err;  // the whole standard error
    };
    const Case cases[] = {
        {"sms " + Quote(plain), 1, "ravelbox: no SMS database (sms.db) in this backup\n"},
        {"sms " + Quote(plain) + " --messages --json", 1, "ravelbox: no SMS database (sms.db) in this backup\n"},
        {"contacts " + Quote(plain), 1, "ravelbox: no address book in this backup\n"},
        {"contacts --json " + Quote(plain), 1, "ravelbox: no address book in this backup\n"},
        {"calls " + Quote(plain), 1, "ravelbox: no call history in this backup\n"},
        {"calls --json " + Quote(plain), 1, "ravelbox: no call history in this backup\n"},
        {"calls " + Quote(encrypted), 2,
         "ravelbox: encrypted backup not decrypted yet; run: ravelbox decrypt " + encrypted + "\n"},
        {"contacts " + Quote(full) + " --protocol-backup " + Quote(dir.File("no-such")), 2,
         "ravelbox: no such folder: " + dir.File("no-such") + " (--protocol-backup)\n"},
        {"contacts " + Quote(full) + " --protocol-backup " + Quote(dir.File("no-cards")), 1,
         "ravelbox: no vCard contacts in " + dir.File("no-cards") + "\n"},
        {"find " + Quote(full) + " Library/SMS/sms.db", 1,
         "ravelbox: the backup index lists a file whose relative path contains 'Library/SMS/sms.db', but the folder "
         "does not hold it: " + sms + "\n"},
    };
    const auto before = testsupport::Snapshot(dir.path());
    for (const Case& c : cases) {
        const CommandRun run = RunRavelbox(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
        EXPECT_EQ(run.err, c.err) << c.arguments;
    }
    EXPECT_EQ(testsupport::Snapshot(dir.path()), before);
}

TEST(ListingRulesTest, AnUnreadableDatabaseIsExit2WithTheLibrarysReason) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::string domain, path;
        std::string sql;  // empty: the file's bytes become no database at all
        const char* command;
        const char* err;
    };
    const Case cases[] = {
        {"sms.db without chat", "HomeDomain", "Library/SMS/sms.db", "DROP TABLE chat;", "sms",
         "ravelbox: the SMS database cannot be read: sms.db has no chat table\n"},
        {"sms.db of garbage", "HomeDomain", "Library/SMS/sms.db", "", "sms",
         "ravelbox: the SMS database cannot be read: sms.db is not a SQLite database\n"},
        {"address book without ABPerson", backupgen::kAddressBookDomain, backupgen::kAddressBookRelativePath,
         "DROP TABLE ABPerson;", "contacts",
         "ravelbox: the address book cannot be read: AddressBook.sqlitedb has no abperson table\n"},
        {"call store without ZCALLRECORD", backupgen::kCallStoreDomain, backupgen::kCallStorePath,
         "DROP TABLE ZCALLRECORD;", "calls",
         "ravelbox: the call history cannot be read: CallHistory.storedata has no zcallrecord table\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string backup = Generated(dir, "backup" + std::to_string(n++), "--sms --calls --contacts");
        const std::string file = Stored(backup, c.domain, c.path, false);
        if (c.sql.empty()) testsupport::WriteText(file, std::string(4096, 'x'));
        else Sql(file, c.sql);
        for (const char* json : {"", " --json"}) {
            const CommandRun run = RunRavelbox(std::string(c.command) + " " + Quote(backup) + json);
            EXPECT_EQ(run.exitCode, 2) << c.name;
            EXPECT_EQ(run.out, "") << c.name;
            EXPECT_EQ(run.err, c.err) << c.name;
        }
    }
}

TEST(ListingRulesTest, VerboseShowsTheLibrarysLogLinesOfTheRun) {
    testsupport::TempDir dir;
    const std::string backup = Generated(dir, "backup", "--sms");
    const CommandRun quiet = RunRavelbox("sms " + Quote(backup));
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    const CommandRun verbose = RunRavelbox("sms --verbose " + Quote(backup));
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_EQ(verbose.out, quiet.out);
    EXPECT_NE(verbose.err.find("[INFO] [Ravelbox] : CSmsManager LoadSms\n"), std::string::npos) << verbose.err;
    EXPECT_GT(testsupport::LineCount(verbose.err), 10u);
}

TEST(ListingRulesTest, TextsWithLineBreaksStayUnderTheirRecordAndCardsWithOnlyAFullNameShowIt) {
    testsupport::TempDir dir;
    backupgen::SmsBackupPlan plan = backupgen::SampleSmsBackup(10);
    backupgen::SmsMessageRow broken = plan.sms.messages[0];
    broken.rowId = 20;
    broken.date += 3600 * 24;
    broken.text = "first line\nsecond line\r\nthird";
    plan.sms.messages.push_back(broken);
    const std::string backup = dir.File("backup");
    ASSERT_TRUE(backupgen::WriteSmsBackup(backup, plan));
    const CommandRun sms = RunRavelbox("sms " + Quote(backup) + " --messages");
    ASSERT_EQ(sms.exitCode, 0) << sms.err;
    const std::string head = "  2020-01-02T00:00:00Z  received  ";
    const std::string under(head.size(), ' ');
    EXPECT_NE(sms.out.find("\n" + head + "first line\n" + under + "second line\n" + under + "third\n"), std::string::npos)
        << sms.out;

    std::filesystem::create_directories(dir.File("cards"));
    testsupport::WriteText(dir.File("cards/a.vcf"),
                           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Only Fullname\r\nTEL:+1 555 0100\r\nEND:VCARD\r\n");
    testsupport::WriteText(dir.File("cards/b.vcf"), "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Org Person\r\nORG:Acme\r\nEND:VCARD\r\n");
    const CommandRun cards = RunRavelbox("contacts " + Quote(backup) + " --protocol-backup " + Quote(dir.File("cards")));
    ASSERT_EQ(cards.exitCode, 0) << cards.err;
    EXPECT_NE(cards.out.find("  Only Fullname\n    phone +1 555 0100\n"), std::string::npos) << cards.out;
    EXPECT_NE(cards.out.find("  Org Person  Acme\n"), std::string::npos) << cards.out;
}

}  // namespace
