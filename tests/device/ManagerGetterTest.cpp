// The device's manager getters: a new manager per call, the mask bits, the worker they share, and
// what each manager's constructor takes from the host.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "Common/GeneralFunction.h"
#include "chat/KikManager.h"
#include "chat/QQManager.h"
#include "chat/WhatsAppManager.h"
#include "device/Ravelbox.h"
#include "device/TestHost.h"
#include "messages/CallLogManager.h"
#include "messages/ContactManager.h"
#include "messages/SmsManager.h"
#include "pim/MemoManager.h"
#include "ravelbox/Ravelbox.h"
#include "support/TestSupport.h"
#include "wechat/WechatAccount.h"
#include "wechat/WechatManager.h"

using testsupport::TempDir;
using testsupport::TestHost;

namespace {
// Takes managers from a device over a test host and looks into their concrete classes to see what
// they were given. The fixture fills the host, MakeDevice builds a device from it, and Make wraps
// typed getters into one callable form so that a table can run them. The tests release the
// managers before their device, and the device with the host it came from. This flag steers the
// replaced nothrow operator new below, through which one test makes allocation fail.
thread_local bool failNothrowNew = false;
}  // namespace

// Lets a test make the library's new (std::nothrow) fail on this thread; otherwise the ordinary
// allocation, so the rest of the program is unaffected.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // A new (std::nothrow) expression that gets null here skips the constructor and yields null
    // itself.
    if (failNothrowNew) return nullptr;
    try {
        // Passing on to the ordinary form keeps the memory in the same allocator, so the usual
        // delete can free it.
        return ::operator new(size);
    } catch (...) {
        // The function is noexcept, so a bad_alloc that got out would end the program; it becomes
        // null instead.
        return nullptr;
    }
}

namespace {

class GetterTest : public ::testing::Test {
protected:
    GetterTest() : exe(dir.path()) { host.backupPath = L"/backups/one"; }
    CRavelbox* MakeDevice(bool worker) {
        // The cast is unchecked and relies on the factory making a CRavelbox. The caller has to
        // release the device with the same host.
        return static_cast<CRavelbox*>(CRavelboxFactory::GetInstance(&host, worker));
    }

    TempDir dir;
    testsupport::ScopedExeFolder exe;
    TestHost host;
};

// Calls one getter (with a null out pointer when withOut is false) and releases what it delivered;
// answers whether a manager came back.
using Getter = std::function<bool(IDevice*, bool withOut)>;

template <class I, class F>
Getter Make(F call) {
    return [call](IDevice* device, bool withOut) {
        // Starts as null, so a getter that was given no out pointer, or that delivered nothing,
        // reads as "no manager". The getter has to answer 0 either way.
        I* manager = nullptr;
        EXPECT_EQ(call(device, withOut ? &manager : nullptr), 0);
        if (!manager) return false;
        manager->Release();
        return true;
    };
}

}  // namespace

