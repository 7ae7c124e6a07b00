// `ravelbox whatsapp` and the WhatsApp rows of `ravelbox wipe` and `ravelbox delete`, end to end over
// generated backups of both index generations: what is listed and in which keys, WhatsApp's contacts,
// rows only in the indexed log, several readers and a reader who cannot write, the stores and indexes
// that cannot be read, and erasing that changes only the working copies.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "backupgen/WhatsApp.h"
#include "support/HostRun.h"
#include "support/JsonLines.h"
#include "support/OtherUser.h"
#include "support/TestSupport.h"

using testsupport::CommandRun;
using testsupport::Quote;
using testsupport::RunRavelbox;

namespace {

// The id serves as the store's file name in both index generations and in the registry's work
// folder. The wipe test spells it out again inside its pinned JSON, so the two must change
// together.
const char* const kStoreId = "7c7fba66680ef796b916b067077cc246adacf01d";

// Writes a generated backup under dir and returns its folder. The check is EXPECT because gtest's
// ASSERT macros return without a value and so don't compile in a function that returns a string.
// After a failed write the test is marked failed, but the caller still gets the path and goes on.
std::string Write(const testsupport::TempDir& dir, const std::string& version,
                  const backupgen::WhatsAppPlan& plan = backupgen::WhatsAppPlan(), const std::string& name = "backup") {
    const std::string folder = dir.File(name);
    std::string error;
    EXPECT_TRUE(backupgen::WriteWhatsAppBackup(folder, version, plan, &error)) << error;
    return folder;
}

// Path of a file inside the backup, by index generation. Up to major version 9 the files lie flat,
// later ones sit in a folder named after the first two characters of the id. For an id starting
// with 7c7f, version 9.3.5 gives folder/7c7f..., and 15.0 gives folder/7c/7c7f...
std::string Stored(const std::string& folder, const std::string& version, const std::string& id) {
    return folder + "/" + (backupgen::MajorOfVersion(version) <= 9 ? id : id.substr(0, 2) + "/" + id);
}

// Parses standard output alone; the error stream is left to the caller. A parse failure is
// recorded with the whole output and the function still returns, so callers check the number of
// lines before they index into the result.
std::vector<testsupport::Json> JsonLines(const CommandRun& run) {
    std::vector<testsupport::Json> lines;
    std::string error;
    EXPECT_TRUE(testsupport::ParseJsonLines(run.out, lines, error)) << error << "\n" << run.out;
    return lines;
}

// A key that is missing, null or not a string gives an empty string, so a comparison with a real
// text fails without a crash. It also means that a search for an empty value matches an object
// that lacks the key.
std::string TextOf(const cJSON* object, const char* key) {
    const cJSON* value = testsupport::Member(object, key);
    return cJSON_IsString(value) ? value->valuestring : std::string();
}

// Returns the first match, or null when no line has it. The result is borrowed from the vector,
// which must stay alive while the pointer is in use. The comparison goes through TextOf, so a
// numeric field such as index cannot be found by its number.
const cJSON* ByKey(const std::vector<testsupport::Json>& lines, const char* key, const std::string& value) {
    for (const testsupport::Json& line : lines)
        if (TextOf(line.get(), key) == value) return line.get();
    return nullptr;
}

// The first item of a conversation whose text is the given one.
const cJSON* Item(const cJSON* conversation, const std::string& text) {
    // A conversation without items skips the loop and gives null, the same answer as an item that
    // was not found.
    const cJSON* items = testsupport::Member(conversation, "items");
    for (const cJSON* item = items ? items->child : nullptr; item; item = item->next)
        if (TextOf(item, "text") == text) return item;
    return nullptr;
}

// Runs the same expectations over a backup of each generation, so the two layouts have to give the
// same listing. The snapshot taken before the first command is compared after the last one, which
// covers the JSON, text and contacts runs together.
TEST(WhatsAppCommandTest, ListsConversationsMessagesAndContactsOfBothIndexGenerations) {
    for (const char* version : {"9.3.5", "15.0"}) {
        SCOPED_TRACE(version);
        testsupport::TempDir dir;
        const std::string backup = Write(dir, version);
        const auto before = testsupport::Snapshot(backup);
        const CommandRun json = RunRavelbox("whatsapp " + Quote(backup) + " --messages --json");
        ASSERT_EQ(json.exitCode, 0) << json.err;
        const std::vector<testsupport::Json> lines = JsonLines(json);
        ASSERT_EQ(lines.size(), 9u);
        // Comparing with an empty string rather than a flag puts whatever the helper returned into
        // the failure message.
        for (const testsupport::Json& line : lines) EXPECT_EQ(testsupport::NonSnakeKeys(line.get()), "");

        const cJSON* ann = ByKey(lines, "thread", "Ann Berg");
        ASSERT_NE(ann, nullptr);
        EXPECT_EQ(TextOf(ann, "app"), "whatsapp");
        EXPECT_EQ(TextOf(ann, "jid"), "4915112345678");
        EXPECT_EQ(TextOf(ann, "phone"), "+49 151 12345678");
        EXPECT_EQ(testsupport::IntOf(ann, "session_id"), 1);
        EXPECT_EQ(testsupport::IntOf(ann, "ab_id"), 12);
        // The avatar field holds a path, not the picture itself. Reading through it proves that
        // the path leads to a file with the right content; the media path and thumb below are
        // checked in the same way.
        EXPECT_EQ(testsupport::ReadText(TextOf(ann, "avatar")), "profile picture bytes");
        EXPECT_TRUE(cJSON_IsNull(testsupport::Member(ann, "group")));
        // A captioned picture is listed as two neighbouring items, the text first and then the
        // media. The caption has a null attachment and the picture is reached as its next sibling,
        // so a change in item order breaks the checks that follow.
        const cJSON* caption = Item(ann, "Summit");
        ASSERT_NE(caption, nullptr);
        EXPECT_TRUE(cJSON_IsNull(testsupport::Member(caption, "attachment")));
        EXPECT_EQ(TextOf(caption, "date"), "2020-01-06T10:41:00Z");
        const cJSON* picture = caption->next;
        ASSERT_NE(picture, nullptr);
        const cJSON* media = testsupport::Member(picture, "attachment");
        EXPECT_EQ(testsupport::IntOf(media, "media_id"), 1);
        EXPECT_EQ(testsupport::IntOf(picture, "type"), 1);
        EXPECT_TRUE(testsupport::IsBool(picture, "from_me"));
        EXPECT_EQ(testsupport::ReadText(TextOf(media, "path")), "media bytes 1");
        EXPECT_EQ(testsupport::ReadText(TextOf(media, "thumb")), "thumbnail bytes 1");
        EXPECT_EQ(testsupport::IntOf(media, "size"), 2048);
        // The push name is separate from the thread's name: this item says Annie while the
        // conversation is listed as Ann Berg.
        EXPECT_EQ(TextOf(Item(ann, "hello Ann"), "push_name"), "Annie");

        const cJSON* climbing = ByKey(lines, "thread", "Climbing");
        ASSERT_NE(climbing, nullptr);
        const cJSON* group = testsupport::Member(climbing, "group");
        EXPECT_EQ(TextOf(group, "creator"), "Carl Dunn");
        // The creator's jid keeps its server suffix, whereas the conversation's own jid above is
        // printed without one. A consumer cannot compare the two fields as they stand.
        EXPECT_EQ(TextOf(group, "creator_jid"), "15550100@s.whatsapp.net");
        EXPECT_EQ(TextOf(group, "created"), "2019-09-12T16:53:20Z");
        EXPECT_EQ(cJSON_GetArraySize(testsupport::Member(group, "members")), 2);

        const cJSON* broadcast = ByKey(lines, "thread", "broadcast");
        ASSERT_NE(broadcast, nullptr);
        const cJSON* card = testsupport::Member(testsupport::Member(Item(broadcast, ""), "attachment"), "vcard");
        EXPECT_EQ(TextOf(card, "name"), "Kim Lee");
        const cJSON* where = testsupport::Member(Item(broadcast, "Brandenburg Gate"), "attachment");
        EXPECT_DOUBLE_EQ(cJSON_GetNumberValue(testsupport::Member(where, "latitude")), 52.5163);
        const cJSON* family = ByKey(lines, "thread", "Family");
        // A restored message shows the marker as part of its text. It is flagged as deleted on the
        // item itself and also counted on the conversation, where the field of the same name is a
        // number: true on the item, 1 on Family.
        const cJSON* restored = Item(family, backupgen::kWhatsAppDeletedMarker + " one-byte key");
        ASSERT_NE(restored, nullptr);
        EXPECT_TRUE(cJSON_IsTrue(testsupport::Member(restored, "deleted")));
        EXPECT_TRUE(cJSON_IsNull(testsupport::Member(restored, "attachment")));
        EXPECT_EQ(testsupport::IntOf(family, "deleted"), 1);

        // The text form: the index first on each conversation's line.
        const CommandRun text = RunRavelbox("whatsapp " + Quote(backup));
        ASSERT_EQ(text.exitCode, 0) << text.err;
        // The index comes from the JSON run, so this also proves that both forms number the
        // conversations alike. With index 0 the expected line would be "0  Ann Berg  5 messages (0
        // restored)".
        const std::string annLine = std::to_string(testsupport::IntOf(ann, "index")) + "  Ann Berg  5 messages (0 restored)\n";
        EXPECT_NE(text.out.find(annLine), std::string::npos) << text.out;
        // The leading line break ties the match to the start of a line; without it a wrong total
        // such as 19 conversations would still contain the expected text. The 9 agrees with the
        // number of JSON lines checked above.
        EXPECT_NE(text.out.find("\n9 conversations, 19 messages\n"), std::string::npos) << text.out;

        // WhatsApp's own contacts.
        const CommandRun contacts = RunRavelbox("whatsapp " + Quote(backup) + " --contacts --json");
        ASSERT_EQ(contacts.exitCode, 0) << contacts.err;
        const std::vector<testsupport::Json> people = JsonLines(contacts);
        ASSERT_EQ(people.size(), 6u);
        EXPECT_EQ(testsupport::IntOf(people[0].get(), "index"), 0);
        EXPECT_EQ(TextOf(people[0].get(), "app"), "whatsapp");
        EXPECT_EQ(TextOf(people[0].get(), "contact"), "Ann Berg");
        EXPECT_EQ(TextOf(people[0].get(), "phone"), "+49 151 12345678");
        EXPECT_EQ(testsupport::IntOf(people[0].get(), "ab_id"), 12);
        EXPECT_EQ(TextOf(people[0].get(), "jid"), "4915112345678");
        const CommandRun contactText = RunRavelbox("whatsapp " + Quote(backup) + " --contacts");
        // Index and name are parted by two spaces and the remaining fields by tabs. Scripts that
        // split this output depend on the mix, so it is matched literally.
        EXPECT_NE(contactText.out.find("2  Carl Dunn\t+1 555 0101\t34\t15550101\n"), std::string::npos) << contactText.out;
        EXPECT_NE(contactText.out.find("\n6 contacts\n"), std::string::npos) << contactText.out;
        EXPECT_EQ(testsupport::Snapshot(backup), before);
    }
}

// Inserts a message through the plan's log SQL and expects it in the listing. The same command is
// then run by two readers at once and by a user without write access, and both must print exactly
// what the first run printed. The backup has to stay unchanged throughout, so a reader may leave
// nothing beside the store.
TEST(WhatsAppCommandTest, RowsOnlyInTheIndexedLogAreListedByReadersWhoCannotWriteAndAtOnce) {
    testsupport::TempDir dir;
    backupgen::WhatsAppPlan plan;
    plan.walSql = "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZISFROMME, ZMESSAGETYPE, ZCHATSESSION, ZMESSAGEDATE, ZTEXT) "
                  "VALUES (50, 9, 1, 1, 0, 3, 600001000, 'written after the last checkpoint')";
    const std::string backup = Write(dir, "15.0", plan);
    const auto before = testsupport::Snapshot(backup);
    const std::string command = "whatsapp --messages --json " + Quote(backup);
    const CommandRun run = RunRavelbox(command);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("written after the last checkpoint"), std::string::npos);
    // The vector has its full size before the threads start. Growing it later would move the
    // elements and leave the references the threads hold dangling. Each thread writes to its own
    // element, so no lock is needed.
    std::vector<CommandRun> runs(2);
    std::vector<std::thread> readers;
    for (CommandRun& each : runs) readers.emplace_back([&each, &command] { each = RunRavelbox(command); });
    // Both threads are joined before their results are read, and the comparisons run on the main
    // thread.
    for (std::thread& reader : readers) reader.join();
    for (const CommandRun& each : runs) EXPECT_EQ(each.out, run.out) << each.err;
    EXPECT_EQ(testsupport::Snapshot(backup), before);

