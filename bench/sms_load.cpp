// sms_load [MESSAGES] [CONVERSATIONS] [--keep DIR] [--restore]: times CSmsManager::LoadSms over a generated
// sms.db, with its deleted-row recovery and without it, next to a bare SQLite read of the same message rows,
// then again with twice the messages (a quadratic step would show as a ratio well above 2). --keep leaves
// the generated backups in DIR, so the sample host can be timed on them (`ravelbox sms DIR/backup-200000
// --json`). Last, the restore of deleted rows on its own: rows as the parser gives them, most into one large
// live conversation (--restore: only that).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "deepsift_sms_plan.h"
#include "Common/GeneralFunction.h"
#include "backupgen/SmsDb.h"
#include "deepsift/DbFileClass.h"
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

// Recovered message rows as the parser hands them over, owning their cells.
class RestoredRows {
public:
    void AddMessage(int32_t handle, const std::string& text, bool fromMe) {
        auto row = std::make_unique<DbFileRow>();
        row->rowid = 0;
        row->cells.assign(22, &null_);
        row->cells[2] = Cell(text + '\0', text.size());
        row->cells[5] = Cell(std::string{char(handle >> 24), char(handle >> 16), char(handle >> 8), char(handle)}, 4);
        row->cells[21] = Cell(std::string(1, fromMe ? 1 : 0), 1);
        rows.push_back(row.get());
        owned_.push_back(std::move(row));
    }
    std::vector<DbFileRow*> rows;

private:
    DbFileCell* Cell(std::string bytes, size_t length) {
        bytes_.push_back(std::make_unique<std::string>(std::move(bytes)));
        cells_.push_back(std::make_unique<DbFileCell>(
            DbFileCell{reinterpret_cast<unsigned char*>(&(*bytes_.back())[0]), static_cast<int32_t>(length)}));
        return cells_.back().get();
    }
    DbFileCell null_{nullptr, 0};
    std::vector<std::unique_ptr<DbFileRow>> owned_;
    std::vector<std::unique_ptr<DbFileCell>> cells_;
    std::vector<std::unique_ptr<std::string>> bytes_;
};

// RestoreDeletedSms with `live` messages in the first of `conversations` live conversations (each its
// chat, handle and pair) and `restored` rows: nine in ten to the first conversation (one in ten of
// them a copy of a live message, left out), the rest to the last conversation.
double MeasureRestore(int live, int restored, int conversations) {
    double best = 1e9;
    size_t kept = 0;
    for (int run = 0; run < 3; ++run) {
        auto* manager = new CSmsManager(nullptr, nullptr, nullptr, "10.3.1");
        for (int c = 1; c <= conversations; ++c) {
            auto* thread = new CSmsThread();
            thread->identifier = "+1555" + std::to_string(1000000 + c);
            thread->chatRowId = c;
            thread->chatRowIds.insert(c);
            manager->threads.push_back(thread);
            manager->rootScope.chatIds[thread].insert(c);
            auto* handle = new SmsHandle();
            handle->rowId = c;
            handle->id = thread->identifier;
            manager->handles.push_back(handle);
            auto* pair = new SmsChatHandle();
            pair->chatId = c;
            pair->otherId = c;
            manager->chatHandlePairs.push_back(pair);
        }
        for (int m = 0; m < live; ++m) {
            auto* sms = new CSms();
            sms->text = "Live message " + std::to_string(m) + " with a line of ordinary text in it.";
            sms->isFromMe = m % 3 == 0;
            manager->threads[0]->messages.push_back(sms);
        }
        RestoredRows rows;
        for (int r = 0; r < restored; ++r) {
            const bool toFirst = r % 10 != 9;
            const std::string copied =
                "Live message " + std::to_string(r * 3 % live) + " with a line of ordinary text in it.";
            if (toFirst && r % 10 == 0)  // live message 3r, sent from the device like every third one
                rows.AddMessage(1, copied, true);
            else
                rows.AddMessage(toFirst ? 1 : conversations, "Restored message " + std::to_string(r) + " of the log.",
                                r % 2 == 0);
        }
        SmsDeletedRows deleted;
        deleted.messages = &rows.rows;
        auto start = Clock::now();
        manager->RestoreDeletedSms(deleted, true);
        const double seconds = Seconds(start);
        best = std::min(best, seconds);
        kept = manager->threads[0]->messages.size() + manager->threads.back()->messages.size() - live;
        manager->Release();
        if (seconds > 2) break;  // a slow step shows in one run
    }
    std::printf("restore of %6d deleted rows, %6d live messages in one of %d conversations: %.3f s (%zu kept)\n",
                restored, live, conversations, best, kept);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int numbers[2] = {200000, 2000};
    int given = 0;
    std::string keep;
    bool restoreOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (arg == "--restore") restoreOnly = true;
        else if (given < 2) numbers[given++] = std::atoi(argv[i]);
        else numbers[0] = 0;
    }
    const int messages = numbers[0], conversations = numbers[1];
    if (messages < 1 || conversations < 1) {
        std::fprintf(stderr, "usage: sms_load [MESSAGES] [CONVERSATIONS] [--keep DIR] [--restore]\n");
        return 2;
    }
    std::string folder =
        keep.empty() ? (std::filesystem::temp_directory_path() / "ravelbox-sms-bench").string() : keep;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    PlatformSetModuleFileName(folder + "/host-exe");  // log and photo folder inside the scratch folder
    if (!restoreOnly) {
        Figures one = Measure(folder, messages, conversations);
        Figures two = Measure(folder, messages * 2, conversations);
        std::printf("doubling the messages: LoadSms x%.2f, without recovery x%.2f, bare scan x%.2f, bare statements x%.2f\n",
                    two.load / one.load, two.bare / one.bare, two.scan / one.scan, two.statements / one.statements);
    }
    const double restoreOne = MeasureRestore(100000, 20000, conversations);
    const double restoreTwo = MeasureRestore(200000, 40000, conversations);
    std::printf("doubling the rows: restore x%.2f\n", restoreTwo / restoreOne);
    if (keep.empty()) std::filesystem::remove_all(folder);
    return 0;
}