TEST_F(GetterTest, EachGetterDeliversAManagerAndSetsOnlyItsBit) {
    struct Case {
        const char* name;
        Getter get;
        uint32_t bit;
    };
    // A bit of 0 means that the getter leaves the mask as it was.
    const Case cases[] = {
        {"sms", Make<ISmsManager>([](IDevice* d, ISmsManager** m) { return d->GetSmsManager(m, nullptr); }), kMaskSms},
        {"contacts", Make<IContactManager>([](IDevice* d, IContactManager** m) { return d->GetContactManager(m, nullptr); }), 0},
        {"calls", Make<ICallLogManager>([](IDevice* d, ICallLogManager** m) { return d->GetCallLogManager(m, nullptr); }), 0},
        {"notes", Make<IMemoManager>([](IDevice* d, IMemoManager** m) { return d->GetMemoManager(m, nullptr); }), kMaskMemo},
        {"video", Make<IVideoManager>([](IDevice* d, IVideoManager** m) { return d->GetVideoManager(m); }), 0},
        {"music", Make<IMusicManager>([](IDevice* d, IMusicManager** m) { return d->GetMusicManager(m); }), 0},
        {"photo", Make<IPhotoManager>([](IDevice* d, IPhotoManager** m) { return d->GetPhotoManager(m); }), kMaskPhoto},
        {"line", Make<ILineManager>([](IDevice* d, ILineManager** m) { return d->GetLineManager(m, nullptr); }), kMaskLine},
        {"calendar", Make<ICalendarManager>([](IDevice* d, ICalendarManager** m) { return d->GetCalendarManager(m, nullptr); }), 0},
        {"bookmarks", Make<IBookMarkManager>([](IDevice* d, IBookMarkManager** m) { return d->GetBookMarkManager(m, nullptr); }), 0},
        {"whatsapp", Make<IWhatsAppManager>([](IDevice* d, IWhatsAppManager** m) { return d->GetWhatsAppManager(m, nullptr); }), kMaskWhatsApp},
        {"voice", Make<IVoiceMemoManager>([](IDevice* d, IVoiceMemoManager** m) { return d->GetVoiceMemoManager(m, nullptr); }), 0},
        {"history", Make<ISarfarHistoryManager>([](IDevice* d, ISarfarHistoryManager** m) { return d->GetSarfarHistoryManager(m, nullptr); }), 0},
        {"skype", Make<ISkypeSmsManager>([](IDevice* d, ISkypeSmsManager** m) { return d->GetSkypeSmsManager(m); }), kMaskSkype},
        {"wechat", Make<IWechatAccount>([](IDevice* d, IWechatAccount** m) { return d->GetWechatAccount(m, nullptr); }), kMaskWechat},
        {"kik", Make<IKikManager>([](IDevice* d, IKikManager** m) { return d->GetKikManager(m, nullptr); }), kMaskKik},
        {"viber", Make<IViberManager>([](IDevice* d, IViberManager** m) { return d->GetViberManager(m, nullptr); }), kMaskViber},
        {"qq", Make<IQQManager>([](IDevice* d, IQQManager** m) { return d->GetQQManager(m, nullptr); }), kMaskQQ},
        {"location", Make<ILocationHistoryMgr>([](IDevice* d, ILocationHistoryMgr** m) { return d->GetLocationHistoryMgr(m, nullptr); }), 0},
    };
    uint32_t all = 0;
    // Runs through all the getters and collects their bits, which shows that a getter adds to the
    // mask and does not replace it. The fresh device in each round shows that no foreign bit is
    // set.
    CRavelbox* shared = MakeDevice(false);
    for (const Case& c : cases) {
        CRavelbox* device = MakeDevice(false);
        // Without an out pointer the manager is released at once (the leak checker sees it otherwise)
        // and no bit is set.
        EXPECT_FALSE(c.get(device, false)) << c.name;
        EXPECT_EQ(device->GetManagerMask(), 0u) << c.name;
        EXPECT_TRUE(c.get(device, true)) << c.name;
        EXPECT_EQ(device->GetManagerMask(), c.bit) << c.name;
        device->Release(&host);
        EXPECT_TRUE(c.get(shared, true)) << c.name;
        all |= c.bit;
    }
    EXPECT_EQ(shared->GetManagerMask(), all);
    // 0x6FF has ten bits set, one for each of the ten cases with a nonzero bit. If two of them
    // shared a bit, the sum would hold fewer.
    EXPECT_EQ(all, 0x6FFu);
    shared->Release(&host);
}

