// whatsapp_load [MESSAGES] [SESSIONS] [--keep DIR]: times CWhatsAppManager::LoadSms over a generated
// ChatStorage.sqlite (iOS 15 tables, one message in a hundred with a media row, nothing deleted) next to
// the load's own per-session message statement run bare over the same rows, then again with twice the
// messages (a quadratic step would show as a ratio well above 2). Last, without a target: the same
// load with one message in a hundred deleted, which the recovery brings back. --keep leaves the backups
// in DIR (`ravelbox whatsapp DIR/backup-1000000 --json`).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchTiming.h"
#include "Common/GeneralFunction.h"
#include "Win32Compat.h"
#include "backupgen/WhatsApp.h"
#include "device/TestHost.h"
#include "ravelbox/IWhatsAppManager.h"
#include "ravelbox/Ravelbox.h"

namespace {

using bench::Clock;
using bench::Seconds;

// Generates backups out of SQL, loads them through the WhatsApp manager and times plain SQLite
// over the same rows for comparison. main checks the arguments and calls Measure for the base
// size, for twice the messages and for the variant with deletions. Measure writes the backup
// described by Plan, then runs BareStatements and ManagerLoad over it in turn and keeps the
// fastest time of each. The query below selects twelve columns, a number the column loop in
// BareStatements repeats, so the two must change together.
const char* const kMessageSql =
    "SELECT  ZISFROMME,ZMESSAGESTATUS,ZMESSAGETYPE,zmessagedate,ztext,ZWAMEDIAITEM.[Z_PK],ZMEDIALOCALPATH,"
    "ZVCARDSTRING,ZFILESIZE,ZXMPPTHUMBPATH,ZWAMEDIAITEM.[ZTITLE],ZWAMESSAGE.[ZPUSHNAME]  FROM ZWAMESSAGE left join "
    "ZWAMEDIAITEM  on ZWAMEDIAITEM.ZMESSAGE = ZWAMESSAGE.[Z_PK] WHERE ZCHATSESSION =? order by ZMESSAGEDATE DESC;";

// Rows made by SQLite itself: sessions, messages spread over them in turn, a media row for every
// hundredth message.
backupgen::WhatsAppPlan Plan(int messages, int sessions, bool deleteSome) {
    backupgen::WhatsAppPlan plan;
    plan.sample = false;
    plan.mediaFiles = false;
    const std::string n = std::to_string(messages), s = std::to_string(sessions);
    // The three inserts agree on their keys. With 10000 sessions, message 10001 goes to session 1
    // + 10000 % 10000 = 1, and its sender number is built from the same remainder, so it equals
    // that session's contact. Message 300 gets type 1 and media item 3, while media row 3 points
    // back to message 3 * 100 = 300. Changing one formula alone would break the join.
    plan.extraRows = {
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + s +
            ") INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZCONTACTABID, ZSESSIONTYPE, ZLASTMESSAGEDATE, ZCONTACTJID, "
            "ZPARTNERNAME) SELECT i, 4, 1, CASE WHEN i % 3 = 0 THEN 12 END, 0, 600000000 + i, (4915100000000 + i) || "
            "'@s.whatsapp.net', 'Partner ' || i FROM k",
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + n +
            ") INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZISFROMME, ZMESSAGESTATUS, ZMESSAGETYPE, ZCHATSESSION, "
            "ZMEDIAITEM, ZMESSAGEDATE, ZFROMJID, ZPUSHNAME, ZTEXT) SELECT i, 9, 1, i % 2, 8, CASE WHEN i % 100 = 0 THEN 1 "
            "ELSE 0 END, 1 + (i - 1) % " + s + ", CASE WHEN i % 100 = 0 THEN i / 100 END, 500000000 + i * 0.25, "
            "(4915100000000 + 1 + (i - 1) % " + s + ") || '@s.whatsapp.net', 'Push ' || (i % 50), 'Message ' || i || "
            "' with a line of ordinary text in it.' FROM k",
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(messages / 100) +
            ") INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZFILESIZE, ZMESSAGE, ZMEDIALOCALPATH, ZXMPPTHUMBPATH, ZTITLE) "
            "SELECT i, 8, 1, 4096, i * 100, 'Media/' || i || '@s.whatsapp.net/a/b/' || i || '.jpg', 'Media/' || i || "
            "'@s.whatsapp.net/a/b/' || i || '.thumb', 'Picture ' || i FROM k",
    };
    // Takes messages 50, 150, 250 and so on. These are never multiples of 100, so no message with
    // a media row is deleted.
    if (deleteSome) plan.extraDeletes = {"DELETE FROM ZWAMESSAGE WHERE Z_PK % 100 = 50"};
    return plan;
}

// The load's statement, one per session, each column read as text as the load reads it.
double BareStatements(const std::string& path, int sessions, long* rows) {
    // The clock starts before the open and is read after the close, so both count towards the bare
    // time, as does preparing the statement anew for each session.
    auto start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    long count = 0, bytes = 0;
    // Plan numbers the sessions from 1 without gaps, so counting up reaches each of them without a
    // query for the keys.
    for (int session = 1; session <= sessions; ++session) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, kMessageSql, -1, &stmt, nullptr);
        sqlite3_bind_int64(stmt, 1, session);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++count;
            for (int column = 0; column < 12; ++column) {
                const unsigned char* text = sqlite3_column_text(stmt, column);
                // Media columns are NULL for the 99 messages in a hundred that have no media row,
                // hence the check. Adding up the first bytes, and letting the sum reach the
                // result, gives the text reads a use.
                if (text) bytes += text[0];
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    *rows = count + (bytes == 0 ? 1 : 0);
    return Seconds(start);
}

// Times LoadSms alone: creating the device and fetching the manager happen before the clock
// starts, and the counts and releases come after it has been read.
double ManagerLoad(const std::string& root, int* messages, int* threads) {
    testsupport::TestHost host;
    host.backupPath = Utf8ToWide(root);
    host.productVersion = "15.0";
    host.iosMajor = 15;
    IDevice* device = CRavelboxFactory::GetInstance(&host, false);
    IWhatsAppManager* manager = nullptr;
    device->GetWhatsAppManager(&manager, nullptr);
    auto start = Clock::now();
    manager->LoadSms(nullptr);
    const double seconds = Seconds(start);
    *messages = manager->GetSmsNum();
    *threads = manager->GetCount();
    // The counts above have to be read before this release. The manager goes before the device it
    // came from, and the host is a local that outlives both.
    manager->Release();
    device->Release(&host);
    return seconds;
}

struct Figures {
    // Starting values far above a real run, so the first std::min in Measure replaces them.
    double load = 1e9, statements = 1e9;
    int messages = 0, threads = 0;
};

// Writes one backup and prints its line of figures. A backup that cannot be written ends the whole
// process with code 1, so callers get figures or do not continue.
Figures Measure(const std::string& folder, int messages, int sessions, bool deleteSome) {
    // The suffix keeps the variant with deletions apart from the plain backup of the same message
    // count, since main makes both in one folder.
    const std::string root = folder + "/backup-" + std::to_string(messages) + (deleteSome ? "-deleted" : "");
    std::string error;
    if (!backupgen::WriteWhatsAppBackup(root, "15.0", Plan(messages, sessions, deleteSome), &error)) {
        std::fprintf(stderr, "whatsapp_load: cannot write the backup: %s\n", error.c_str());
        std::exit(1);
    }
    // The database lies under its file id, in a sub-folder named after the id's first two
    // characters.
    const std::string store = root + "/7c/7c7fba66680ef796b916b067077cc246adacf01d";
    Figures f;
    // Three rounds, each timing both ways back to back. The minimum is the figure least disturbed
    // by other work on the machine.
    for (int run = 0; run < 3; ++run) {
        long rows = 0;
        f.statements = std::min(f.statements, BareStatements(store, sessions, &rows));
        f.load = std::min(f.load, ManagerLoad(root, &f.messages, &f.threads));
    }
    std::printf("%8d messages in %5d sessions%s: LoadSms %.3f s; bare per-session statements %.3f s (x%.2f); loaded "
                "%d messages in %d conversations\n",
                messages, sessions, deleteSome ? ", one in a hundred deleted" : "", f.load, f.statements,
                f.load / f.statements, f.messages, f.threads);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int numbers[2] = {1000000, 10000};
    int given = 0;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A --keep without a folder falls through to the number branches, where atoi turns it into
        // 0 and the check below rejects it. A third number sets the message count to 0 for the
        // same effect.
        if (arg == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (given < 2) numbers[given++] = std::atoi(argv[i]);
        else numbers[0] = 0;
    }
    const int messages = numbers[0], sessions = numbers[1];
    // Below 100 messages the media insert would still make its starting row 1, which points to
    // message 100, a message that would not exist.
    if (messages < 100 || sessions < 1) {
        std::fprintf(stderr, "usage: whatsapp_load [MESSAGES (100 or more)] [SESSIONS] [--keep DIR]\n");
        return 2;
    }
    const std::string folder =
        keep.empty() ? (std::filesystem::temp_directory_path() / "ravelbox-whatsapp-bench").string() : keep;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    PlatformSetModuleFileName(folder + "/host-exe");  // the log inside the scratch folder
    const Figures one = Measure(folder, messages, sessions, false);
    // The session count stays the same, so each conversation doubles in length: with the defaults
    // from 100 to 200 messages. That exposes a step that is quadratic within one conversation.
    const Figures two = Measure(folder, messages * 2, sessions, false);
    std::printf("doubling the messages: LoadSms x%.2f, bare statements x%.2f\n", two.load / one.load,
                two.statements / one.statements);
    Measure(folder, messages, sessions, true);
    if (keep.empty()) std::filesystem::remove_all(folder);
    return 0;
}
