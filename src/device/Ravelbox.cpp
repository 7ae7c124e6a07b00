// The exported factory, the device facade and its two tasks.
#include "device/Ravelbox.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Common/TaskWorker.h"
#include "Win32Compat.h"
#include "chat/KikManager.h"
#include "chat/LineManager.h"
#include "chat/QQManager.h"
#include "chat/SkypeSmsManager.h"
#include "chat/ViberManager.h"
#include "chat/WhatsAppManager.h"
#include "device/DecrptiTunes.h"
#include "device/MbdbParser.h"
#include "messages/CallLogManager.h"
#include "messages/ContactManager.h"
#include "messages/SmsManager.h"
#include "pim/BookMarkManager.h"
#include "pim/CalendarManager.h"
#include "pim/LocationHistoryMgr.h"
#include "pim/MemoManager.h"
#include "pim/MusicManager.h"
#include "pim/PhotoManager.h"
#include "pim/SarfarHistoryManager.h"
#include "pim/VideoManager.h"
#include "pim/VoiceMemoManager.h"
#include "ravelbox/DeviceInfoRecord.h"
#include "ravelbox/IBaseDevice.h"
#include "ravelbox/RavelboxFactory.h"
#include "wechat/WechatAccount.h"

namespace {

// Makes one device object per host and gives the managers what they share: file index, decryptor,
// worker and device information. Index, decryptor and information record are built on first
// demand, each under its own lock, and live until Release deletes the device. The load task runs
// DecryptOnLoad, which leaves its outcome in the decrypted flag, while StopDecrptDBFile raises the
// stop flag from another thread and waits for the run to end. The password call and the load use
// the same decryptor, so the load works with the object that was given the password. Manager
// getters answer 0 whatever happens and deliver through their out pointer.
const char kSource[] = "Ravelbox";
const char kManagerVersion[] = "9.0";  // the version text every getter hands its manager
const unsigned kIdleLoadMs = 2000;
const unsigned kStopPollMs = 10;
// Both tasks send this code as their last step; it tells that the task ended, not that it
// succeeded.
const int kCodeTaskDone = 14;

// Completes at once: the done report is all its work, so a host waiting for the callback gets it
// without any access to the backup.
class CBackupConnectTask : public ITask {
public:
    CBackupConnectTask(CRavelbox* device, CCallBack* callback) : device(device), callback(callback) {}
    int Dowork() override {
        if (callback) callback->OnStateChange(kCodeTaskDone, 0, 0, 0);
        return 0;
    }
    void StopWork() override {}