TEST_F(GetterTest, ManagersShareTheDevicesWorkerAndRegistry) {
    ConfigureTool* registry = reinterpret_cast<ConfigureTool*>(&host);  // only compared, never used
    CRavelbox* device = MakeDevice(true);
    // Has to stop the test: with a null worker the comparisons below would also pass for managers
    // that got none.
    ASSERT_NE(device->GetWorker(), nullptr);
    ISmsManager* sms = nullptr;
    IWhatsAppManager* whatsapp = nullptr;
    IKikManager* kik = nullptr;
    device->GetSmsManager(&sms, registry);
    device->GetWhatsAppManager(&whatsapp, nullptr);
    device->GetKikManager(&kik, registry);
    EXPECT_EQ(static_cast<CSmsManager*>(sms)->worker, device->GetWorker());
    EXPECT_EQ(static_cast<CSmsManager*>(sms)->registry, registry);
    EXPECT_EQ(static_cast<CWhatsAppManager*>(whatsapp)->worker, device->GetWorker());
    // The registry comes from the argument of each call. The device does not carry over the one
    // that the SMS getter was given just before.
    EXPECT_EQ(static_cast<CWhatsAppManager*>(whatsapp)->registry, nullptr);
    EXPECT_EQ(static_cast<CKikManager*>(kik)->worker, device->GetWorker());
    sms->Release();
    whatsapp->Release();
    kik->Release();
    device->Release(&host);

    CRavelbox* plain = MakeDevice(false);
    ISmsManager* alone = nullptr;
    plain->GetSmsManager(&alone, nullptr);
    EXPECT_EQ(static_cast<CSmsManager*>(alone)->worker, nullptr);
    alone->Release();
    plain->Release(&host);
}

TEST_F(GetterTest, WechatManagerGivesADeviceWithoutWorkerOneItOwns) {
    CRavelbox* device = MakeDevice(false);
    EXPECT_EQ(device->GetWorker(), nullptr);
    // Built directly and not through a getter: the constructor itself gives the device a worker
    // when it has none. The second manager finds that worker and shares it.
    CWechatManager* first = new CWechatManager(device);
    CWechatManager* second = new CWechatManager(device);
    ASSERT_NE(device->GetWorker(), nullptr);
    EXPECT_EQ(first->worker, device->GetWorker());
    EXPECT_EQ(second->worker, device->GetWorker());
    first->Release();
    second->Release();
    device->Release(&host);  // stops and frees the worker; the leak checker would see it otherwise
}

TEST_F(GetterTest, ConstructorsTakeTheFirstRootAndMajorVersionFromTheHost) {
    struct Case {
        const char* version;
        bool encrypted;
        int major;
        const char* root;
    };
    // The major version is taken from a version with a dot: "11.2.5" gives 11, while "10" and the
    // empty string fall back to 9. An encrypted backup is read from a subfolder, so its root gets
    // a suffix whatever the version.
    for (const Case& c : {Case{"11.2.5", false, 11, "/backups/one"}, Case{"10", false, 9, "/backups/one"},
                          Case{"", true, 9, "/backups/one\\zelmora"}, Case{"9.3.5", true, 9, "/backups/one\\zelmora"}}) {
        // The host must be changed before the device and its managers are made, since the
        // constructors read it.
        host.productVersion = c.version;
        host.encrypted = c.encrypted;
        CRavelbox* device = MakeDevice(false);
        ISmsManager* sms = nullptr;
        ICallLogManager* calls = nullptr;
        IContactManager* contacts = nullptr;
        IMemoManager* notes = nullptr;
        IKikManager* kik = nullptr;
        device->GetSmsManager(&sms, nullptr);
        device->GetCallLogManager(&calls, nullptr);
        device->GetContactManager(&contacts, nullptr);
        device->GetMemoManager(&notes, nullptr);
        device->GetKikManager(&kik, nullptr);
        const std::vector<std::wstring> expected{AnsiToWide(c.root)};
        EXPECT_EQ(static_cast<CSmsManager*>(sms)->backupRoots, expected) << c.version;
        EXPECT_EQ(static_cast<CSmsManager*>(sms)->iosMajor, c.major) << c.version;
        EXPECT_EQ(static_cast<CCalllogManager*>(calls)->backupRoots, expected);
        EXPECT_EQ(static_cast<CCalllogManager*>(calls)->iosMajor, c.major);
        EXPECT_EQ(static_cast<CContactManager*>(contacts)->backupRoots, expected);
        EXPECT_EQ(static_cast<CContactManager*>(contacts)->iosMajor, c.major);
        EXPECT_EQ(static_cast<CMemoManager*>(notes)->backupRoots, expected);
        EXPECT_EQ(static_cast<CMemoManager*>(notes)->iosMajor, c.major);
        EXPECT_EQ(static_cast<CKikManager*>(kik)->backupRoots, expected);
        sms->Release();
        calls->Release();
        contacts->Release();
        notes->Release();
        kik->Release();
        device->Release(&host);
    }
}

