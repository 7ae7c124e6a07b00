// deepsift_speed [--runs N] [--cpu N] [--dir DIR] [--messages N] [--large N]: times Deepsift on the
// six SMS tables of generated sms.db files (nothing deleted, and one message in five deleted with
// secure_delete off; --messages and --large messages, about 56 MB and 200 MB by default), next to
// two `sqlite3` commands on the same file: the read of every message's text and PRAGMA quick_check.
// All runs alternate and are pinned to one core (the `sqlite3` processes inherit the pin).
#include <sched.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "deepsift/DbFileClass.h"
#include "deepsift_sms_plan.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Seconds;

const char* const kTables[] = {"message", "chat", "handle", "chat_handle_join", "chat_message_join", "attachment"};

// One parse of the six tables through the public interface, as a manager makes it.
double Deepsift(const std::string& path, size_t* rows, size_t* messageRows) {
    auto start = Clock::now();
    IDbFileClass* parser = CDbFileClassFactory::GetInstance(std::wstring(path.begin(), path.end()));
    *rows = *messageRows = 0;
    if (parser) {
        for (const char* t : kTables) parser->AddTable(t);
        parser->Parse(0, 1);
        for (const char* t : kTables) *rows += parser->GetTableRecords(t)->size();
        *messageRows = parser->GetTableRecords("message")->size();
        parser->Release();
    }
    return Seconds(start);
}

double Sqlite3(const std::string& path, const char* sql) {
    std::string command = "sqlite3 '" + path + "' \"" + sql + "\" > /dev/null";
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "deepsift_speed: sqlite3 failed: %s\n", command.c_str());
        std::exit(1);
    }
    return Seconds(start);
}

struct Case {
    std::string name, path;
    int messages = 0, deleted = 0;
    double megabytes = 0;
    std::vector<double> ours, text, check;
    size_t rows = 0, messageRows = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, cpu = 0, messages = 200000, large = 720000;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--cpu")) cpu = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--messages")) messages = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--large")) large = std::atoi(argv[i + 1]);
    }
    if (messages < 10 || large < 10) {
        std::fprintf(stderr, "usage: deepsift_speed [--runs N] [--cpu N] [--dir DIR] [--messages N] [--large N]\n");
        return 2;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof(set), &set) != 0) std::fprintf(stderr, "could not pin to cpu %d\n", cpu);
    bool keep = !dir.empty();
    if (!keep) dir = (std::filesystem::temp_directory_path() / "ravelbox-deepsift-bench").string();
    std::filesystem::create_directories(dir);

    std::vector<Case> cases;
    for (int n : {messages, large})
        for (int every : {0, 5}) {
            Case c;
            c.messages = n;
            c.deleted = every ? n / every : 0;
            c.name = std::to_string(n) + (every ? ", 1 in 5 deleted" : ", none deleted");
            c.path = dir + "/sms-" + std::to_string(n) + (every ? "-deleted" : "") + ".db";
            std::string error;
            if (!backupgen::WriteSmsDb(c.path, bench::SmsPlan(n, 2000).sms, &error)) {
                std::fprintf(stderr, "deepsift_speed: cannot write %s: %s\n", c.path.c_str(), error.c_str());
                return 1;
            }
            // One statement per table: deleting row by row scans chat_message_join for each message.
            if (every) {
                std::string sql = "PRAGMA secure_delete=OFF; BEGIN; DELETE FROM message WHERE ROWID % " + std::to_string(every) +
                                  " = 0; DELETE FROM chat_message_join WHERE message_id % " + std::to_string(every) +
                                  " = 0; DELETE FROM message_attachment_join WHERE message_id % " + std::to_string(every) +
                                  " = 0; COMMIT;";
                sqlite3* db = nullptr;
                bool ok = sqlite3_open(c.path.c_str(), &db) == SQLITE_OK && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
                sqlite3_close(db);
                if (!ok) {
                    std::fprintf(stderr, "deepsift_speed: cannot delete from %s\n", c.path.c_str());
                    return 1;
                }
            }
            c.megabytes = static_cast<double>(std::filesystem::file_size(c.path)) / 1e6;
            cases.push_back(std::move(c));
        }
    for (Case& c : cases) Sqlite3(c.path, "PRAGMA quick_check");  // into the page cache
    for (int r = 0; r < runs; ++r)
        for (Case& c : cases) {
            c.ours.push_back(Deepsift(c.path, &c.rows, &c.messageRows));
            c.text.push_back(Sqlite3(c.path, "select sum(length(text)) from message"));
            c.check.push_back(Sqlite3(c.path, "PRAGMA quick_check"));
        }

    std::printf("Deepsift, six SMS tables, %d alternating runs on cpu %d: median (fastest)\n", runs, cpu);
    std::printf("  %-32s %7s %17s %17s %17s %9s %9s %s\n", "messages", "MB", "Deepsift", "sum(length(text))",
                "quick_check", "x text", "ms/MB", "rows (message rows; deleted)");
    for (const Case& c : cases) {
        double ours = Median(c.ours), text = Median(c.text);
        std::printf("  %-32s %7.1f %8.3fs (%.3f) %8.3fs (%.3f) %8.3fs (%.3f) %9.2f %9.2f %zu (%zu; %d)\n", c.name.c_str(),
                    c.megabytes, ours, *std::min_element(c.ours.begin(), c.ours.end()), text,
                    *std::min_element(c.text.begin(), c.text.end()), Median(c.check),
                    *std::min_element(c.check.begin(), c.check.end()), ours / text, 1000 * ours / c.megabytes, c.rows,
                    c.messageRows, c.deleted);
    }
    auto perMb = [](const Case& c) { return Median(c.ours) / c.megabytes; };
    std::printf("  per MB: deleted / none %.2f (%d) and %.2f (%d); %d / %d messages %.2f (none deleted), %.2f (deleted)\n",
                perMb(cases[1]) / perMb(cases[0]), messages, perMb(cases[3]) / perMb(cases[2]), large, large, messages,
                perMb(cases[2]) / perMb(cases[0]), perMb(cases[3]) / perMb(cases[1]));
    if (!keep) std::filesystem::remove_all(dir);
    return 0;
}
