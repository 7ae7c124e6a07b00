// Times the write-back: CRavelbox::ModifyFiles writing the files of one generated iOS 10 backup into
// another (copies, new index rows, save), next to `cp -r` of the same files into an empty folder.
// Runs alternate between the two; each run starts from a fresh copy of the destination (not timed).
// Usage: writeback [--files N] [--size BYTES] [--runs N] [--cpu N] [--dir DIR]   (DIR is kept)
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "Common/Config.h"
#include "Win32Compat.h"
#include "backupgen/BackupGen.h"
#include "ravelbox/CCallBack.h"
#include "ravelbox/IBaseDevice.h"
#include "ravelbox/IDevice.h"
#include "ravelbox/RavelboxFactory.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;
using bench::Seconds;

// Measures how fast ModifyFiles writes the files of a source backup into a destination backup,
// with a shell copy as the yardstick. main generates the two backups, then in each run restores
// the destination from its template, times ModifyFiles between two BenchHost objects, and times
// the copy into an emptied folder. BenchHost answers the library's questions about a backup with
// fixed values plus its own folder and major version. LastPercent records the progress so that
// main can tell a completed write from one that stopped early.
class BenchHost : public IBaseDevice {
public:
    BenchHost(const std::string& folder, int major) : folder(Utf8ToWideText(folder)), major(major) {}
    std::string GetDeviceTextA() override { return "bench"; }
    std::string GetDeviceTextB() override { return "iPhone9,3"; }
    std::wstring GetBackupPath() override { return folder; }
    std::string GetDeviceTextC() override { return ""; }
    std::string GetProductVersion() override { return "10.3.1"; }
    int GetIosMajorVersion() override { return major; }
    bool IsBackupEncrypted() override { return false; }
    std::string GetDeviceTextD() override { return ""; }
    void* GetAppContext() override { return nullptr; }
    int GetBackupKind() override { return 0; }
    std::wstring GetLocalCachePath() override { return std::wstring(); }
    std::wstring GetDataPath(int) override { return std::wstring(); }

    std::wstring folder;
    int major;
};

class LastPercent : public CCallBack {
public:
    // Keeps just the latest value reported; main compares it with 100.
    int OnStateChange(int, int64_t current, int64_t, int) override {
        last = current;
        return 0;
    }
    // Stays -1 when no progress is ever reported, which main then treats as a failure.
    int64_t last = -1;
};