    CRavelbox* device;  // kept, never touched: connecting needs nothing of the device
    CCallBack* callback;
};

// Runs the decryption on the thread that calls Dowork, then reports the end. It holds the device
// as a plain pointer, so the device must outlive the run.
class CItunesLoadDataTask : public ITask {
public:
    CItunesLoadDataTask(CRavelbox* device, CCallBack* callback) : device(device), callback(callback) {}
    int Dowork() override {
        // The answer is dropped because DecryptOnLoad returns 0 in every case; whether the files
        // were decrypted is told by IsDecrypted.
        if (device) device->DecryptOnLoad(callback);
        if (callback) callback->OnStateChange(kCodeTaskDone, 0, 0, 0);
        return 0;
    }
    // Does not end a running decryption: that goes through CRavelbox::StopDecrptDBFile, which
    // raises the decryptor's own stop flag.
    void StopWork() override {}

private:
    CRavelbox* device;
    CCallBack* callback;
};

// Copies a host text into its record field: at most kDeviceInfoTextMax characters, so the field's
// tail stays zero and the text terminated; an empty text leaves the field zero.
void CopyInfoText(char* field, const std::string& text) {
    // strncpy writes no terminator when the text reaches the limit, so the field has to be zeroed
    // beforehand and longer than kDeviceInfoTextMax.
    std::strncpy(field, text.c_str(), kDeviceInfoTextMax);
}

// A new manager of class T, or null when it cannot be made. Nothing thrown leaves a getter.
template <class T, class... Args>
T* NewManager(Args&&... args) {
    // The nothrow form covers only a failed allocation; a constructor that throws gets past it,
    // and the catch turns that into the same null.
    try {
        return new (std::nothrow) T(std::forward<Args>(args)...);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// ---- Factory -------------------------------------------------------------------------------------

CRavelboxFactory::CRavelboxFactory() {}

CRavelboxFactory& CRavelboxFactory::operator=(const CRavelboxFactory&) { return *this; }

IDevice* CRavelboxFactory::GetInstance(IBaseDevice* host, bool createWorker) {
    // A device without a host could not be deleted later, since Release demands a non-null caller
    // equal to the host.
    if (!host) return nullptr;
    try {
        return new (std::nothrow) CRavelbox(host, createWorker);
    } catch (...) {
        return nullptr;
    }
}

// ---- Device --------------------------------------------------------------------------------------

CRavelbox::CRavelbox(IBaseDevice* host, bool createWorker) : host(host) {
    // When the worker cannot be made the pointer stays null and the device is still usable;
    // GetOrMakeWorker tries again on demand.
    if (createWorker) worker = new (std::nothrow) CTaskWorker();
    std::printf("CRavelbox::CRavelbox  \n");
}

// The worker is stopped before anything is deleted, because a load task holds a plain pointer to
// this device and uses its decryptor and index.
CRavelbox::~CRavelbox() {
    if (worker) CTaskWorker::Stop(worker);
    worker = nullptr;
    // Goes before the index, because for iOS 9 and older the decryptor was handed a pointer to it.
    delete decryptor.exchange(nullptr);
    delete mbdbParser.exchange(nullptr);
    delete deviceInfo;
    deviceInfo = nullptr;
}

ITask* CRavelbox::CreateBackupConnectTask(CCallBack* callback) {
    return new (std::nothrow) CBackupConnectTask(this, callback);
}

// The text and the number are ignored; the folder to decrypt comes from the host when the
// decryptor is made.
ITask* CRavelbox::CreateLoadDataTask(CCallBack* callback, std::wstring, int) {
    return new (std::nothrow) CItunesLoadDataTask(this, callback);
}

int CRavelbox::Reserved2() { return 0; }
int CRavelbox::Reserved3(std::string) { return 0; }
int CRavelbox::Reserved4(int32_t, int32_t, int32_t) { return 0; }
int CRavelbox::Reserved25() { return 0; }
void CRavelbox::Reserved26() {}

// Fills the record on the first call and hands out the same one afterwards. The pointer belongs to
// the device and dies with it, so the caller must not free it. A null info is allowed and just
// fills the record.
int CRavelbox::GetDeviceInfo(char** info) {
    std::lock_guard<std::mutex> guard(infoLock);
    if (deviceInfo) {
        if (info) *info = reinterpret_cast<char*>(deviceInfo);
        return 1;
    }
    deviceInfo = new (std::nothrow) DeviceInfoRecord();
    if (!deviceInfo || !host) return 0;
    try {
        // All four texts share one try block, so a throw leaves the fields after it zero as well
        // as its own.
        CopyInfoText(deviceInfo->texts[kDeviceInfoTextB], host->GetDeviceTextB());
        CopyInfoText(deviceInfo->texts[kDeviceInfoTextA], host->GetDeviceTextA());
        CopyInfoText(deviceInfo->textC, host->GetDeviceTextC());
        CopyInfoText(deviceInfo->texts[kDeviceInfoProductVersion], host->GetProductVersion());
    } catch (...) {
        // A host text that could not be fetched leaves its field zero.
    }
    if (info) *info = reinterpret_cast<char*>(deviceInfo);
    return 1;
}

// Answers 0 whether or not it delivers, so a caller learns the outcome only by setting its pointer
// to null beforehand.
int CRavelbox::GetBaseDevice(IBaseDevice** out) {
    if (host && out) *out = host;
    return 0;
}

// Double-checked creation: the acquire load serves later callers without the lock, and the second
// load under the lock keeps a caller that waited from building another index.
CMbdbParser* CRavelbox::GetMbdbParser() {
    CMbdbParser* parser = mbdbParser.load(std::memory_order_acquire);
    if (parser || !host) return parser;
    std::lock_guard<std::mutex> guard(parserLock);
    parser = mbdbParser.load(std::memory_order_acquire);
    if (parser) return parser;
    try {
        parser = new (std::nothrow) CMbdbParser();
        if (!parser) return nullptr;
        std::wstring folder = host->GetBackupPath();
        // The decrypted copy lies in a sub-folder of the backup itself.
        std::wstring copy = folder + L"\\zelmora";
        NormalizePathW(copy);
        // The index of an encrypted Manifest.db backup is read from its decrypted copy. An older
        // backup's Manifest.mbdb is not encrypted and is read where it lies, but its files are: its
        // lookups answer the decrypted copy, where the managers read as well.
        const bool encrypted = host->IsBackupEncrypted();
        // Version 10 is the boundary, the same one that picks the decryptor class in
        // MakeDecryptor; the two tests must stay in step.
        const bool manifestDb = host->GetIosMajorVersion() > 9;
        indexLoadResult.store(parser->ReadMBDB(encrypted && manifestDb ? copy : folder));
        if (encrypted && !manifestDb) parser->RehomeFiles(copy);
        std::string version = host->GetProductVersion();
        size_t dot = version.find('.');
        std::string major = dot == std::string::npos ? version : version.substr(0, dot);
        // True for a major version of two digits followed by more text: "10.3.1" gives major "10"
        // and sets it, "9.3.5" gives "9" and does not, and a bare "10" fails the length test of 3.
        if (version.size() >= 3 && major.size() >= 2) parser->twoCharLayout = true;
        if (!version.empty())
            WriteLog(kLogInfo, "CRavelbox::GetMbdbParser", kSource, __LINE__,
                     "[Ravelbox] : GetMbdbParser* iOS %s", version.c_str());
    } catch (...) {
        // Whatever was read stays; the index is never rebuilt.
        indexLoadResult.store(-1);
    }
    // Published last: the release store pairs with the acquire load above, so a caller that skips
    // the lock sees a fully filled parser.
    mbdbParser.store(parser, std::memory_order_release);
    return parser;
}

// The caller must have checked host, which is used here without a test. The constructor gets only
// the folder; password and index are supplied later through the object.
IDecrptiTunes* CRavelbox::MakeDecryptor() {
    std::lock_guard<std::mutex> guard(decryptorLock);
    IDecrptiTunes* existing = decryptor.load();
    if (existing) return existing;
    IDecrptiTunes* made = nullptr;
    try {
        std::wstring folder = host->GetBackupPath();
        if (host->GetIosMajorVersion() > 9)
            made = new (std::nothrow) CDecrptiTunesIOS10(folder);
        else
            made = new (std::nothrow) CDecrptiTunes(folder);
    } catch (...) {
        made = nullptr;
    }
    // A failure stores null, so the next call tries again instead of keeping the failure.
    decryptor.store(made);
    return made;
}

// Answers -1 when there is no host, the backup is not encrypted, the decryptor cannot be made or
// the check throws; otherwise the answer is the decryptor's own.
int CRavelbox::SetiTunesBackupPassword(std::string password) {
    // This copy of the password is ours: its bytes go when the call ends, whichever way it ends.
    struct Wipe {
        std::string& text;
        // OPENSSL_cleanse rather than memset, because a compiler may drop a plain memset on memory
        // that is about to be freed.
        ~Wipe() { OPENSSL_cleanse(&text[0], text.capacity()); }
    } wipe{password};
    WriteLog(kLogInfo, "CRavelbox::SetiTunesBackupPassword", kSource, __LINE__, "SetiTunesBackupPassword...");
    if (!host || !host->IsBackupEncrypted()) return -1;
    IDecrptiTunes* decryptorNow = MakeDecryptor();
    if (!decryptorNow) return -1;
    try {
        return decryptorNow->VerifyPassword(password);
    } catch (...) {
        return -1;
    }
}

int CRavelbox::DecryptOnLoad(CCallBack* callback) {
    // A successful run sets the flag, so a second load task does not decrypt again; after a stop
    // or a failure the flag is clear and the next load starts over.
    if (host && host->IsBackupEncrypted() && !decrypted.load()) {
        IDecrptiTunes* decryptorNow = MakeDecryptor();
        if (decryptorNow) {
            decryptorNow->BeginDecrypt();
            // Clears a stop left over from an earlier run, which would otherwise end this one at
            // once.
            decryptorNow->SetStopFlag(false);
            int rc = -1;
            try {
                // Only the decryptor for iOS 9 and older is given the index. GetMbdbParser builds
                // it here if no one has asked yet, so this first run may take longer.
                if (host->GetIosMajorVersion() < 10) decryptorNow->SetMbdbParser(GetMbdbParser());
                rc = decryptorNow->DecrptiTunesEncryptionData(callback);
            } catch (...) {
                // Any throw counts as a failed run, and control still reaches EndDecrypt below;
                // without that StopDecrptDBFile would wait forever.
                rc = -1;
            }
            // The flag is written before the running flag falls, so a stop that saw the fall
            // always leaves it clear.
            decrypted.store(rc == 0);
            decryptorNow->EndDecrypt();
        }
    } else {
        // Also taken when there is no host or the backup is already decrypted; the load task
        // reports its end only after this pause.
        Sleep(kIdleLoadMs);
    }
    return 0;
}

// Blocks the calling thread until the run has ended, so it must not be called from the thread that
// is decrypting, for instance inside its callback.
void CRavelbox::StopDecrptDBFile() {
    const char* tag = "CRavelbox::StopDecrptDBFile";
    WriteLog(kLogInfo, tag, kSource, __LINE__, "StopDecrptDBFile...");
    IDecrptiTunes* decryptorNow = decryptor.load();
    // With no run in progress the decrypted flag keeps its value, so a finished decryption is not
    // thrown away.
    if (!decryptorNow || !decryptorNow->IsDecrypting()) return;
    WriteLog(kLogInfo, tag, kSource, __LINE__, "正在停止解密文件...");
    while (decryptorNow->IsDecrypting()) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "上次解密任务尚未结束，正在等待结束....");
        // Raised on every pass, not once: DecryptOnLoad clears the flag just after BeginDecrypt,
        // so a stop that fell between those two calls would be lost.
        decryptorNow->SetStopFlag(true);
        Sleep(kStopPollMs);
    }
    WriteLog(kLogInfo, tag, kSource, __LINE__, "上次解密任务已强制结束!!!");
    // Comes after the run's own store, so it wins even when the run finished successfully just
    // before the stop; the next load decrypts again.
    decrypted.store(false);
}

// ModifyFiles: RavelboxModify.cpp.

void CRavelbox::Release(IBaseDevice* caller) {
    // Only the host that made the device can delete it; any other caller is ignored. After this
    // call no pointer to the device, its index or its information record may be used.
    if (caller && caller == host) delete this;
}

// May answer null, when the device was made without a worker or making it failed; the getters
// below pass that null on to their managers.
CTaskWorker* CRavelbox::GetWorker() {
    std::lock_guard<std::mutex> guard(workerLock);
    return worker;
}

// The test and the creation share one lock, so two callers at once get the same worker.
CTaskWorker* CRavelbox::GetOrMakeWorker() {
    std::lock_guard<std::mutex> guard(workerLock);
    if (!worker) worker = new (std::nothrow) CTaskWorker();
    return worker;
}

// ---- Manager getters -----------------------------------------------------------------------------

int CRavelbox::GetSmsManager(ISmsManager** out, ConfigureTool* registry) {
    Hand(out, NewManager<CSmsManager>(this, registry, GetWorker(), std::string(kManagerVersion)), kMaskSms);
    std::printf("CRavelbox::GetSmsManager  \n");
    return 0;
}

int CRavelbox::GetContactManager(IContactManager** out, ConfigureTool* registry) {
    // A bit of 0 means that Hand leaves the mask alone, so GetManagerMask never tells that this
    // manager was handed out.
    Hand(out, NewManager<CContactManager>(this, registry, GetWorker(), std::string(kManagerVersion)), 0);
    return 0;
}

int CRavelbox::GetCallLogManager(ICallLogManager** out, ConfigureTool* registry) {
    Hand(out, NewManager<CCalllogManager>(this, registry, GetWorker(), std::string(kManagerVersion)), 0);
    return 0;
}

int CRavelbox::GetMemoManager(IMemoManager** out, ConfigureTool* registry) {
    Hand(out, NewManager<CMemoManager>(this, registry, GetWorker(), std::string(kManagerVersion)), kMaskMemo);
    return 0;
}

int CRavelbox::GetVideoManager(IVideoManager** out) {
    Hand(out, NewManager<CVideoManager>(this), 0);
    return 0;
}

int CRavelbox::GetMusicManager(IMusicManager** out) {
    Hand(out, NewManager<CMusicManager>(this), 0);
    return 0;
}

int CRavelbox::GetPhotoManager(IPhotoManager** out) {
    // Unlike the others, the photo getter sets its bit and delivers null when the manager cannot be made.
    CPhotoManager* manager = NewManager<CPhotoManager>(this, std::string(kManagerVersion));
    if (!out) {
        // With no out pointer the caller could never release the manager, so it is released here
        // and the photo bit stays clear.
        if (manager) manager->Release();
        return 0;
    }
    SetMask(kMaskPhoto);
    *out = manager;
    return 0;
}

int CRavelbox::GetLineManager(ILineManager** out, ConfigureTool* registry) {
    Hand(out, NewManager<CLineManager>(this, registry), kMaskLine);
    return 0;
}

int CRavelbox::GetCalendarManager(ICalendarManager** out, ConfigureTool* registry) {
    Hand(out, NewManager<CCalendarManager>(this, registry, GetWorker(), std::string(kManagerVersion)), 0);
    return 0;
}

int CRavelbox::GetBookMarkManager(IBookMarkManager** out, ConfigureTool* registry) {
    Hand(out, NewManager<CBookMarkManager>(this, registry, GetWorker(), std::string(kManagerVersion)), 0);
    return 0;
}

int CRavelbox::GetWhatsAppManager(IWhatsAppManager** out, ConfigureTool* registry) {
    // The constructor takes its arguments in another order than most managers here: worker and
    // version first, registry last.
    Hand(out, NewManager<CWhatsAppManager>(this, GetWorker(), std::string(kManagerVersion), registry), kMaskWhatsApp);
    return 0;
}

int CRavelbox::GetVoiceMemoManager(IVoiceMemoManager** out, ConfigureTool* registry) {
    Hand(out, NewManager<CVoiceMemoManager>(this, registry, GetWorker(), std::string(kManagerVersion)), 0);
    return 0;
}

int CRavelbox::GetSarfarHistoryManager(ISarfarHistoryManager** out, ConfigureTool* registry) {
    Hand(out, NewManager<CSarfarHistoryManager>(this, registry, GetWorker(), std::string(kManagerVersion)), 0);
    return 0;
}

int CRavelbox::GetSkypeSmsManager(ISkypeSmsManager** out) {
    Hand(out, NewManager<CSkypeSmsManager>(this), kMaskSkype);
    return 0;
}

int CRavelbox::GetWechatAccount(IWechatAccount** out, ConfigureTool* registry) {
    // Gets no worker here; GetOrMakeWorker is how the WeChat side obtains one from the device
    // later.
    Hand(out, NewManager<CWechatAccount>(this, std::string(), registry), kMaskWechat);
    return 0;
}

int CRavelbox::GetKikManager(IKikManager** out, ConfigureTool* registry) {
    Hand(out, NewManager<CKikManager>(this, registry, GetWorker()), kMaskKik);
    return 0;
}

int CRavelbox::GetViberManager(IViberManager** out, ConfigureTool* registry) {
    Hand(out, NewManager<CViberManager>(this, registry, GetWorker(), std::string(kManagerVersion)), kMaskViber);
    return 0;
}

int CRavelbox::GetQQManager(IQQManager** out, ConfigureTool* registry) {
    Hand(out, NewManager<CQQManager>(this, registry), kMaskQQ);
    return 0;
}

int CRavelbox::GetLocationHistoryMgr(ILocationHistoryMgr** out, ConfigureTool* registry) {
    Hand(out, NewManager<CLocationHistoryMgr>(this, registry, std::string(kManagerVersion)), 0);
    return 0;
}
