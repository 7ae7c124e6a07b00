// A device: one opened backup folder. The host creates it with CRavelboxFactory::GetInstance, asks it
// for managers (each getter makes a new one, owned by the host), and frees it with Release(host) after
// releasing every manager and letting every queued wipe or delete task finish.
#pragma once

#include <cstdint>
#include <string>

class ITask;
class CCallBack;
class IBaseDevice;
class ConfigureTool;  // the host's write-back registry; pass it only to wipe or delete
class ISmsManager;
class IContactManager;
class ICallLogManager;
class IMemoManager;
class IVideoManager;
class IMusicManager;
class IPhotoManager;
class ILineManager;
class ICalendarManager;
class IBookMarkManager;
class IWhatsAppManager;
class IVoiceMemoManager;
class ISarfarHistoryManager;
class ISkypeSmsManager;
class IWechatAccount;
class IKikManager;
class IViberManager;
class IQQManager;
class ILocationHistoryMgr;

class IDevice {
public:
    // Tasks are owned by the host; they report code 14 through the callback when done.
    virtual ITask* CreateBackupConnectTask(CCallBack* callback) = 0;
    // Decrypts an encrypted backup into its "\zelmora" copy on the calling thread. The text and the
    // number are accepted and ignored.
    virtual ITask* CreateLoadDataTask(CCallBack* callback, std::wstring unusedText, int unusedValue) = 0;
    virtual int Reserved2() = 0;
    virtual int Reserved3(std::string unused) = 0;
    virtual int Reserved4(int32_t unused1, int32_t unused2, int32_t unused3) = 0;
    // Delivers a DeviceInfoRecord owned by the device: 1, or 0 when the device has no host.
    virtual int GetDeviceInfo(char** info) = 0;
    virtual int GetBaseDevice(IBaseDevice** host) = 0;
    // Getters answer 0; a manager that could not be made leaves the out pointer unchanged.
    virtual int GetSmsManager(ISmsManager** manager, ConfigureTool* registry) = 0;
    virtual int GetContactManager(IContactManager** manager, ConfigureTool* registry) = 0;
    virtual int GetCallLogManager(ICallLogManager** manager, ConfigureTool* registry) = 0;
    virtual int GetMemoManager(IMemoManager** manager, ConfigureTool* registry) = 0;
    virtual int GetVideoManager(IVideoManager** manager) = 0;
    virtual int GetMusicManager(IMusicManager** manager) = 0;
    virtual int GetPhotoManager(IPhotoManager** manager) = 0;  // delivers null when it cannot be made
    virtual int GetLineManager(ILineManager** manager, ConfigureTool* registry) = 0;
    virtual int GetCalendarManager(ICalendarManager** manager, ConfigureTool* registry) = 0;
    virtual int GetBookMarkManager(IBookMarkManager** manager, ConfigureTool* registry) = 0;
    virtual int GetWhatsAppManager(IWhatsAppManager** manager, ConfigureTool* registry) = 0;
    virtual int GetVoiceMemoManager(IVoiceMemoManager** manager, ConfigureTool* registry) = 0;
    virtual int GetSarfarHistoryManager(ISarfarHistoryManager** manager, ConfigureTool* registry) = 0;
    virtual int GetSkypeSmsManager(ISkypeSmsManager** manager) = 0;
    virtual int GetWechatAccount(IWechatAccount** account, ConfigureTool* registry) = 0;
    virtual int GetKikManager(IKikManager** manager, ConfigureTool* registry) = 0;
    virtual int GetViberManager(IViberManager** manager, ConfigureTool* registry) = 0;
    // 0 when the password unlocks the backup's keybag, -1 otherwise (also for a plain backup).
    virtual int SetiTunesBackupPassword(std::string password) = 0;
    virtual int Reserved25() = 0;
    virtual void Reserved26() = 0;
    // Writes the selected kinds of data of the source backup into this one.
    virtual int ModifyFiles(IBaseDevice* source, int restoreKinds, CCallBack* callback) = 0;
    // Destroys the device when host is the device's own host; otherwise does nothing.
    virtual void Release(IBaseDevice* host) = 0;
    // Stops a decryption running on another thread and waits for it.
    virtual void StopDecrptDBFile() = 0;
    virtual int GetQQManager(IQQManager** manager, ConfigureTool* registry) = 0;
    virtual int GetLocationHistoryMgr(ILocationHistoryMgr** manager, ConfigureTool* registry) = 0;

protected:
    ~IDevice() = default;  // ended with Release
};