TEST_F(GetterTest, WithoutADeviceTheVersionArgumentGivesTheMajorVersion) {
    struct Case {
        const char* version;
        int major;
    };
    // The same fallback holds for the argument: "12.4" gives 12, but "12" has no dot and gives 9.
    // Without a device there is no folder to take, so the roots stay empty.
    for (const Case& c : {Case{"9.0", 9}, Case{"12.4", 12}, Case{"12", 9}, Case{"", 9}}) {
        CSmsManager* sms = new CSmsManager(nullptr, nullptr, nullptr, c.version);
        EXPECT_TRUE(sms->backupRoots.empty());
        EXPECT_EQ(sms->iosMajor, c.major) << c.version;
        sms->Release();
    }
}

TEST_F(GetterTest, FilledInPlaceManagersStartAsGiven) {
    CRavelbox* device = MakeDevice(false);
    IQQManager* qq = nullptr;
    IWechatAccount* account = nullptr;
    device->GetQQManager(&qq, nullptr);
    device->GetWechatAccount(&account, nullptr);
    CQQManager* qqManager = static_cast<CQQManager*>(qq);
    // Both managers keep a pointer to the device that made them, which is why they are released
    // before it.
    EXPECT_EQ(qqManager->device, device);
    EXPECT_TRUE(qqManager->twoCharLayout);
    EXPECT_EQ(qqManager->loadValue, 0);
    CWechatAccount* wechat = static_cast<CWechatAccount*>(account);
    EXPECT_EQ(wechat->device, device);
    EXPECT_TRUE(wechat->localFolder.empty());
    EXPECT_EQ(wechat->language, 2);
    qq->Release();
    account->Release();
    device->Release(&host);
}

TEST_F(GetterTest, AManagerThatCannotBeMadeLeavesTheOutPointerAndTheMaskAlone) {
    CRavelbox* device = MakeDevice(false);
    // An address that is compared and never followed. It is not null, so a pointer left alone can
    // be told from one that was set to null.
    ISmsManager* const sentinel = reinterpret_cast<ISmsManager*>(&host);
    ISmsManager* sms = sentinel;
    IKikManager* kik = reinterpret_cast<IKikManager*>(&host);
    IPhotoManager* photo = reinterpret_cast<IPhotoManager*>(&host);
    // Up for just the three getter calls and down again before the checks, so that nothing else on
    // this thread meets the failure.
    failNothrowNew = true;
    EXPECT_EQ(device->GetSmsManager(&sms, nullptr), 0);
    EXPECT_EQ(device->GetKikManager(&kik, nullptr), 0);
    EXPECT_EQ(device->GetPhotoManager(&photo), 0);
    failNothrowNew = false;
    EXPECT_EQ(sms, sentinel);
    EXPECT_EQ(kik, reinterpret_cast<IKikManager*>(&host));
    EXPECT_EQ(photo, nullptr);  // the photo getter delivers null and still sets its bit
    // The photo bit stands alone, so the SMS and Kik getters, which made no manager, set none.
    EXPECT_EQ(device->GetManagerMask(), kMaskPhoto);
    device->Release(&host);
}
