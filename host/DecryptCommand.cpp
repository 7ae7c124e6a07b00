// `ravelbox decrypt` (see DecryptCommand.h): the password from a file, the environment or a prompt,
// then the device's password test and its load-data task, which decrypts with a progress bar; Ctrl-C
// asks the device to stop.
#include "DecryptCommand.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "BackupIndex.h"
#include "Command.h"
#include "ConsoleCallback.h"
#include "FolderHost.h"
#include "Printers.h"
#include "ravelbox/Decryption.h"
#include "ravelbox/MbdbIndex.h"
#include "ravelbox/Ravelbox.h"

namespace {

const char kPasswordVariable[] = "RAVELBOX_PASSWORD";
const char kPrompt[] = "Backup password: ";
const char kCopyFolder[] = "zelmora";
const char kErrorLogFolder[] = "errlog";
// Written into the copy once a run decrypted it whole and removed when the next run starts: a copy
// left by a run that was killed or failed midway is never read as the backup.
const char kCompleteMark[] = ".decrypted";
const int kWatchMs = 50;

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// Wipes the password text when it goes.
struct Secret {
    std::string text;
    ~Secret() {
        if (!text.empty()) explicit_bzero(&text[0], text.size());
    }
};

void StripLineEnd(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

bool ReadFirstLine(FILE* file, std::string& line) {
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    return !std::ferror(file);
}

// The first line of the file, the variable, or a prompt with echo off on the terminal.
bool ReadPassword(const char* passwordFile, Secret& password, FILE* err) {
    if (passwordFile) {
        FILE* file = std::fopen(passwordFile, "rb");
        bool ok = file && ReadFirstLine(file, password.text);
        if (file) std::fclose(file);
        if (!ok) std::fprintf(err, "ravelbox: cannot read the password file: %s\n", passwordFile);
        StripLineEnd(password.text);
        return ok;
    }
    if (const char* value = std::getenv(kPasswordVariable)) {
        password.text = value;
        return true;
    }
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty) {
        std::fprintf(err, "ravelbox: no terminal to ask for the password; use --password-file or %s\n",
                     kPasswordVariable);
        return false;
    }
    std::fputs(kPrompt, tty);
    std::fflush(tty);
    struct termios saved;
    const bool canHide = tcgetattr(fileno(tty), &saved) == 0;
    if (canHide) {
        struct termios hidden = saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fileno(tty), TCSAFLUSH, &hidden);
    }
    bool ok = ReadFirstLine(tty, password.text);
    if (canHide) tcsetattr(fileno(tty), TCSAFLUSH, &saved);
    std::fputc('\n', tty);
    std::fclose(tty);
    StripLineEnd(password.text);
    return ok;
}

std::string CopyPath(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path + "/" + kCopyFolder;
}

// What a run wrote, told against the index: its files, those the backup folder holds, and those the
// copy now holds.
struct Decrypted {
    long long indexed = 0;
    long long present = 0;
    long long written = 0;
};

Decrypted CountDecrypted(const FolderHost& host, const std::string& copy) {
    MbdbIndex index;
    // The copy's own index from iOS 10 on, else the backup's Manifest.mbdb, which is not encrypted.
    index.manifestPath = IndexPathOf(copy);
    if (index.manifestPath.empty()) index.manifestPath = IndexPathOf(host.folder);
    Decrypted count;
    if (!index.Load()) return count;
    for (const MbdbEntry* entry : index.entries) {
        if (!IsIndexedFile(entry)) continue;
        ++count.indexed;
        count.present += BackupFilePath(host.folder, entry->fileId).empty() ? 0 : 1;
        count.written += BackupFilePath(copy, entry->fileId).empty() ? 0 : 1;
    }
    return count;
}

// The library makes the copy's folders before it knows the password: a run leaves none of them empty.
struct EmptyFoldersGo {
    std::string copy;
    ~EmptyFoldersGo() {
        rmdir((copy + "/" + kErrorLogFolder).c_str());
        rmdir(copy.c_str());  // only when nothing was written
    }
};

}  // namespace