    // Skipping leaves the test here, after the checks above have run. A failure recorded by them
    // still counts as a failure.
    if (!testsupport::CanRunAsOtherUser()) GTEST_SKIP() << "needs root and setpriv to read as a user who cannot write";
    testsupport::OpenToOthers(backup);
    testsupport::MakeReadOnly(backup, true);
    // A second snapshot is taken because the permissions have just been changed on purpose; the
    // first one describes the state before that.
    const auto readable = testsupport::Snapshot(backup);
    const CommandRun other = RunRavelbox(command, testsupport::kAsNobody);
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(other.out, run.out);
    EXPECT_EQ(testsupport::Snapshot(backup), readable);
    // Write access is given back before the temporary folder goes out of scope. The checks since
    // it was removed are EXPECT and not ASSERT, so a failing one cannot return early and leave the
    // folder read-only.
    testsupport::MakeReadOnly(backup, false);
}

// Walks a table of damaged or unusual backups, each in text and JSON form. There are two outcomes:
// exit 2 with no output and one error line, or exit 0 with an empty error stream. A store that
// opens but fails the message query belongs to the second kind: its conversations are listed with
// 0 messages.
TEST(WhatsAppCommandTest, WhatCannotBeReadIsOneLineAndABackupWithoutWhatsAppListsNothing) {
    enum class Damage { None, Empty, Garbage, DropColumn, NoWhatsApp, Encrypted, EncryptedWithCopy, CutIndex };
    struct Case {
        const char* what;
        const char* version;
        Damage damage;
        int exitCode;
        const char* said;  // in the output (exit 0) or the one error line
    };
    const Case cases[] = {
        {"empty store", "15.0", Damage::Empty, 2, "ravelbox: the WhatsApp data cannot be read: ChatStorage.sqlite"},
        {"garbage store", "9.3.5", Damage::Garbage, 2, "ravelbox: the WhatsApp data cannot be read: ChatStorage.sqlite: "},
        {"a message table without a column the query names", "15.0", Damage::DropColumn, 0, "  Ann Berg  0 messages (0 restored)\n"},
        {"no WhatsApp", "15.0", Damage::NoWhatsApp, 0, "0 conversations, 0 messages"},
        {"encrypted, not decrypted", "15.0", Damage::Encrypted, 2, "ravelbox: the decrypted copy is not whole"},
        {"encrypted with its copy", "15.0", Damage::EncryptedWithCopy, 0, "9 conversations, 19 messages"},
        {"an index cut short", "15.0", Damage::CutIndex, 2, "ravelbox: the backup index cannot be read whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        std::string backup = dir.File("backup");
        // The two encrypted cases differ in a single file. Without the .decrypted file the command
        // refuses the backup; with it the listing is complete, 9 conversations and 19 messages.
        if (c.damage == Damage::Encrypted || c.damage == Damage::EncryptedWithCopy) {
            std::vector<backupgen::BackupFile> files;
            ASSERT_TRUE(backupgen::WhatsAppBackupFiles(backupgen::WhatsAppPlan(), files));
            ASSERT_TRUE(backupgen::WriteEncryptedMarkedBackup(backup, c.version, files));
            if (c.damage == Damage::EncryptedWithCopy) testsupport::WriteText(backup + "/zelmora/.decrypted", "");
        } else if (c.damage == Damage::NoWhatsApp) {
            ASSERT_TRUE(backupgen::WriteBackupForVersion(backup, c.version, {}));
        } else {
            backup = Write(dir, c.version);
        }
        // Worked out after the backup is written, since the branches above may replace the folder.
        const std::string store = Stored(backup, c.version, kStoreId);
        if (c.damage == Damage::Empty) testsupport::WriteText(store, "");
        if (c.damage == Damage::Garbage) testsupport::WriteText(store, std::string(8192, 'x'));
        if (c.damage == Damage::DropColumn) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            // The checkpoint moves the schema change out of a write-ahead log into the store file
            // itself and cuts the log to nothing. The damage then doesn't depend on a log file
            // that the backup's index may not list.
            EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE ZWAMESSAGE DROP COLUMN ZPUSHNAME; PRAGMA wal_checkpoint(TRUNCATE)",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(db);
        }
        if (c.damage == Damage::CutIndex) {
            const std::string manifest = backup + "/Manifest.db";
            const std::string whole = testsupport::ReadText(manifest);
            // A third of the file keeps the start of the database but loses later pages, so the
            // index can look valid when opened and fail when read further.
            testsupport::WriteText(manifest, whole.substr(0, whole.size() / 3));
        }
        // Taken after the damage, so the comparison at the end asks whether the command changed
        // the damaged backup, not whether it is intact.
        const auto before = testsupport::Snapshot(backup);
        for (const char* json : {"", " --json"}) {
            const CommandRun run = RunRavelbox("whatsapp " + Quote(backup) + json);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
            if (c.exitCode == 0) {
                EXPECT_EQ(run.err, "");
                // The expected phrases belong to the text form, so a successful JSON run is
                // checked by its exit code and empty error stream alone.
                if (!*json) {
                    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
                }
            } else {
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(testsupport::HostErrorLines(run.err), 1) << run.err;
                // Position 0 means the error must begin with the phrase; details may follow it.
                // That is how the garbage store's expected text can end in a colon and a space.
                EXPECT_EQ(run.err.find(c.said), 0u) << run.err;
            }
        }
        EXPECT_EQ(testsupport::Snapshot(backup), before);
    }
}

