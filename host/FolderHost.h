// The sample host's IBaseDevice: one backup folder described by its Info.plist and Manifest.plist, or
// a downloaded iCloud backup (iCloudData.db and its files, no plists) of a given iOS major. Everything is read once when the host is opened, so the answers stay the same for the device's
// life and any thread may ask.
#pragma once

#include <cstdint>
#include <string>

#include "ravelbox/IBaseDevice.h"
#include "tandemwire/AppVersion.h"

class FolderHost : public IBaseDevice {
public:
    // Why a folder could not be opened as a backup.
    enum class OpenError { None, NoFolder, NotABackup, BadInfoPlist, BadManifestPlist, NotICloud };

    // Reads the folder's plists; error tells why it failed (the host is unusable then).
    static FolderHost* Open(const std::string& folder, OpenError& error);
    // A downloaded iCloud backup: backup kind 0x40, the given iOS major (which decides its layout).
    static FolderHost* OpenICloud(const std::string& folder, int iosMajor, OpenError& error);

    std::string GetDeviceTextA() override { return deviceName; }
    std::string GetDeviceTextB() override { return productType; }
    std::wstring GetBackupPath() override { return backupPath; }
    std::string GetDeviceTextC() override { return serialNumber; }
    std::string GetProductVersion() override { return productVersion; }
    int GetIosMajorVersion() override { return iosMajor; }
    bool IsBackupEncrypted() override { return encrypted; }
    std::string GetDeviceTextD() override { return buildVersion; }
    // Tandemwire's handle: the folder whose Info.plist lists the installed applications.
    void* GetAppContext() override { return &appContext; }
    int GetBackupKind() override { return backupKind; }
    std::wstring GetLocalCachePath() override { return localCachePath; }
    // Kind 16: the folder of a protocol backup of contacts given on the command line.
    std::wstring GetDataPath(int kind) override { return kind == 16 ? contactsBackup : std::wstring(); }

    virtual ~FolderHost() = default;

    // The folder the library reads the backup's files from: for an encrypted backup its decrypted copy.
    std::string ReadFolder() const { return encrypted ? folder + "/zelmora" : folder; }

    std::string folder;
    std::wstring backupPath;
    std::string deviceName, productType, serialNumber, productVersion, buildVersion;
    int iosMajor = 0;
    bool encrypted = false;
    std::wstring contactsBackup;
    TandemwireAppContext appContext;
    int backupKind = 0;           // as a write-back source: 0 iTunes, -1 full, 8 SMS, 0x40 iCloud, ...
    std::wstring localCachePath;  // as an iOS 9 write-back source: its hash cache
};

// How a folder given on the command line is taken: an iTunes backup described by its plists, or a
// downloaded iCloud backup of an iOS major.
struct SourceKind {
    bool icloud = false;
    int iosMajor = 10;
};

// The N of "--source-version N": an iOS major from 1 to 99.
bool ParseSourceVersion(const char* text, int& major);
// Opens the folder as the kind says.
FolderHost* OpenFolderHost(const std::string& folder, const SourceKind& kind, FolderHost::OpenError& error);
// Why a folder could not be opened, for a one-line error.
const char* OpenErrorText(FolderHost::OpenError error, const std::string& folder);

// The file of that name in the folder, matched without regard to case when the exact name is
// missing (iTunes on Windows did not care); empty when there is none.
std::string FindNoCase(const std::string& folder, const std::string& name);

// UTF-8 to the wide text the library takes; invalid bytes become U+FFFD.
std::wstring Utf8ToWideHost(const std::string& text);
// A wide text the library hands back (a path) as UTF-8; a value that is no character becomes U+FFFD.
std::string WideToUtf8Host(const std::wstring& text);
// The UTF-8 bytes of one character (at most U+10FFFF, no surrogate) appended to out.
void AppendUtf8Host(std::string& out, uint32_t code);