// Fills a buffer from a xorshift generator, so a given seed yields the same bytes on every run.
// The + 1 matters for seed 0: a state of 0 would stay 0 for ever, whereas 1 becomes 270369
// (0x42021) after the first round, and the first byte is 0x21.
std::string Content(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// Matches one option and consumes its value by advancing the caller's index. An option in last
// place, with no value after it, does not match, so main ends up at the usage message.
bool Arg(int& i, int argc, char** argv, const char* name, long& value) {
    if (std::strcmp(argv[i], name) != 0 || i + 1 >= argc) return false;
    value = std::strtol(argv[++i], nullptr, 10);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long files = 10000, size = 10000, runs = 5, cpu = -1;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        // The chain stops at the first match, so the index moves past one value at most per pass.
        if (Arg(i, argc, argv, "--files", files) || Arg(i, argc, argv, "--size", size) ||
            Arg(i, argc, argv, "--runs", runs) || Arg(i, argc, argv, "--cpu", cpu))
            continue;
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            dir = argv[++i];
            continue;
        }
        std::fprintf(stderr, "usage: %s [--files N] [--size BYTES] [--runs N] [--cpu N] [--dir DIR]\n", argv[0]);
        return 2;
    }
    // Pins this process before any work starts. Child processes inherit the mask, so the cp run
    // shares the same processor and the two times stay comparable.
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<int>(cpu), &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    // Declared at this level so that the scratch folder object lives until main returns. With
    // --dir it stays empty and the given folder is used directly.
    std::unique_ptr<backupgen::ScratchFolder> scratch;
    if (dir.empty()) {
        scratch.reset(new backupgen::ScratchFolder("writeback-bench"));
        dir = scratch->path();
    }
    fs::create_directories(dir);
    const std::string source = dir + "/source";
    const std::string destinationTemplate = dir + "/destination";
    // The configured path covers Library/SMS, the folder under which the generated Bench files
    // lie. The ini path has to be set before the library is called.
    backupgen::WriteFileBytes(dir + "/zm_config.ini", "[backup_SMS]\nrelativePath=Library/SMS\n");
    ConfigIniPath.path = Utf8ToWideText(dir + "/zm_config.ini");

    // Generation is skipped when a source index already exists, so a further run with the same
    // --dir goes straight to the timing.
    if (!fs::exists(source + "/Manifest.db")) {
        backupgen::BackupPlan plan;
        plan.files = backupgen::SampleFiles();
        char path[96];
        for (long n = 0; n < files; ++n) {
            backupgen::BackupFile f;
            f.domain = "HomeDomain";
            std::snprintf(path, sizeof path, "Library/SMS/Bench/f%06ld.dat", n);
            f.relativePath = path;
            // The file number is the seed, which gives neighbouring files different contents.
            f.content = Content(static_cast<size_t>(size), static_cast<unsigned>(n));
            plan.files.push_back(f);
        }
        backupgen::BackupPlan destination;
        destination.files = backupgen::SampleFiles();
        backupgen::BackupFile sms;
        sms.domain = "HomeDomain";
        sms.relativePath = "Library/SMS/sms.db";
        sms.content = "destination sms";
        destination.files.push_back(sms);
        if (!backupgen::WriteBackup(source, plan) || !backupgen::WriteBackup(destinationTemplate, destination)) {
            std::fprintf(stderr, "writeback: could not write the backups under %s\n", dir.c_str());
            return 1;
        }
    }

    std::vector<double> modify, copy;
    for (long run = 0; run < runs; ++run) {
        const std::string destination = dir + "/run-destination";
        const std::string plain = dir + "/run-cp";
        // ModifyFiles changes its destination, so each run needs a fresh copy; otherwise later
        // runs would meet files that are already there.
        fs::remove_all(destination);
        fs::remove_all(plain);
        fs::copy(destinationTemplate, destination, fs::copy_options::recursive);
        fs::create_directories(plain);
        // Writes out the data left over from the copy above, so that the disk is not still busy
        // with it while the clock runs.
        std::system("sync");

        BenchHost host(destination, 10);
        BenchHost from(source, 10);
        LastPercent progress;
        IDevice* device = CRavelboxFactory::GetInstance(&host, false);
        Clock::time_point start = Clock::now();
        // The device was opened on the destination, and the host passed here names the source, so
        // files flow from the second into the first.
        const int result = device->ModifyFiles(&from, 8, &progress);
        modify.push_back(Seconds(start));
        device->Release(&host);
        // Both conditions must hold: a zero answer and a last progress of 100. A failed run ends
        // the benchmark, so its time never enters the median.
        if (result != 0 || progress.last != 100) {
            std::fprintf(stderr, "writeback: ModifyFiles answered %d (last progress %lld)\n", result,
                         static_cast<long long>(progress.last));
            return 1;
        }

        // The pattern stands outside the quotes so that the shell expands it. It matches the
        // two-character sub-folders and leaves out Manifest.db, which lies beside them.
        const std::string command = "cp -r '" + source + "'/[0-9a-f][0-9a-f] '" + plain + "'/";
        start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "writeback: cp failed\n");
            return 1;
        }
        copy.push_back(Seconds(start));
        std::printf("run %ld: ModifyFiles %.3f s, cp %.3f s\n", run + 1, modify.back(), copy.back());
    }
    const double m = Median(modify), c = Median(copy);
    std::printf("%ld files of %ld bytes: ModifyFiles median %.3f s (fastest %.3f), cp median %.3f s (fastest %.3f), "
                "ratio %.2f\n",
                files, size, m, *std::min_element(modify.begin(), modify.end()), c,
                *std::min_element(copy.begin(), copy.end()), m / c);
    return 0;
}
