// sms_load [MESSAGES] [CONVERSATIONS] [--keep DIR]: times CSmsManager::LoadSms over a generated sms.db,
// with its deleted-row recovery and without it, next to a bare SQLite read of the same message rows,
// then again with twice the messages (a quadratic step would show as a ratio well above 2). --keep leaves the generated backups in DIR, so the sample
// host can be timed on them (`ravelbox sms DIR/backup-200000 --json`).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchTiming.h"
#include "deepsift_sms_plan.h"
#include "Common/GeneralFunction.h"
#include "device/TestHost.h"
#include "messages/SmsManager.h"
#include "ravelbox/CCallBack.h"
#include "ravelbox/Ravelbox.h"

namespace {

using bench::Clock;
using bench::Seconds;

const char* const kColumns =
    "select ROWID,text,subject,date,cache_has_attachments,is_from_me,service,date_read,is_finished,is_read,"
    "is_sent,is_delivered from message";

long Consume(sqlite3_stmt* stmt) {
    long count = 0, bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++count;
        bytes += sqlite3_column_int64(stmt, 0) + sqlite3_column_bytes(stmt, 1) + sqlite3_column_int64(stmt, 3) +
                 sqlite3_column_int64(stmt, 5) + sqlite3_column_bytes(stmt, 7);
        const unsigned char* text = sqlite3_column_text(stmt, 1);
        if (text) bytes += text[0];
    }
    return count + (bytes == 0 ? 1 : 0);
}

// The same message rows and columns the manager reads, straight from SQLite: in one scan of the
// table (`perConversation` false), or through the manager's own statement, one per conversation.
double BareRead(const std::string& path, int conversations, bool perConversation, long* rows) {
    auto start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    *rows = 0;
    if (!perConversation) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, kColumns, -1, &stmt, nullptr);
        *rows = Consume(stmt);
        sqlite3_finalize(stmt);
    } else {
        std::string sql = std::string(kColumns) +
                          " where ROWID in (select message_id from chat_message_join where chat_id=?) order by date desc;";
        for (int c = 1; c <= conversations; ++c) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
            sqlite3_bind_int(stmt, 1, c);
            *rows += Consume(stmt);
            sqlite3_finalize(stmt);
        }
    }
    sqlite3_close(db);
    return Seconds(start);
}

// Answers -1 to the deleted-row parser's first poll, so the load runs without recovery (the parser
// is made and reads the schema, then stops before carving anything).
struct NoRecovery : CCallBack {
    int OnStateChange(int code, int64_t, int64_t, int) override { return code == 30 ? -1 : 0; }
};

double ManagerLoad(const std::string& root, CCallBack* callback, int* messages, int* threads) {
    testsupport::TestHost host;
    host.backupPath = Utf8ToWide(root);
    host.productVersion = "10.3.1";
    IDevice* device = CRavelboxFactory::GetInstance(&host, false);
    ISmsManager* manager = nullptr;
    device->GetSmsManager(&manager, nullptr);
    auto start = Clock::now();
    manager->LoadSms(callback);
    double seconds = Seconds(start);
    *messages = manager->GetSmsNum();
    *threads = manager->GetCount();
    manager->Release();
    device->Release(&host);
    return seconds;
}

struct Figures {
    double scan = 1e9, statements = 1e9, load = 1e9, bare = 1e9;
    int messages = 0, threads = 0;
};

Figures Measure(const std::string& folder, int messages, int conversations) {
    std::string root = folder + "/backup-" + std::to_string(messages);
    std::string error;
    if (!backupgen::WriteSmsBackup(root, bench::SmsPlan(messages, conversations), &error)) {
        std::fprintf(stderr, "sms_load: cannot write the backup: %s\n", error.c_str());
        std::exit(1);
    }
    std::string db = root + "/3d/" + kSmsDbFileId;
    Figures f;
    NoRecovery noRecovery;
    for (int run = 0; run < 3; ++run) {
        long rows = 0;
        int ignored = 0;
        f.scan = std::min(f.scan, BareRead(db, conversations, false, &rows));
        f.statements = std::min(f.statements, BareRead(db, conversations, true, &rows));
        f.load = std::min(f.load, ManagerLoad(root, nullptr, &f.messages, &f.threads));
        f.bare = std::min(f.bare, ManagerLoad(root, &noRecovery, &ignored, &ignored));
    }
    std::printf("%7d messages in %5d conversations: LoadSms %.3f s, without recovery %.3f s; bare scan %.3f s (x%.2f); "
                "bare per-conversation statements %.3f s (x%.2f, without recovery x%.2f); loaded %d messages in %d "
                "conversations\n",
                messages, conversations, f.load, f.bare, f.scan, f.load / f.scan, f.statements, f.load / f.statements,
                f.bare / f.statements, f.messages, f.threads);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int numbers[2] = {200000, 2000};
    int given = 0;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (given < 2) numbers[given++] = std::atoi(argv[i]);
        else numbers[0] = 0;
    }
    const int messages = numbers[0], conversations = numbers[1];
    if (messages < 1 || conversations < 1) {
        std::fprintf(stderr, "usage: sms_load [MESSAGES] [CONVERSATIONS] [--keep DIR]\n");
        return 2;
    }
    std::string folder =
        keep.empty() ? (std::filesystem::temp_directory_path() / "ravelbox-sms-bench").string() : keep;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    PlatformSetModuleFileName(folder + "/host-exe");  // log and photo folder inside the scratch folder
    Figures one = Measure(folder, messages, conversations);
    Figures two = Measure(folder, messages * 2, conversations);
    std::printf("doubling the messages: LoadSms x%.2f, without recovery x%.2f, bare scan x%.2f, bare statements x%.2f\n",
                two.load / one.load, two.bare / one.bare, two.scan / one.scan, two.statements / one.statements);
    if (keep.empty()) std::filesystem::remove_all(folder);
    return 0;
}
