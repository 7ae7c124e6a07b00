// ravelbox: the sample host over libRavelbox.so. `ravelbox info BACKUP_DIR [--json]` prints the
// device-information record of a backup folder; `ravelbox find BACKUP_DIR TEXT` prints where the
// backup keeps the first file whose relative path contains TEXT (`--source-kind icloud [--source-version
// N]` for a downloaded iCloud backup); `ravelbox sms BACKUP_DIR [--messages] [--json]` prints the SMS
// and iMessage conversations; `ravelbox calls BACKUP_DIR [--json]` the calls;
// `ravelbox decrypt BACKUP_DIR` decrypts an encrypted backup into the copy the other commands then read
// (DecryptCommand.h); `ravelbox wipe` and `ravelbox delete` change working copies through a registry
// (WipeCommand.h); `ravelbox restore` writes one backup into another.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CallsCommand.h"
#include "ConsoleCallback.h"
#include "ContactsCommand.h"
#include "DecryptCommand.h"
#include "FolderHost.h"
#include "Printers.h"
#include "RestoreCommand.h"
#include "SmsCommand.h"
#include "WipeCommand.h"
#include "ravelbox/FileLookup.h"
#include "ravelbox/Ravelbox.h"

namespace {

const int kExitUsage = 2;
const int kExitBadBackup = 2;
const int kExitNotFound = 1;

int Usage(FILE* err) {
    std::fprintf(err,
                 "usage: ravelbox info BACKUP_DIR [--json]   print the device information of a backup\n"
                 "       ravelbox find BACKUP_DIR TEXT       print the path of the first backed-up file whose\n"
                 "                                           relative path contains TEXT\n"
                 "         [--source-kind icloud [--source-version N]]\n"
                 "                                           BACKUP_DIR is a downloaded iCloud backup of iOS N\n"
                 "                                           (default 10)\n"
                 "       ravelbox sms BACKUP_DIR [--messages] [--json]\n"
                 "                                           print the SMS and iMessage conversations\n"
                 "       ravelbox calls BACKUP_DIR [--json]  print the calls, restored ones included\n"
                 "       ravelbox wipe CATEGORY BACKUP_DIR --registry WORK_DIR [--json]\n"
                 "                                           remove the traces of deleted records from working\n"
                 "                                           copies in WORK_DIR and print the registry (sms, calls,\n"
                 "                                           contacts)\n"
                 "       ravelbox delete CATEGORY BACKUP_DIR --registry WORK_DIR --select I,J [--json]\n"
                 "                                           delete records from the working copies, by the\n"
                 "                                           indexes the listing prints (sms, calls; sms also\n"
                 "                                           takes --attachments I,J or --list-attachments)\n"                 "       ravelbox decrypt BACKUP_DIR [--password-file FILE] [--json]\n"
                 "                                           decrypt an encrypted backup into BACKUP_DIR/zelmora\n"
                 "       ravelbox contacts BACKUP_DIR [--protocol-backup DIR] [--json]\n"
                 "                                           print the contacts (of DIR's vCard files when given)\n"
                 "       ravelbox restore SOURCE_DIR DEST_DIR --kinds LIST [--source-kind KIND [--source-version N]]\n"
                 "                        [--hash-cache FILE] [--json]\n"
                 "                                           write the selected kinds of SOURCE_DIR into DEST_DIR\n"
                 "       ravelbox --version\n"
                 "--verbose (with any command) shows the library's trace lines on the standard error\n");
    return kExitUsage;
}

// The host and the device for one backup folder; prints a one-line error when it cannot open.
struct OpenedBackup {
    FolderHost* host = nullptr;
    IDevice* device = nullptr;
    ~OpenedBackup() {
        if (device) device->Release(host);
        delete host;
    }
};

bool OpenBackup(const std::string& folder, OpenedBackup& opened, FILE* err, const SourceKind& kind = SourceKind()) {
    FolderHost::OpenError error;
    opened.host = OpenFolderHost(folder, kind, error);
    if (!opened.host) {
        const char* why = OpenErrorText(error, folder);
        std::fprintf(err, "ravelbox: %s: %s\n", why, folder.c_str());
        return false;
    }
    opened.device = CRavelboxFactory::GetInstance(opened.host, false);
    if (!opened.device) {
        std::fprintf(err, "ravelbox: cannot open the backup: %s\n", folder.c_str());
        return false;
    }
    return true;
}

int Info(const std::string& folder, bool json, FILE* out, FILE* err) {
    OpenedBackup opened;
    if (!OpenBackup(folder, opened, err)) return kExitBadBackup;
    ConsoleCallback progress(err);
    if (ITask* connect = opened.device->CreateBackupConnectTask(&progress)) {
        connect->Dowork();
        delete connect;
    }
    char* raw = nullptr;
    if (opened.device->GetDeviceInfo(&raw) != 1 || !raw) {
        std::fprintf(err, "ravelbox: no device information: %s\n", folder.c_str());
        return kExitBadBackup;
    }
    const DeviceInfoRecord* info = reinterpret_cast<const DeviceInfoRecord*>(raw);
    const FolderHost* host = opened.host;
    if (json) {
        std::fprintf(out,
                     "{\"deviceName\": %s, \"productType\": %s, \"productVersion\": %s, \"serialNumber\": %s, "
                     "\"iosMajorVersion\": %d, \"encrypted\": %s, \"backupPath\": %s}\n",
                     JsonText(info->texts[kDeviceInfoTextA]).c_str(), JsonText(info->texts[kDeviceInfoTextB]).c_str(),
                     JsonText(info->texts[kDeviceInfoProductVersion]).c_str(), JsonText(info->textC).c_str(),
                     host->iosMajor, host->encrypted ? "true" : "false", JsonText(host->folder.c_str()).c_str());
    } else {
        std::fprintf(out, "Device name:      %s\n", info->texts[kDeviceInfoTextA]);
        std::fprintf(out, "Product type:     %s\n", info->texts[kDeviceInfoTextB]);
        std::fprintf(out, "Product version:  %s\n", info->texts[kDeviceInfoProductVersion]);
        std::fprintf(out, "Serial number:    %s\n", info->textC);
        std::fprintf(out, "iOS major:        %d\n", host->iosMajor);
        std::fprintf(out, "Encrypted:        %s\n", host->encrypted ? "yes" : "no");
        std::fprintf(out, "Backup folder:    %s\n", host->folder.c_str());
    }
    return 0;
}

// A library path as this system writes it: UTF-8, "/" between folders.
std::string NativeText(const std::wstring& path) {
    std::string out;
    for (wchar_t wc : path) {
        uint32_t c = wc == L'\\' ? '/' : static_cast<uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

int Find(const std::string& folder, const std::string& text, const SourceKind& kind, FILE* out, FILE* err) {
    OpenedBackup opened;
    if (!OpenBackup(folder, opened, err, kind) || !HasDecryptedCopy(*opened.host, err)) return kExitBadBackup;
    const std::wstring path = FindBackupFilePath(opened.device, text);
    if (path.empty() && CheckBackupIndex(opened.device) != 0) {
        // "No such file" would be a guess: the index itself could not be read whole.
        std::fprintf(err, "ravelbox: the backup index cannot be read whole (damaged or cut short): %s\n",
                     folder.c_str());
        return kExitBadBackup;
    }
    if (path.empty()) {
        std::fprintf(err, "ravelbox: no backed-up file whose relative path contains '%s': %s\n", text.c_str(),
                     folder.c_str());
        return kExitNotFound;
    }
    std::fprintf(out, "%s\n", NativeText(path).c_str());
    return 0;
}

int Sms(int argc, char** argv, FILE* out, FILE* err) {
    bool messages = false, json = false;
    const char* folder = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--messages") == 0) messages = true;
        else if (std::strcmp(argv[i], "--json") == 0) json = true;
        else if (!folder && argv[i][0] != '-') folder = argv[i];
        else return Usage(err);
    }
    if (!folder) return Usage(err);
    OpenedBackup opened;
    if (!OpenBackup(folder, opened, err) || !HasDecryptedCopy(*opened.host, err)) return kExitBadBackup;
    return PrintSms(opened.device, messages, json, out, JsonText);
}

int Erase(int argc, char** argv, FILE* out, FILE* err) {
    ErasingRequest request;
    if (!ParseErasing(argc, argv, request)) return Usage(err);
    OpenedBackup opened;
    if (!OpenBackup(request.backup, opened, err) || !HasDecryptedCopy(*opened.host, err)) return kExitBadBackup;
    return RunErasing(request, *opened.host, out, err, JsonText);
}

int Contacts(int argc, char** argv, FILE* out, FILE* err) {
    bool json = false;
    const char* folder = nullptr;
    const char* protocolBackup = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) json = true;
        else if (std::strcmp(argv[i], "--protocol-backup") == 0 && i + 1 < argc) protocolBackup = argv[++i];
        else if (!folder && argv[i][0] != '-') folder = argv[i];
        else return Usage(err);
    }
    if (!folder) return Usage(err);
    OpenedBackup opened;
    if (!OpenBackup(folder, opened, err) || !HasDecryptedCopy(*opened.host, err)) return kExitBadBackup;
    if (protocolBackup) opened.host->contactsBackup = Utf8ToWideHost(protocolBackup);
    return PrintContacts(opened.device, folder, json, out, err, JsonText);
}