// Wipes the store, deletes one conversation and then deletes one picture, all with the same
// registry folder. The runs don't build on each other: the picture belongs to Ann's conversation,
// which the second run erases from the copy, yet the third still lists it.
TEST(WhatsAppCommandTest, WipeAndDeleteChangeOnlyTheWorkingCopies) {
    for (const char* version : {"9.3.5", "15.0"}) {
        SCOPED_TRACE(version);
        testsupport::TempDir dir;
        const std::string backup = Write(dir, version);
        const std::string work = dir.File("work");
        // The work folder is flat for both generations, unlike the backup, where Stored has to
        // choose the layout.
        const std::string copy = work + "/work/" + kStoreId;
        const auto before = testsupport::Snapshot(backup);

        const CommandRun wipe = RunRavelbox("wipe whatsapp " + Quote(backup) + " --registry " + Quote(work) + " --json");
        ASSERT_EQ(wipe.exitCode, 0) << wipe.err;
        // Compared as a whole string, not parsed, so key order, spacing and the final line break
        // are pinned as well.
        EXPECT_EQ(wipe.out, "{\"category\": \"whatsapp\", \"action\": \"wipe\", \"code\": 56, \"ok\": true, \"entries\": "
                            "[{\"file_id\": \"7c7fba66680ef796b916b067077cc246adacf01d\", \"execute_type\": 0, \"domain\": "
                            "\"AppDomainGroup-group.net.whatsapp.WhatsApp.shared\", \"full_name\": \"ChatStorage.sqlite\", "
                            "\"parent\": \"\", \"note\": \"No note\"}]}\n");
        EXPECT_FALSE(backupgen::FileHoldsMarker(copy, backupgen::kWhatsAppDeletedMarker));
        // Finding the marker in the backup shows two things: the original was left alone, and the
        // generated store did hold the marker. Without this, its absence from the copy would prove
        // nothing.
        EXPECT_TRUE(backupgen::FileHoldsMarker(Stored(backup, version, kStoreId), backupgen::kWhatsAppDeletedMarker));

        // A conversation by its index in the listing.
        const std::vector<testsupport::Json> listed = JsonLines(RunRavelbox("whatsapp " + Quote(backup) + " --json"));
        const cJSON* ann = ByKey(listed, "thread", "Ann Berg");
        ASSERT_NE(ann, nullptr);
        const std::string annIndex = std::to_string(testsupport::IntOf(ann, "index"));
        const CommandRun select =
            RunRavelbox("delete whatsapp " + Quote(backup) + " --registry " + Quote(work) + " --select " + annIndex);
        ASSERT_EQ(select.exitCode, 0) << select.err;
        EXPECT_EQ(select.out.find("whatsapp delete: done (code 56)\n"), 0u) << select.out;
        EXPECT_FALSE(backupgen::FileHoldsMarker(copy, "hello Ann"));

        // Media by their index in --list-attachments; their files are registered for removal.
        const CommandRun list =
            RunRavelbox("delete whatsapp " + Quote(backup) + " --registry " + Quote(work) + " --list-attachments --json");
        ASSERT_EQ(list.exitCode, 0) << list.err;
        // Stays empty when no line has media_id 1, and the ASSERT after the loop then stops the
        // test before a command is built without an index.
        std::string imageIndex;
        for (const testsupport::Json& line : JsonLines(list)) {
            EXPECT_EQ(testsupport::NonSnakeKeys(line.get()), "");
            if (testsupport::IntOf(line.get(), "media_id") == 1) {
                imageIndex = std::to_string(testsupport::IntOf(line.get(), "index"));
                EXPECT_EQ(TextOf(line.get(), "local_path"), backupgen::WhatsAppMediaPath(1));
                EXPECT_EQ(TextOf(line.get(), "thumb_path"), backupgen::WhatsAppThumbPath(1));
                EXPECT_EQ(TextOf(line.get(), "date"), "2020-01-06T10:41:00Z");
                EXPECT_EQ(TextOf(line.get(), "file_id").size(), 40u);
            }
        }
        ASSERT_FALSE(imageIndex.empty()) << list.out;
        const CommandRun media = RunRavelbox("delete whatsapp " + Quote(backup) + " --registry " + Quote(work) +
                                             " --attachments " + imageIndex + " --json");
        ASSERT_EQ(media.exitCode, 0) << media.err;
        const std::vector<testsupport::Json> result = JsonLines(media);
        ASSERT_EQ(result.size(), 1u);
        const cJSON* entries = testsupport::Member(result[0].get(), "entries");
        // One entry for the store itself plus one for each of the two files to remove.
        ASSERT_EQ(cJSON_GetArraySize(entries), 3) << media.out;
        int removals = 0;
        for (const cJSON* entry = entries->child; entry; entry = entry->next) {
            if (testsupport::IntOf(entry, "execute_type") != 1) continue;
            ++removals;
            // A removal names the store as its parent, while the store's own entry has an empty
            // one. Its domain is the app's, not the shared group's that holds the store, and a
            // file of the same id must exist under keep.
            EXPECT_EQ(TextOf(entry, "parent"), kStoreId);
            EXPECT_EQ(TextOf(entry, "domain"), "AppDomain-net.whatsapp.WhatsApp");
            EXPECT_TRUE(std::filesystem::exists(work + "/keep/" + TextOf(entry, "file_id")));
        }
        EXPECT_EQ(removals, 2) << "the picture and its thumbnail";

        // With nine conversations, 99 is past the end. The request is refused as a whole: exit 2,
        // nothing printed and one error line.
        const CommandRun none = RunRavelbox("delete whatsapp " + Quote(backup) + " --registry " + Quote(work) + " --select 99");
        EXPECT_EQ(none.exitCode, 2);
        EXPECT_EQ(none.out, "");
        EXPECT_EQ(testsupport::HostErrorLines(none.err), 1) << none.err;
        EXPECT_EQ(testsupport::Snapshot(backup), before);
    }
}

}  // namespace
