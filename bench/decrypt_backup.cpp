// Times `ravelbox decrypt` over a generated encrypted backup (one large file among many small ones)
// next to `openssl enc -d -aes-256-cbc -nopad` over the same cipher bytes, all on one core, and
// compares the decryption's peak memory with and without the large file. Both index generations.
// Usage: decrypt_backup [--total-mb N] [--files N] [--big-mb N] [--runs N] [--cpu N] [--dir D]
//                       [--layout mbdb|db|both] [--ravelbox PATH]
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "backupgen/Encrypt.h"

namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::Median;
using bench::Seconds;

const char kPassword[] = "benchmark password";

struct ChildRun {
    double seconds = 0;
    long maxRssKb = 0;
    int exitCode = -1;
};

// Runs argv with the variable set and stdout/stderr to /dev/null; wall time and the child's own peak.
ChildRun Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ChildRun run;
    Clock::time_point start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("RAVELBOX_PASSWORD", kPassword, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.seconds = Seconds(start);
        run.maxRssKb = usage.ru_maxrss;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

// A pattern that does not compress or repeat within a file.
std::string Content(size_t length, uint32_t seed) {
    std::string out(length, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i + 8 <= length; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        memcpy(&out[i], &x, 8);
    }
    return out;
}

// files files of small bytes each, the first of big bytes instead when big is not 0.
bool Generate(const std::string& folder, bool mbdb, size_t files, size_t small, size_t bigBytes) {
    backupgen::BackupPlan plan;
    plan.device.productVersion = mbdb ? "9.3.5" : "11.4";
    for (size_t i = 0; i < files; ++i) {
        backupgen::BackupFile f;
        f.domain = "HomeDomain";
        f.relativePath = "Library/Bench/file" + std::to_string(i) + (i == 0 && bigBytes ? ".mov" : ".dat");
        f.content = Content(i == 0 && bigBytes ? bigBytes : small, static_cast<uint32_t>(i));
        plan.files.push_back(std::move(f));
    }
    backupgen::KeybagOptions options;
    options.password = kPassword;
    return mbdb ? backupgen::WriteEncryptedMbdbBackup(folder, std::move(plan), options)
                : backupgen::WriteEncryptedBackup(folder, std::move(plan), options);
}

// Generation holds the files in memory: it runs in a child of its own, so this process stays small
// and the decryptions it starts report their own peak memory, not a copy of its.
bool GenerateApart(const std::string& folder, bool mbdb, size_t files, size_t small, size_t bigBytes) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) _exit(Generate(folder, mbdb, files, small, bigBytes) ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The cipher texts of the backup's files: the largest on its own, the rest in one file.
bool ReferenceInputs(const std::string& folder, const std::string& big, const std::string& rest) {
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.size() == 40 && e.path().string().find("/zelmora/") == std::string::npos)
            paths.push_back(e.path());
    }
    if (paths.empty()) return false;
    auto largest = std::max_element(paths.begin(), paths.end(),
                                    [](const fs::path& a, const fs::path& b) { return fs::file_size(a) < fs::file_size(b); });
    fs::copy_file(*largest, big, fs::copy_options::overwrite_existing);
    std::ofstream out(rest, std::ios::binary | std::ios::trunc);
    for (const fs::path& p : paths) {
        if (p == *largest) continue;
        std::ifstream in(p, std::ios::binary);
        out << in.rdbuf();
    }
    return static_cast<bool>(out);
}

double Openssl(const std::string& in, const std::string& out) {
    const std::string key(64, '1'), iv(32, '0');
    ChildRun run = Spawn({"/usr/bin/openssl", "enc", "-d", "-aes-256-cbc", "-nopad", "-K", key, "-iv", iv, "-in", in,
                          "-out", out});
    fs::remove(out);
    return run.exitCode == 0 ? run.seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    size_t totalMb = 2048, files = 5000, bigMb = 1024;
    int runs = 3, cpu = 0;
    std::string dir = "/tmp/ravelbox-decrypt-bench", layout = "both";
    std::string ravelbox = fs::canonical("/proc/self/exe").parent_path().parent_path() / "host" / "ravelbox";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--total-mb") totalMb = std::stoul(value);
        else if (option == "--files") files = std::max<size_t>(1, std::stoul(value));
        else if (option == "--big-mb") bigMb = std::stoul(value);
        else if (option == "--runs") runs = std::max(1, std::stoi(value));
        else if (option == "--cpu") cpu = std::stoi(value);
        else if (option == "--dir") dir = value;
        else if (option == "--layout") layout = value;
        else if (option == "--ravelbox") ravelbox = value;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof(set), &set) != 0) fprintf(stderr, "could not pin to cpu %d\n", cpu);

    const size_t mb = size_t(1) << 20;
    printf("%zu files, %zu MiB in all, the largest %zu MiB; %d runs on cpu %d\n", files, totalMb, bigMb, runs, cpu);
    for (const bool mbdb : {true, false}) {
        if ((mbdb && layout == "db") || (!mbdb && layout == "mbdb")) continue;
        const char* name = mbdb ? "Manifest.mbdb (9.3.5)" : "Manifest.db (11.4)";
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string backup = dir + "/backup", small = dir + "/small";
        const size_t smallBytes = files > 1 ? (totalMb - bigMb) * mb / (files - 1) : 0;
        if (!GenerateApart(backup, mbdb, files, smallBytes, bigMb * mb) || !GenerateApart(small, mbdb, files, smallBytes, 0) ||
            !ReferenceInputs(backup, dir + "/big.enc", dir + "/rest.enc")) {
            fprintf(stderr, "could not write the backups to %s\n", dir.c_str());
            return 1;
        }
        std::vector<double> ours, theirs;
        long peakBig = 0, peakSmall = 0;
        for (int r = 0; r < runs; ++r) {
            fs::remove_all(backup + "/zelmora");
            ChildRun run = Spawn({ravelbox, "decrypt", backup});
            if (run.exitCode != 0) {
                fprintf(stderr, "ravelbox decrypt failed with %d\n", run.exitCode);
                return 1;
            }
            ours.push_back(run.seconds);
            peakBig = std::max(peakBig, run.maxRssKb);
            const double big = Openssl(dir + "/big.enc", dir + "/big.out");
            const double rest = Openssl(dir + "/rest.enc", dir + "/rest.out");
            if (big < 0 || rest < 0) {
                fprintf(stderr, "openssl failed\n");
                return 1;
            }
            theirs.push_back(big + rest);
            fs::remove_all(small + "/zelmora");
            peakSmall = std::max(peakSmall, Spawn({ravelbox, "decrypt", small}).maxRssKb);
        }
        printf("%s\n  ravelbox decrypt: median %.3f s, fastest %.3f s\n", name, Median(ours),
               *std::min_element(ours.begin(), ours.end()));
        printf("  openssl enc -d:   median %.3f s, fastest %.3f s\n", Median(theirs),
               *std::min_element(theirs.begin(), theirs.end()));
        printf("  ratio (medians):  %.3f\n", Median(ours) / Median(theirs));
        printf("  peak memory: %ld KiB with the large file, %ld KiB with small files only\n", peakBig, peakSmall);
        fflush(stdout);
    }
    fs::remove_all(dir);
    return 0;
}
