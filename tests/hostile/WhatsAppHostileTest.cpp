// WhatsApp stores made to hurt the reader: a store that is no database, a link out of the backup or a
// folder; rows whose values are too large, of the wrong kind, without end or not UTF-8; and what the
// listing, the wipe and the delete answer for each. Nothing outside WORK_DIR changes and the JSON
// stays JSON.
#include <filesystem>
#include <string>
#include <vector>

#include "backupgen/WhatsApp.h"
#include "hostile/HostileSupport.h"
#include "support/JsonLines.h"

using hostile::Answer;
using hostile::HostileTest;
using hostile::Sql;

namespace {

namespace fs = std::filesystem;

const char* const kStoreId = "7c7fba66680ef796b916b067077cc246adacf01d";
// The exit code comes first, then text the run must print. With code 2 the command refused before
// doing any work; the garbage case below expects 1 from a wipe that began and failed.
const Answer kStoreUnreadable{2, "ravelbox: the WhatsApp data cannot be read"};
// The wipe and the delete share this answer, and its exit code 2 is what tells the loop below to
// try the delete as well.
const Answer kNothingToCopy{2, "ravelbox: the backup holds no ChatStorage.sqlite to copy"};

class WhatsAppHostile : public HostileTest {
protected:
    // The backup and WORK_DIR are both emptied first, so a link, a folder or registry copies left
    // by one case cannot decide the answer of the next. The function returns nothing because
    // ASSERT_TRUE needs a void function.
    void WriteWhatsApp(const std::string& version, const backupgen::WhatsAppPlan& plan = backupgen::WhatsAppPlan()) {
        fs::remove_all(Backup());
        fs::remove_all(Work());
        fs::create_directories(Work());
        std::string error;
        ASSERT_TRUE(backupgen::WriteWhatsAppBackup(Backup(), version, plan, &error)) << error;
    }
    // The major version is passed on because the place of a file depends on it: flat up to iOS 9,
    // in a sub-folder named after the id's first two digits from iOS 10.
    std::string Store(int major) const { return Stored(backupgen::kWhatsAppGroupDomain, backupgen::kChatStoragePath, major); }
};

TEST_F(WhatsAppHostile, StoresThatAreNoDatabaseOrNoFileOfTheBackup) {
    struct Case {
        const char* what;
        const char* version;
        // A plain function pointer, so the lambdas cannot capture; whatever they need comes in as
        // the two paths.
        void (*hurt)(const std::string& store, const std::string& outside);
        Answer list, wipe;
    };
    const Case cases[] = {
        {"garbage after the header", "15.0",
         [](const std::string& store, const std::string&) {
             // An SQLite header is 100 bytes long, so the file still looks like a database and
             // fails only when its pages are read. The store must be longer than that, or the
             // subtraction wraps around. As a regular file it can still be copied, hence a failed
             // wipe and not "nothing to copy".
             const std::string bytes = testsupport::ReadText(store);
             testsupport::WriteText(store, bytes.substr(0, 100) + std::string(bytes.size() - 100, '\xC3'));
         },
         kStoreUnreadable, {1, "whatsapp wipe: failed (code 57)"}},
        {"a link out of the backup", "15.0",
         [](const std::string& store, const std::string& outside) {
             // The intact store is moved, not deleted, so the link leads to a readable database
             // and must be refused for being a link. The move comes first because a link cannot be
             // created over an existing name.
             fs::rename(store, outside);
             fs::create_symlink(outside, store);
         },
         kStoreUnreadable, kNothingToCopy},
        {"a folder", "9.3.5",
         [](const std::string& store, const std::string&) {
             // The file has to go before a folder can take its name. Unlike a link, a folder
             // counts as no store for the listing, which succeeds with nothing in it, while the
             // wipe still finds no file to copy.
             fs::remove(store);
             fs::create_directories(store + "/inside");
         },
         {0, "0 conversations, 0 messages"}, kNothingToCopy},
    };
    for (const Case& c : cases) {
        WriteWhatsApp(c.version);
        // atoi stops at the first dot, so "9.3.5" gives 9 and "15.0" gives 15.
        c.hurt(Store(std::atoi(c.version)), Outside("elsewhere.sqlite"));
        Run("whatsapp {B} --messages", c.list, c.what);
        // A store that cannot be read must fail the contacts the same way. For the folder the exit
        // code is 0, and the output must still contain "contact" in quotes.
        Run("whatsapp {B} --contacts --json", {c.list.exitCode, c.list.exitCode ? c.list.text : "\"contact\""}, c.what);
        Run("wipe whatsapp {B} --registry {W}", c.wipe, c.what);
        // Only the link and the folder get here. The garbage store expects exit code 1 from the
        // wipe, so its delete is not tried.
        if (c.wipe.exitCode == 2) {
            Run("delete whatsapp {B} --registry {W} --select 0", c.wipe, c.what);
        }
        // The moved store lies outside the backup, where WriteWhatsApp does not clear it. In the
        // cases that moved nothing, removing a missing file does no harm.
        fs::remove(Outside("elsewhere.sqlite"));
    }
}

TEST_F(WhatsAppHostile, RowsOfHostileValuesAreListedAsJsonAndErasedCleanly) {
    // The rows refer to each other by Z_PK: messages 300 to 302 belong to session 300, media items
    // 300 and 301 to the messages of the same number, and group 9 to session 301. Changing one
    // number cuts those links, and the checks below lose their subject.
    backupgen::WhatsAppPlan plan;
    plan.extraRows = {
        // Numbers past 64 bits, words where numbers go, a JID of nothing but its server, a status JID
        // inside another, a date past any calendar.
        "INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZCONTACTABID, ZGROUPINFO, ZLASTMESSAGEDATE, ZCONTACTJID, "
        "ZPARTNERNAME) VALUES (300, 4, 1, '99999999999999999999999', 'group', 1e300, '@s.whatsapp.net', "
        "'Hostile ' || char(10) || 'name')",
        "INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZCONTACTABID, ZGROUPINFO, ZCONTACTJID) VALUES (301, 4, 1, -1, "
        "-7, '4900-1@g.us'), (302, 4, 1, NULL, NULL, 'x@status@y')",
        "INSERT INTO ZWAGROUPINFO (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZCREATIONDATE, ZCREATORJID) VALUES (9, 5, 1, 301, "
        "'not a date', '')",
        "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZISFROMME, ZMESSAGESTATUS, ZMESSAGETYPE, ZCHATSESSION, ZMEDIAITEM, "
        "ZMESSAGEDATE, ZTEXT) VALUES (300, 9, 1, 'yes', 99999999999, 5, 300, 300, -1e300, "
        "CAST(x'C3A9FF00414243' AS TEXT))",
        "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZMESSAGETYPE, ZCHATSESSION, ZMEDIAITEM, ZMESSAGEDATE, ZTEXT) VALUES "
        "(301, 9, 1, 4, 300, 301, 'soon', NULL)",
        "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZMESSAGETYPE, ZCHATSESSION, ZMESSAGEDATE, ZTEXT) VALUES "
        "(302, 9, 1, 0, 300, 600000000, " + std::string("'") + std::string(100000, 'w') + "')",
        "INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZFILESIZE, ZMESSAGE, ZLATITUDE, ZLONGITUDE, ZMEDIALOCALPATH, "
        "ZXMPPTHUMBPATH) VALUES (300, 8, 1, -5, 300, 1e999, -1e999, '../../../etc/passwd', '')",
        "INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZMESSAGE, ZVCARDSTRING, ZTITLE) VALUES (301, 8, 1, 301, "
        "'\nN:;;;\nFN:', '" + std::string(5000, 't') + "')",
    };
    for (const char* version : {"15.0", "9.3.5"}) {
        WriteWhatsApp(version, plan);
        // The name is "Hostile ", a line feed and "name", so the JSON must show the line feed as
        // an escape after the one space. A raw line feed would split the record over two lines.
        const testsupport::CommandRun json = Run("whatsapp {B} --messages --json", {0, "\"Hostile \\u000aname\""}, version);
        std::vector<testsupport::Json> lines;
        std::string error;
        EXPECT_TRUE(testsupport::ParseJsonLines(json.out, lines, error)) << version << ": " << error;
        // The rows hold 1e999, which SQLite reads as infinity, and JSON has no such number. The
        // search covers the whole output, so no key or sample text may contain these letters
        // either, not even as part of a longer word.
        EXPECT_EQ(json.out.find("nan"), std::string::npos);
        EXPECT_EQ(json.out.find("inf"), std::string::npos);
        EXPECT_NE(json.out.find("\"created\": null"), std::string::npos) << "a creation date that is no number";
        // Session 302 has a status JID in the middle of its own, and the listing must leave it
        // out.
        EXPECT_EQ(json.out.find("x@status@y"), std::string::npos);
        // In plain text the line feed becomes a space, which makes two spaces between the words
        // with the one already there.
        Run("whatsapp {B} --messages", {0, "  Hostile  name  "}, version);
        // Media item 300 has a path that climbs out of its folder, yet it must still be listed
        // under its id.
        Run("delete whatsapp {B} --registry {W} --list-attachments --json", {0, "\"media_id\": 300"}, version);
        // The wipe comes last because the listings above need the rows it erases.
        Run("wipe whatsapp {B} --registry {W}", {0, "whatsapp wipe: done (code 56)"}, version);
    }
}

}  // namespace