bool HasDecryptedCopy(const FolderHost& host, FILE* err) {
    if (!host.encrypted) return true;
    struct stat st;
    if (lstat((CopyPath(host.folder) + "/" + kCompleteMark).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    bool found = false;
    if (DIR* dir = opendir(CopyPath(host.folder).c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") && std::strcmp(name, "..") && std::strcmp(name, kErrorLogFolder)) {
                found = true;
                break;
            }
        }
        closedir(dir);
    }
    if (found)
        std::fprintf(err, "ravelbox: the decrypted copy is not whole (its decryption was cut short); run: ravelbox decrypt %s\n",
                     host.folder.c_str());
    else
        std::fprintf(err, "ravelbox: encrypted backup not decrypted yet; run: ravelbox decrypt %s\n", host.folder.c_str());
    return false;
}

namespace {

int RunDecrypt(Invocation& call) {
    const char* folder = call.operands[0].c_str();
    const char* passwordFile = call.Value("--password-file");
    const bool json = call.Flag("--json");
    FILE* out = call.out;
    FILE* err = call.err;

    FolderHost::OpenError error;
    FolderHost* host = FolderHost::Open(folder, error);
    if (!host) {
        std::fprintf(err, "ravelbox: not a backup folder: %s\n", folder);
        return kExitDecryptNotEncrypted;
    }
    std::unique_ptr<FolderHost> hostOwner(host);
    if (!host->encrypted) {
        std::fprintf(err, "ravelbox: backup is not encrypted: %s\n", folder);
        return kExitDecryptNotEncrypted;
    }
    Secret password;
    if (!ReadPassword(passwordFile, password, err)) return kExitBad;

    const EmptyFoldersGo tidy{CopyPath(host->folder)};
    IDevice* device = CRavelboxFactory::GetInstance(host, false);
    if (!device) {
        std::fprintf(err, "ravelbox: cannot open the backup: %s\n", folder);
        return kExitDecryptFailed;
    }
    struct Releaser {
        IDevice* device;
        FolderHost* host;
        ~Releaser() { device->Release(host); }
    } releaser{device, host};

    // The device wipes the copy it is given; ours goes when `password` does. The key derivation takes
    // seconds at a real backup's rounds.
    int unlocked;
    {
        ElapsedLine unlocking(err, "unlocking keybag...");
        unlocked = device->SetiTunesBackupPassword(password.text);
    }
    if (unlocked != 0) {
        std::fprintf(err, "ravelbox: wrong password for the backup: %s\n", folder);
        return kExitDecryptWrongPassword;
    }

    g_interrupted = 0;
    struct sigaction action, previous;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
    std::atomic<bool> finished{false};
    std::atomic<bool> stopped{false};
    // Ctrl-C only sets a flag; this thread turns it into the device's stop, which waits for the run to end.
    std::thread watcher([&]() {
        while (!finished.load()) {
            if (g_interrupted && !stopped.load()) {
                stopped.store(true);
                device->StopDecrptDBFile();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMs));
        }
    });
    const std::string mark = CopyPath(host->folder) + "/" + kCompleteMark;
    unlink(mark.c_str());
    ConsoleCallback progress(err);
    if (ITask* task = device->CreateLoadDataTask(&progress, std::wstring(), 0)) {
        task->Dowork();
        delete task;
    }
    finished.store(true);
    watcher.join();
    sigaction(SIGINT, &previous, nullptr);

    if (!IsBackupDecrypted(device)) {
        std::fprintf(err, "ravelbox: decryption %s: %s\n", stopped.load() ? "stopped" : "failed", folder);
        return kExitDecryptFailed;
    }
    const int markFd = open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (markFd < 0 || fsync(markFd) != 0) {
        if (markFd >= 0) close(markFd);
        std::fprintf(err, "ravelbox: cannot mark the decrypted copy as whole: %s\n", folder);
        return kExitDecryptFailed;
    }
    close(markFd);
    const std::string copy = CopyPath(host->folder);
    const Decrypted count = CountDecrypted(*host, copy);
    const long long missing = count.indexed - count.present;
    const long long refused = count.present > count.written ? count.present - count.written : 0;
    if (json) {
        PrintJsonLine(out, JsonObject()
                               .Text("backup", host->folder)
                               .Text("copy", copy)
                               .Int("ios_major", host->iosMajor)
                               .Int("indexed_files", count.indexed)
                               .Int("decrypted_files", count.written)
                               .Int("not_present", missing)
                               .Int("not_decrypted", refused)
                               .Bool("decrypted", true));
    } else {
        std::string line = "decrypted " + std::to_string(count.written) + " of " + std::to_string(count.indexed) +
                           " indexed files into " + copy;
        if (missing) line += "; " + std::to_string(missing) + " not present in this backup";
        if (refused) line += "; " + std::to_string(refused) + " could not be decrypted";
        std::fprintf(out, "%s\n", line.c_str());
    }
    return 0;
}

}  // namespace

extern const Command kDecryptCommand = {
    "decrypt",
    "decrypt an encrypted backup into BACKUP_DIR/zelmora, which the other commands then read",
    "BACKUP_DIR [--password-file FILE] [--json]",
    {{"--password-file FILE", "the password is the first line of FILE; else RAVELBOX_PASSWORD, else a prompt "
                              "without echo (never an argument)"},
     {"--json", "the outcome as one JSON object (\"indexed_files\", \"decrypted_files\", \"not_present\": "
                "indexed but not in the folder, \"not_decrypted\")"}},
    {{kExitDone, "decrypted: the files written, of the files the index lists"},
     {kExitDecryptWrongPassword, "wrong password"},
     {kExitDecryptNotEncrypted, "bad arguments, not a backup folder, a backup that is not encrypted, no password"},
     {kExitDecryptFailed, "the decryption failed or was stopped (Ctrl-C)"}},
    "decrypt ~/Backups/00008030-001A2B3C4D5E6F70 --password-file ~/.backup-password",
    "BACKUP_DIR/zelmora, the decrypted copy, marked whole with zelmora/.decrypted",
    &RunDecrypt,
};
