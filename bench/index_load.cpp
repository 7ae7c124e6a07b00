// Times loading a backup's file index into CMbdbParser: a Manifest.db and a Manifest.mbdb of the same
// rows (written by backupgen), each loaded in this process and as a whole process of its own, next
// to the bare `sqlite3 Manifest.db "SELECT fileID,domain,relativePath,flags,file FROM Files"` read of
// the same rows; also the memory the index keeps per record, and lookups by path text (an SMS
// attachment's) on the loaded index, next to the walk of every record they replace.
// Usage: index_load [--records N] [--runs N] [--cpu N] [--dir DIR]   (DIR is kept; default a temporary one)
//        index_load --load FOLDER                              (the child: load one index, print its size)
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "Win32Compat.h"
#include "backupgen/BackupGen.h"
#include "backupgen/Mbdb.h"
#include "device/MbdbParser.h"

extern char** environ;

namespace {

using bench::Clock;
using bench::Median;
using bench::Seconds;

double Fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// Rows shaped like a real backup's: a few domains, folder rows among the files, paths of 47 to 65
// characters.
std::vector<backupgen::BackupFile> Rows(size_t count) {
    static const char* domains[] = {"HomeDomain", "CameraRollDomain", "MediaDomain", "AppDomain-com.tencent.xin",
                                    "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "RootDomain",
                                    "AppDomain-com.example.notes", "KeychainDomain"};
    std::vector<backupgen::BackupFile> rows(count);
    char path[128];
    for (size_t i = 0; i < count; ++i) {
        backupgen::BackupFile& row = rows[i];
        row.domain = domains[i % 8];
        if (i % 20 == 0) {
            snprintf(path, sizeof path, "Library/Caches/com.apple.generated/folder%06zu", i / 20);
            row.flags = backupgen::kFlagDirectory;
        } else {
            snprintf(path, sizeof path, "Library/Caches/com.apple.generated/folder%06zu/item-%08zu.dat", i / 20, i);
            row.content = "x";
        }
        row.relativePath = path;
    }
    return rows;
}

// Runs argv to its end with standard output sent to /dev/null; answers the wall time, or -1.
double RunProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Clock::time_point start = Clock::now();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double seconds = Seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

struct Loaded {
    double seconds;
    size_t records;
    size_t heapBytes;      // what the loaded index keeps on the malloc heap
    size_t residentBytes;  // what the process grew by: the heap and the index's own mappings
};

size_t ResidentBytes() {
    long pages = 0, resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(statm);
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

Loaded LoadHere(const std::string& folder) {
    malloc_trim(0);
    const size_t heapBefore = HeapInUse(), residentBefore = ResidentBytes();
    Clock::time_point start = Clock::now();
    CMbdbParser* index = new CMbdbParser();
    index->ReadMBDB(Utf8ToWideText(folder));
    const double seconds = Seconds(start);
    malloc_trim(0);  // what the load freed again is not kept
    Loaded loaded{seconds, index->records.size(), HeapInUse() - heapBefore, ResidentBytes() - residentBefore};
    delete index;
    return loaded;
}

// Lookups as SMS attachments make them, half found (a file's folder and name, all over the list) and
// half not (an attachment guid the index does not hold), on one loaded index: the first few walk it,
// one of them builds the search. The walk that every lookup made before is timed on a few of them.
void TimeLookups(const std::string& folder, size_t count) {
    CMbdbParser* index = new CMbdbParser();
    index->ReadMBDB(Utf8ToWideText(folder));
    std::mt19937 random(5);
    std::vector<std::string> texts;
    char text[96];
    for (int i = 0; i < 10000; ++i) {
        size_t row = random() % count;
        if (row % 20 == 0) ++row;  // a folder row
        if (i % 2) snprintf(text, sizeof text, "A77ACED0-0000-4000-8000-%012zu", row);
        else snprintf(text, sizeof text, "folder%06zu/item-%08zu.dat", row / 20, row);
        texts.push_back(text);
    }
    malloc_trim(0);
    const size_t residentBefore = ResidentBytes();
    std::vector<double> each;
    size_t found = 0;
    for (const std::string& t : texts) {
        Clock::time_point start = Clock::now();
        found += !index->FindFilePathByRelativePath(t).empty();
        each.push_back(Seconds(start));
    }
    malloc_trim(0);
    const size_t grown = ResidentBytes() - residentBefore;
    double all = 0, last = 0;
    for (size_t i = 0; i < each.size(); ++i) (i < each.size() / 2 ? all : last) += each[i];
    all += last;
    const double slowest = *std::max_element(each.begin(), each.end());
    // Even texts are found, odd ones are not.
    auto walk = [&](size_t parity) {
        const size_t walks = 20;
        size_t walked = 0;
        Clock::time_point begin = Clock::now();
        for (size_t i = parity; i < 2 * walks; i += 2)
            for (const MbdbRecord* record : index->records)
                if (record->size > 0 && record->relativePath.find(texts[i]) != std::string::npos) {
                    ++walked;
                    break;
                }
        return walked == (parity ? 0 : walks) ? Seconds(begin) / walks : -1.0;
    };
    const double walkFound = walk(0), walkMissed = walk(1);
    printf("\n%zu lookups by path text over %zu records (%zu found): %.3f s in all; the first %.2f ms, the slowest "
           "(builds the search) %.3f s, the last half %.2f us each; the walk %.2f ms for a text found, %.2f ms for "
           "one not found\n",
           texts.size(), index->records.size(), found, all, each[0] * 1e3, slowest, last / (each.size() / 2) * 1e6,
           walkFound * 1e3, walkMissed * 1e3);
    printf("  the search keeps %.0f bytes per record (resident growth)\n", static_cast<double>(grown) / count);
    delete index;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && !strcmp(argv[1], "--load")) {
        Clock::time_point start = Clock::now();
        CMbdbParser* index = new CMbdbParser();
        int rc = index->ReadMBDB(Utf8ToWideText(argv[2]));
        const size_t records = index->records.size();
        const double loaded = Seconds(start);
        delete index;
        printf("%zu records, loaded in %.3f s, freed after %.3f s\n", records, loaded, Seconds(start));
        return rc == 0 && records ? 0 : 1;
    }
    size_t count = 300000;
    int runs = 5;
    std::string dir;
    int cpu = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--records")) count = strtoul(argv[i + 1], nullptr, 10);
        else if (!strcmp(argv[i], "--runs")) runs = std::max(1, atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--dir")) dir = argv[i + 1];
        else if (!strcmp(argv[i], "--cpu")) cpu = atoi(argv[i + 1]);
    }
    if (cpu >= 0) {  // one core for us and, inherited, for every child
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof(set), &set) != 0) fprintf(stderr, "could not pin to cpu %d\n", cpu);
    }
    const bool temporary = dir.empty();
    if (temporary) {
        char tmpl[] = "/tmp/index_load-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        dir = tmpl;
    }
    // The library writes its log and AttachDBName.config beside the executable: keep them in DIR.
    PlatformSetModuleFileName(dir + "/host-exe");
    const std::string dbFolder = dir + "/db", mbdbFolder = dir + "/mbdb";
    std::filesystem::create_directories(dbFolder);
    std::filesystem::create_directories(mbdbFolder);

    Clock::time_point start = Clock::now();
    const std::vector<backupgen::BackupFile> rows = Rows(count);
    if (!backupgen::WriteManifestDb(dbFolder + "/Manifest.db", rows) ||
        !backupgen::WriteFileBytes(mbdbFolder + "/Manifest.mbdb", backupgen::MbdbFileBytes(rows))) {
        fprintf(stderr, "index_load: cannot write the indexes in %s\n", dir.c_str());
        return 1;
    }
    printf("%zu records; indexes written in %.1f s: Manifest.db %.1f MB, Manifest.mbdb %.1f MB\n", count,
           Seconds(start), std::filesystem::file_size(dbFolder + "/Manifest.db") / 1e6,
           std::filesystem::file_size(mbdbFolder + "/Manifest.mbdb") / 1e6);

    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::vector<std::string> bare = {"sqlite3", dbFolder + "/Manifest.db",
                                           "SELECT fileID,domain,relativePath,flags,file FROM Files"};
    std::vector<double> hereDb, hereMbdb, procDb, procMbdb, sqlite;
    Loaded lastDb{}, lastMbdb{};
    for (int run = 0; run < runs; ++run) {
        Loaded db = LoadHere(dbFolder), mbdb = LoadHere(mbdbFolder);
        if (db.records != count || mbdb.records != count) {
            fprintf(stderr, "index_load: loaded %zu and %zu records, not %zu\n", db.records, mbdb.records, count);
            return 1;
        }
        hereDb.push_back(db.seconds);
        hereMbdb.push_back(mbdb.seconds);
        if (run == 0) {  // the first load meets a heap no earlier load has grown
            lastDb = db;
            lastMbdb = mbdb;
        }
        procDb.push_back(RunProcess({self, "--load", dbFolder}));
        procMbdb.push_back(RunProcess({self, "--load", mbdbFolder}));
        sqlite.push_back(RunProcess(bare));
    }
    for (const auto* v : {&procDb, &procMbdb, &sqlite})
        if (std::find(v->begin(), v->end(), -1.0) != v->end()) {
            fprintf(stderr, "index_load: a child process failed\n");
            return 1;
        }

    printf("\n%d runs                                    median    fastest   median / sqlite3\n", runs);
    auto line = [&](const char* name, const std::vector<double>& v) {
        printf("%-40s %7.3f s  %7.3f s   %5.2f\n", name, Median(v), Fastest(v), Median(v) / Median(sqlite));
    };
    line("sqlite3 CLI, SELECT ... FROM Files", sqlite);
    line("Manifest.db, whole process", procDb);
    line("Manifest.mbdb, whole process", procMbdb);
    line("Manifest.db, ReadMBDB in process", hereDb);
    line("Manifest.mbdb, ReadMBDB in process", hereMbdb);
    auto perRecord = [&](size_t bytes) { return static_cast<double>(bytes) / count; };
    printf("\nmemory kept per record (resident growth): Manifest.db %.0f bytes, Manifest.mbdb %.0f bytes\n",
           perRecord(lastDb.residentBytes), perRecord(lastMbdb.residentBytes));
    printf("  of it on the malloc heap:               Manifest.db %.0f bytes, Manifest.mbdb %.0f bytes\n",
           perRecord(lastDb.heapBytes), perRecord(lastMbdb.heapBytes));
    TimeLookups(dbFolder, count);
    if (temporary) std::filesystem::remove_all(dir);
    return 0;
}
