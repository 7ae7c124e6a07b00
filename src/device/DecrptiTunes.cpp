// Construction and the decryption walk of both decryptors; their keybag members live in
// DecrptiTunesKeys.cpp. The walk over the backup's files is not in this build: both decryptors answer
// failure, so a device never takes a backup for decrypted.
#include "device/DecrptiTunes.h"

#include "Common/GeneralFunction.h"

CDecrptiTunes::CDecrptiTunes(std::wstring folder) {
    backupFolder = folder;
    decryptPath = folder + L"\\zelmora";
    NormalizePathW(decryptPath);
    MakeDirsW(decryptPath);
}

int CDecrptiTunes::DecrptiTunesEncryptionData(CCallBack* cb) {
    callback = cb;
    return -1;
}

int CDecrptiTunes::SetMbdbParser(CMbdbParser* parser) {
    mbdbParser = parser;
    return 0;
}

CDecrptiTunesIOS10::CDecrptiTunesIOS10(std::wstring folder) {
    backupFolder = folder;
    NormalizePathW(backupFolder);
    decryptPath = FormatStringW(L"%ls\\zelmora", backupFolder.c_str());
    NormalizePathW(decryptPath);
    manifestPlistPath = FormatStringW(L"%ls\\Manifest.plist", backupFolder.c_str());
    NormalizePathW(manifestPlistPath);
    errorLogFolder = FormatStringW(L"%ls\\zelmora\\errlog", backupFolder.c_str());
    NormalizePathW(errorLogFolder);
    MakeDirsW(decryptPath);
    MakeDirsW(errorLogFolder);
}

int CDecrptiTunesIOS10::DecrptiTunesEncryptionData(CCallBack* cb) {
    callback = cb;
    return -1;  // Manifest.db was not decrypted
}

int CDecrptiTunesIOS10::SetMbdbParser(CMbdbParser*) { return -1; }
