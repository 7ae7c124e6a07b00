// Times the unlock of a keybag with iOS 10.2+ counts next to `openssl kdf` running the same two
// PBKDF2 stages, all on one core. Usage: keybag_unlock [--runs N] [--dpic N] [--iter N] [--cpu N]
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "backupgen/Keybag.h"
#include "crypto/Crypto.h"
#include "crypto/Keybag.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Seconds;

std::string Hex(const unsigned char* p, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof(two), "%02x", p[i]);
        out += two;
    }
    return out;
}

// Runs one `openssl kdf` PBKDF2 and answers its output (hex, no colons) and wall time.
std::string OpensslKdf(const char* digest, const std::string& hexPassword, const std::string& hexSalt,
                       uint32_t iterations, double* seconds) {
    std::string command = std::string("openssl kdf -keylen 32 -kdfopt digest:") + digest + " -kdfopt hexpass:" +
                          hexPassword + " -kdfopt hexsalt:" + hexSalt + " -kdfopt iter:" + std::to_string(iterations) +
                          " PBKDF2";
    Clock::time_point start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe) {
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
        pclose(pipe);
    }
    *seconds = Seconds(start);
    out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == ':' || c == '\n'; }), out.end());
    for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3, cpu = 0;
    uint32_t dpic = backupgen::kRealKeybagSecondStageIterations, iter = backupgen::kRealKeybagIterations;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--runs")) runs = std::max(1, atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--dpic")) dpic = static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 10));
        else if (!strcmp(argv[i], "--iter")) iter = static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 10));
        else if (!strcmp(argv[i], "--cpu")) cpu = atoi(argv[i + 1]);
    }
    // One core for us and, inherited, for every openssl we start.
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof(set), &set) != 0) fprintf(stderr, "could not pin to cpu %d\n", cpu);

    backupgen::KeybagOptions options = backupgen::KeybagOptions::Real("benchmark password");
    options.iterations = iter;
    options.secondStageIterations = dpic;
    const backupgen::GeneratedKeybag generated = backupgen::MakeKeybag(options);

    // Ours and theirs alternate, so a busy neighbour on the machine weighs on both alike.
    std::unique_ptr<BackupKeybag> parsed(ParseKeybag(generated.blob));
    const std::string hexPassword =
        Hex(reinterpret_cast<const unsigned char*>(options.password.data()), options.password.size());
    const std::string hexSecondSalt = Hex(parsed->secondStageSalt, 20), hexSalt = Hex(parsed->salt, 20);
    unsigned char passcodeKey[32];
    DerivePasscodeKey(parsed.get(), reinterpret_cast<const unsigned char*>(options.password.data()),
                      options.password.size(), passcodeKey, true);
    std::vector<double> ours, theirs, startups;
    std::string theirKey;
    double idle = 0;
    OpensslKdf("SHA256", hexPassword, hexSecondSalt, 1, &idle);  // warm the page cache
    for (int r = 0; r < runs; ++r) {
        std::unique_ptr<BackupKeybag> keybag(ParseKeybag(generated.blob));
        Clock::time_point start = Clock::now();
        int unlocked = UnlockKeybag(keybag.get(), options.password, options.password.size(), true);
        ours.push_back(Seconds(start));
        if (unlocked != 1) {
            fprintf(stderr, "the generated keybag did not unlock\n");
            return 1;
        }
        double first = 0, second = 0;
        std::string t = OpensslKdf("SHA256", hexPassword, hexSecondSalt, dpic, &first);
        theirKey = OpensslKdf("SHA1", t, hexSalt, iter, &second);
        OpensslKdf("SHA256", hexPassword, hexSecondSalt, 1, &idle);
        theirs.push_back(first + second);
        startups.push_back(2 * idle);  // two process starts per derivation
    }
    if (theirKey != Hex(passcodeKey, 32)) {
        fprintf(stderr, "openssl derived another key: %s\n", theirKey.empty() ? "(openssl not found?)" : "mismatch");
        return 1;
    }

    double overhead = Median(startups);
    printf("keybag unlock, DPIC %u + ITER %u, %d alternating runs on cpu %d\n", dpic, iter, runs, cpu);
    printf("  %-52s %9s %9s\n", "", "median", "fastest");
    printf("  %-52s %8.3fs %8.3fs\n", "UnlockKeybag (both stages, all class-key unwraps)", Median(ours),
           *std::min_element(ours.begin(), ours.end()));
    printf("  %-52s %8.3fs %8.3fs\n", "openssl kdf PBKDF2, SHA256 then SHA1 stage", Median(theirs),
           *std::min_element(theirs.begin(), theirs.end()));
    printf("  %-52s %8.3f  %8.3f\n", "ratio ours / openssl", Median(ours) / Median(theirs),
           *std::min_element(ours.begin(), ours.end()) / *std::min_element(theirs.begin(), theirs.end()));
    printf("  (openssl's figures include two process starts, %.3f s together)\n", overhead);
    return 0;
}
