// The host's description of one backup folder, handed to CRavelboxFactory::GetInstance. The host
// implements it and owns it; the library only calls the slots named below and never frees it.
// Answers must stay the same for the device's life, and calls may come from several threads.
#pragma once

#include <cstdint>
#include <string>

class IBaseDevice {
public:
    // Slots the library never calls keep their place; hosts may leave them as they are.
    virtual int Reserved0() { return 0; }
    virtual int Reserved1() { return 0; }
    virtual std::string GetDeviceTextA() = 0;   // copied into text 0 of the device information
    virtual int Reserved3() { return 0; }
    virtual std::string GetDeviceTextB() = 0;   // copied into text 5
    virtual int Reserved5() { return 0; }
    // The folder holding Manifest.db or Manifest.mbdb, the plists and the backup files; a trailing
    // "\" is allowed.
    virtual std::wstring GetBackupPath() = 0;
    virtual int Reserved7() { return 0; }
    virtual int Reserved8() { return 0; }
    virtual std::string GetDeviceTextC() = 0;   // copied into the separate text of the record
    virtual int Reserved10() { return 0; }
    virtual std::string GetProductVersion() = 0;  // dotted decimal, e.g. "10.3.1"
    virtual int GetIosMajorVersion() = 0;         // decides the decryptor and where an index is read
    virtual bool IsBackupEncrypted() = 0;
    virtual int Reserved14() { return 0; }
    virtual int Reserved15() { return 0; }
    virtual int Reserved16() { return 0; }
    virtual std::string GetDeviceTextD() = 0;
    virtual int Reserved18() { return 0; }
    virtual int Reserved19() { return 0; }
    virtual void* GetAppContext() = 0;            // opaque; null makes the caller skip the version lookup
    virtual int Reserved21() { return 0; }
    virtual int Reserved22() { return 0; }
    virtual int Reserved23() { return 0; }
    virtual int GetBackupKind() = 0;              // 0 iTunes, -1 full, 0x40 iCloud, ...
    virtual std::wstring GetLocalCachePath() = 0; // hash cache of an iOS 9 source backup
    virtual int Reserved26() { return 0; }
    virtual int Reserved27() { return 0; }
    virtual std::wstring GetDataPath(int kind) = 0;  // kind 16: a protocol backup of the contacts

protected:
    ~IBaseDevice() = default;  // the library never deletes the host's object
};