int Calls(int argc, char** argv, FILE* out, FILE* err) {
    bool json = false;
    const char* folder = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) json = true;
        else if (!folder && argv[i][0] != '-') folder = argv[i];
        else return Usage(err);
    }
    if (!folder) return Usage(err);
    OpenedBackup opened;
    if (!OpenBackup(folder, opened, err)) return kExitBadBackup;
    return PrintCalls(opened.device, json, out, JsonText);
}

}  // namespace

int main(int argc, char** argv) {
    // "--verbose", anywhere among the arguments, lets the library's trace lines through.
    bool verbose = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0) verbose = true;
        else argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;

    // The library writes a few trace lines to the standard output: the report goes out on a copy of it,
    // and the traces go to the standard error with --verbose, else nowhere, so the report (and --json)
    // stays clean and the terminal shows only what the command says.
    std::fflush(stdout);
    int reportFd = dup(STDOUT_FILENO);
    FILE* out = reportFd >= 0 ? fdopen(reportFd, "w") : nullptr;
    int traceFd = verbose ? STDERR_FILENO : open("/dev/null", O_WRONLY);
    if (!out || traceFd < 0 || dup2(traceFd, STDOUT_FILENO) < 0) out = stdout;
    if (!verbose && traceFd >= 0) close(traceFd);
    FILE* err = stderr;

    int rc = 0;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fprintf(out, "ravelbox %s\n", RAVELBOX_VERSION);
    } else if (argc >= 3 && std::strcmp(argv[1], "info") == 0) {
        bool json = false;
        const char* folder = nullptr;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--json") == 0) json = true;
            else if (!folder) folder = argv[i];
            else rc = Usage(err);
        }
        if (rc == 0) rc = folder ? Info(folder, json, out, err) : Usage(err);
    } else if (argc >= 2 && std::strcmp(argv[1], "find") == 0) {
        SourceKind kind;
        rc = TakeSourceOptions(argc, argv, kind) && argc == 4 ? Find(argv[2], argv[3], kind, out, err) : Usage(err);
    } else if (argc >= 2 && std::strcmp(argv[1], "sms") == 0) {
        rc = Sms(argc, argv, out, err);
    } else if (argc >= 2 && std::strcmp(argv[1], "calls") == 0) {
        rc = Calls(argc, argv, out, err);
    } else if (argc >= 2 && (std::strcmp(argv[1], "wipe") == 0 || std::strcmp(argv[1], "delete") == 0)) {
        rc = Erase(argc, argv, out, err);
    } else if (argc >= 2 && std::strcmp(argv[1], "decrypt") == 0) {
        rc = RunDecrypt(argc, argv, out, err, JsonText);
    } else if (argc >= 2 && std::strcmp(argv[1], "contacts") == 0) {
        rc = Contacts(argc, argv, out, err);
    } else if (argc >= 2 && std::strcmp(argv[1], "restore") == 0) {
        rc = RunRestore(argc, argv, out, err, JsonText);
    } else if (argc > 1 && std::strcmp(argv[1], "info") != 0) {
        std::fprintf(err, "ravelbox: unknown command '%s'\n", argv[1]);
        rc = Usage(err);
    } else {
        rc = Usage(err);
    }
    std::fflush(out);
    if (out != stdout) std::fclose(out);
    return rc;
}
