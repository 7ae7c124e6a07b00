// The device facade: one CRavelbox per backup, made by CRavelboxFactory::GetInstance. It owns what
// the managers of one backup share (device information, file index, decryptor, worker) and hands
// out a new manager on every getter call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "ravelbox/IDevice.h"

struct DeviceInfoRecord;
class CMbdbParser;
class IDecrptiTunes;
class CTaskWorker;

// Manager mask bits, set by the getter of that manager when it succeeds.
constexpr uint32_t kMaskSms = 0x1;
constexpr uint32_t kMaskWhatsApp = 0x2;
constexpr uint32_t kMaskKik = 0x4;
constexpr uint32_t kMaskWechat = 0x8;
constexpr uint32_t kMaskViber = 0x10;
constexpr uint32_t kMaskMemo = 0x20;
constexpr uint32_t kMaskLine = 0x40;
constexpr uint32_t kMaskSkype = 0x80;
constexpr uint32_t kMaskPhoto = 0x200;
constexpr uint32_t kMaskQQ = 0x400;

class CRavelbox final : public IDevice {
public:
    CRavelbox(IBaseDevice* host, bool createWorker);
    CRavelbox(const CRavelbox&) = delete;
    CRavelbox& operator=(const CRavelbox&) = delete;

    ITask* CreateBackupConnectTask(CCallBack* callback) override;
    ITask* CreateLoadDataTask(CCallBack* callback, std::wstring unusedText, int unusedValue) override;
    int Reserved2() override;
    int Reserved3(std::string unused) override;
    int Reserved4(int32_t unused1, int32_t unused2, int32_t unused3) override;
    int GetDeviceInfo(char** info) override;
    int GetBaseDevice(IBaseDevice** host) override;
    int GetSmsManager(ISmsManager** manager, ConfigureTool* registry) override;
    int GetContactManager(IContactManager** manager, ConfigureTool* registry) override;
    int GetCallLogManager(ICallLogManager** manager, ConfigureTool* registry) override;
    int GetMemoManager(IMemoManager** manager, ConfigureTool* registry) override;
    int GetVideoManager(IVideoManager** manager) override;
    int GetMusicManager(IMusicManager** manager) override;
    int GetPhotoManager(IPhotoManager** manager) override;
    int GetLineManager(ILineManager** manager, ConfigureTool* registry) override;
    int GetCalendarManager(ICalendarManager** manager, ConfigureTool* registry) override;
    int GetBookMarkManager(IBookMarkManager** manager, ConfigureTool* registry) override;
    int GetWhatsAppManager(IWhatsAppManager** manager, ConfigureTool* registry) override;
    int GetVoiceMemoManager(IVoiceMemoManager** manager, ConfigureTool* registry) override;
    int GetSarfarHistoryManager(ISarfarHistoryManager** manager, ConfigureTool* registry) override;
    int GetSkypeSmsManager(ISkypeSmsManager** manager) override;
    int GetWechatAccount(IWechatAccount** account, ConfigureTool* registry) override;
    int GetKikManager(IKikManager** manager, ConfigureTool* registry) override;
    int GetViberManager(IViberManager** manager, ConfigureTool* registry) override;
    int SetiTunesBackupPassword(std::string password) override;
    int Reserved25() override;
    void Reserved26() override;
    int ModifyFiles(IBaseDevice* source, int restoreKinds, CCallBack* callback) override;
    void Release(IBaseDevice* host) override;
    void StopDecrptDBFile() override;
    int GetQQManager(IQQManager** manager, ConfigureTool* registry) override;
    int GetLocationHistoryMgr(ILocationHistoryMgr** manager, ConfigureTool* registry) override;

    // The file index, built by the first caller (concurrent callers wait for that build) and kept for
    // the device's life; null only when it cannot be made.
    CMbdbParser* GetMbdbParser();
    // 0 when the index was read whole, -1 when it was unreadable or cut short (after GetMbdbParser).
    int IndexLoadResult() const { return indexLoadResult.load(); }
    // Decrypts an encrypted backup that is not decrypted yet; otherwise sleeps 2000 ms. Returns 0.
    int DecryptOnLoad(CCallBack* callback);

    uint32_t GetManagerMask() const { return managerMask.load(); }
    CTaskWorker* GetWorker();
    // The device's worker, made now when it has none (the WeChat managers' way to share one);
    // the device owns it either way.
    CTaskWorker* GetOrMakeWorker();
    bool IsDecrypted() const { return decrypted.load(); }
    IDecrptiTunes* GetDecryptor() const { return decryptor.load(); }

private:
    ~CRavelbox();  // through Release only
    IDecrptiTunes* MakeDecryptor();
    void SetMask(uint32_t bit) { managerMask.fetch_or(bit); }
    // Delivers a manager that could be made and sets its mask bit; leaves out alone otherwise. With
    // no out pointer nobody could ever release the manager: it is released here and no bit is set.
    template <class I, class T>
    void Hand(I** out, T* manager, uint32_t bit) {
        if (!manager) return;
        if (!out) {
            manager->Release();
            return;
        }
        if (bit) SetMask(bit);
        *out = manager;
    }

    IBaseDevice* host;
    DeviceInfoRecord* deviceInfo = nullptr;
    std::atomic<CMbdbParser*> mbdbParser{nullptr};
    std::atomic<int> indexLoadResult{0};  // the index load's answer: -1 when it was unreadable or cut short
    std::atomic<IDecrptiTunes*> decryptor{nullptr};
    std::atomic<bool> decrypted{false};
    CTaskWorker* worker = nullptr;
    std::atomic<uint32_t> managerMask{0};

    std::mutex infoLock;       // the record is filled once
    std::mutex parserLock;     // the index is built once
    std::mutex decryptorLock;  // the decryptor is made once
    std::mutex workerLock;
};
