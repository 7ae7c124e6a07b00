// Where each category manager's interface keeps its operations, and what Release answers for each
// manager: a host calls through these slots by position, so an operation that moves breaks every host.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "device/Ravelbox.h"
#include "ravelbox/IBookMarkManager.h"
#include "ravelbox/ICalendarManager.h"
#include "ravelbox/IKikManager.h"
#include "ravelbox/ILineManager.h"
#include "ravelbox/ILocationHistoryMgr.h"
#include "ravelbox/IMemoManager.h"
#include "ravelbox/IMusicManager.h"
#include "ravelbox/IPhotoManager.h"
#include "ravelbox/IQQManager.h"
#include "ravelbox/ISarfarHistoryManager.h"
#include "ravelbox/ISkypeSmsManager.h"
#include "ravelbox/IViberManager.h"
#include "ravelbox/IVideoManager.h"
#include "ravelbox/IVoiceMemoManager.h"
#include "ravelbox/IWechatAccount.h"
#include "ravelbox/IWechatManager.h"
#include "ravelbox/IWhatsAppManager.h"
#include "ravelbox/WechatRecords.h"
#include "ravelbox/Ravelbox.h"
#include "support/TestHost.h"
#include "support/TestSupport.h"
#include "wechat/WechatManager.h"

namespace {

// Under the Itanium C++ ABI the first word of a pointer to a virtual member function is 1 plus the
// byte offset of its vtable entry; entries are 8 bytes here. -1 for a pointer to a non-virtual one.
constexpr std::ptrdiff_t kEntryBytes = 8;
static_assert(sizeof(void*) == kEntryBytes, "vtable entries are pointer-sized");

template <class Member>
std::ptrdiff_t SlotOf(Member member) {
    static_assert(sizeof(Member) >= sizeof(std::ptrdiff_t), "a member function pointer starts with one word");
    std::ptrdiff_t word = 0;
    std::memcpy(&word, &member, sizeof word);
    if ((word & 1) == 0) return -1;
    return (word - 1) / kEntryBytes;
}

struct Slot {
    const char* name;
    std::ptrdiff_t slot;
};
#define SLOT(Interface, operation) \
    Slot { #operation, SlotOf(&Interface::operation) }

struct Table {
    const char* interface;
    std::vector<Slot> slots;  // in the order the host expects: slot 0 first
};

}  // namespace

TEST(ManagerSlots, EveryInterfaceKeepsItsOperationsInOrder) {
    const Table tables[] = {
        {"ICalendarManager",
         {SLOT(ICalendarManager, CreateLoadTask), SLOT(ICalendarManager, LoadCalendar),
          SLOT(ICalendarManager, GetCount), SLOT(ICalendarManager, GetCalendarByIndex),
          SLOT(ICalendarManager, Release), SLOT(ICalendarManager, AddBackupFolder),
          SLOT(ICalendarManager, WipeDeletedRecord), SLOT(ICalendarManager, DeleteSeletedRecord),
          SLOT(ICalendarManager, WipeDeletedRecordWork)}},
        {"IBookMarkManager",
         {SLOT(IBookMarkManager, CreateLoadTask), SLOT(IBookMarkManager, LoadBookMark),
          SLOT(IBookMarkManager, GetCount), SLOT(IBookMarkManager, GetBookMarkByIndex),
          SLOT(IBookMarkManager, Release), SLOT(IBookMarkManager, AddBackupFolder),
          SLOT(IBookMarkManager, WipeDeletedRecord), SLOT(IBookMarkManager, DeleteSeletedRecord),
          SLOT(IBookMarkManager, WipeDeletedRecordWork)}},
        {"ISarfarHistoryManager",
         {SLOT(ISarfarHistoryManager, CreateLoadTask), SLOT(ISarfarHistoryManager, LoadSarfarHistory),
          SLOT(ISarfarHistoryManager, GetCount), SLOT(ISarfarHistoryManager, GetSarfarHistoryByIndex),
          SLOT(ISarfarHistoryManager, Release), SLOT(ISarfarHistoryManager, AddBackupFolder),
          SLOT(ISarfarHistoryManager, WipeDeletedRecord), SLOT(ISarfarHistoryManager, DeleteSeletedRecord),
          SLOT(ISarfarHistoryManager, WipeDeletedRecordWork), SLOT(ISarfarHistoryManager, DeleteSeletedRecordWork)}},
        {"IVoiceMemoManager",
         {SLOT(IVoiceMemoManager, CreateLoadTask), SLOT(IVoiceMemoManager, LoadVoiceMemo),
          SLOT(IVoiceMemoManager, GetCount), SLOT(IVoiceMemoManager, GetVoiceMemoByIndex),
          SLOT(IVoiceMemoManager, Release), SLOT(IVoiceMemoManager, AddBackupFolder),
          SLOT(IVoiceMemoManager, WipeDeletedRecord), SLOT(IVoiceMemoManager, DeleteSeletedRecord),
          SLOT(IVoiceMemoManager, WipeDeletedRecordWork)}},
        {"ILocationHistoryMgr",
         {SLOT(ILocationHistoryMgr, CreateLoadTask), SLOT(ILocationHistoryMgr, Reserved1),
          SLOT(ILocationHistoryMgr, GetCount), SLOT(ILocationHistoryMgr, GetLocationByIndex),
          SLOT(ILocationHistoryMgr, Release), SLOT(ILocationHistoryMgr, LoadLocationHistory)}},
        {"IMemoManager",
         {SLOT(IMemoManager, CreateLoadTask), SLOT(IMemoManager, LoadMemo), SLOT(IMemoManager, GetMemosNum),
          SLOT(IMemoManager, GetMemoByIndex), SLOT(IMemoManager, Release), SLOT(IMemoManager, AddBackupFolder),
          SLOT(IMemoManager, WipeDeletedRecord), SLOT(IMemoManager, DeleteSeletedRecord),
          SLOT(IMemoManager, GetPreviewAttachments), SLOT(IMemoManager, DeleteSeletedSmsAttachment),
          SLOT(IMemoManager, WipeDeletedRecordWork), SLOT(IMemoManager, DeleteSeletedRecordWork),
          SLOT(IMemoManager, DeleteSeletedAttachmentWork)}},
        {"IPhotoManager",
         {SLOT(IPhotoManager, CreateLoadTask), SLOT(IPhotoManager, GetCount), SLOT(IPhotoManager, GetPhotoLibrary),
          SLOT(IPhotoManager, Release), SLOT(IPhotoManager, Reserved4), SLOT(IPhotoManager, FreeBuffer)}},
        {"IVideoManager",
         {SLOT(IVideoManager, CreateLoadTask), SLOT(IVideoManager, LoadVideo), SLOT(IVideoManager, GetCount),
          SLOT(IVideoManager, GetVideoLibByIndex), SLOT(IVideoManager, Release)}},
        {"IMusicManager",
         {SLOT(IMusicManager, CreateLoadTask), SLOT(IMusicManager, LoadMusic), SLOT(IMusicManager, GetCount),
          SLOT(IMusicManager, GetMusicLibByIndex), SLOT(IMusicManager, Release)}},
        {"IWechatAccount",
         {SLOT(IWechatAccount, LoadWechatAccountData), SLOT(IWechatAccount, LoadWechatAccount),
          SLOT(IWechatAccount, GetCount), SLOT(IWechatAccount, GetManagerByIndex), SLOT(IWechatAccount, Release),
          SLOT(IWechatAccount, SetSecondBackupFolder), SLOT(IWechatAccount, GetLanguage)}},
        {"IWechatManager",
         {SLOT(IWechatManager, CreateLoadTask), SLOT(IWechatManager, LoadWechat), SLOT(IWechatManager, GetCount),
          SLOT(IWechatManager, GetSmsNum), SLOT(IWechatManager, GetThreadByIndex), SLOT(IWechatManager, Release),
          SLOT(IWechatManager, WipeDeletedRecord), SLOT(IWechatManager, DeleteSeletedRecord),
          SLOT(IWechatManager, DeleteSeletedSmsAttachment), SLOT(IWechatManager, ReleaseThread)}},
        {"IWechatThread", {SLOT(IWechatThread, GetCount), SLOT(IWechatThread, GetMessage), SLOT(IWechatThread, Release)}},
        {"IWhatsAppManager",
         {SLOT(IWhatsAppManager, CreateLoadTask), SLOT(IWhatsAppManager, LoadSms), SLOT(IWhatsAppManager, GetCount),
          SLOT(IWhatsAppManager, GetSmsNum), SLOT(IWhatsAppManager, GetThreadByIndex),
          SLOT(IWhatsAppManager, GetContactCount), SLOT(IWhatsAppManager, GetContactByIndex),
          SLOT(IWhatsAppManager, Release), SLOT(IWhatsAppManager, AddBackupFolder),
          SLOT(IWhatsAppManager, WipeDeletedRecord), SLOT(IWhatsAppManager, DeleteSeletedRecord),
          SLOT(IWhatsAppManager, GetAttachmentList), SLOT(IWhatsAppManager, DeleteSeletedSmsAttachment),
          SLOT(IWhatsAppManager, ReleaseThread), SLOT(IWhatsAppManager, ReleaseContact),
          SLOT(IWhatsAppManager, WipeDeletedRecordWork), SLOT(IWhatsAppManager, DeleteSeletedRecordWork)}},
        {"IKikManager",
         {SLOT(IKikManager, CreateLoadTask), SLOT(IKikManager, LoadSms), SLOT(IKikManager, GetCount),
          SLOT(IKikManager, GetSmsNum), SLOT(IKikManager, GetThreadByIndex), SLOT(IKikManager, Release),
          SLOT(IKikManager, AddBackupFolder), SLOT(IKikManager, WipeDeletedRecord),
          SLOT(IKikManager, DeleteSeletedRecord), SLOT(IKikManager, GetAttachmentList),
          SLOT(IKikManager, DeleteSeletedSmsAttachment), SLOT(IKikManager, WipeDeletedRecordWork),
          SLOT(IKikManager, DeleteSeletedRecordWork), SLOT(IKikManager, DeleteSeletedAttachmentWork)}},
        {"ILineManager",
         {SLOT(ILineManager, CreateLoadTask), SLOT(ILineManager, LoadSms), SLOT(ILineManager, GetCount),
          SLOT(ILineManager, GetSmsNum), SLOT(ILineManager, GetThreadByIndex), SLOT(ILineManager, Release),
          SLOT(ILineManager, AddBackupFolder), SLOT(ILineManager, WipeDeletedRecord),
          SLOT(ILineManager, DeleteSeletedRecord)}},
        {"IViberManager",
         {SLOT(IViberManager, CreateLoadTask), SLOT(IViberManager, LoadSms), SLOT(IViberManager, GetCount),
          SLOT(IViberManager, GetSmsNum), SLOT(IViberManager, GetThreadByIndex), SLOT(IViberManager, Release),
          SLOT(IViberManager, AddBackupFolder), SLOT(IViberManager, DeleteSeletedRecordCopy),
          SLOT(IViberManager, DeleteSeletedRecord)}},
        {"ISkypeSmsManager",
         {SLOT(ISkypeSmsManager, CreateLoadTask), SLOT(ISkypeSmsManager, LoadSkypeSms),
          SLOT(ISkypeSmsManager, GetCount), SLOT(ISkypeSmsManager, GetSmsNum),
          SLOT(ISkypeSmsManager, GetThreadByIndex), SLOT(ISkypeSmsManager, Release),
          SLOT(ISkypeSmsManager, AddBackupFolder), SLOT(ISkypeSmsManager, WipeDeletedRecord),
          SLOT(ISkypeSmsManager, FreeBuffer)}},
        {"IQQManager",
         {SLOT(IQQManager, LoadQQData), SLOT(IQQManager, GetAccountList), SLOT(IQQManager, GetAccount),
          SLOT(IQQManager, Release), SLOT(IQQManager, LoadQQRecord)}},
    };
    for (const Table& table : tables)
        for (size_t i = 0; i < table.slots.size(); ++i)
            EXPECT_EQ(table.slots[i].slot, static_cast<std::ptrdiff_t>(i)) << table.interface << "::" << table.slots[i].name;
}

namespace {

class ReleaseTest : public ::testing::Test {
protected:
    ReleaseTest() : exe(dir.path()) { host.backupPath = L"/backups/one"; }
    testsupport::TempDir dir;
    testsupport::ScopedExeFolder exe;
    testsupport::TestHost host;
};

// Makes the manager through the device's getter and answers what its Release answers.
template <class I, class Get>
std::function<int(IDevice*)> Released(Get get) {
    return [get](IDevice* device) {
        I* manager = nullptr;
        get(device, &manager);
        return manager ? manager->Release() : -99;
    };
}

}  // namespace

TEST_F(ReleaseTest, EachManagerAnswersItsOwnReleaseCode) {
    struct Case {
        const char* name;
        std::function<int(IDevice*)> release;
        int answer;
    };
    const Case cases[] = {
        {"calendar", Released<ICalendarManager>([](IDevice* d, ICalendarManager** m) { d->GetCalendarManager(m, nullptr); }), 1},
        {"bookmarks", Released<IBookMarkManager>([](IDevice* d, IBookMarkManager** m) { d->GetBookMarkManager(m, nullptr); }), 1},
        {"history", Released<ISarfarHistoryManager>([](IDevice* d, ISarfarHistoryManager** m) { d->GetSarfarHistoryManager(m, nullptr); }), 1},
        {"voice memos", Released<IVoiceMemoManager>([](IDevice* d, IVoiceMemoManager** m) { d->GetVoiceMemoManager(m, nullptr); }), 1},
        {"notes", Released<IMemoManager>([](IDevice* d, IMemoManager** m) { d->GetMemoManager(m, nullptr); }), 1},
        {"locations", Released<ILocationHistoryMgr>([](IDevice* d, ILocationHistoryMgr** m) { d->GetLocationHistoryMgr(m, nullptr); }), 0},
        {"photos", Released<IPhotoManager>([](IDevice* d, IPhotoManager** m) { d->GetPhotoManager(m); }), 0},
        {"videos", Released<IVideoManager>([](IDevice* d, IVideoManager** m) { d->GetVideoManager(m); }), 0},
        {"music", Released<IMusicManager>([](IDevice* d, IMusicManager** m) { d->GetMusicManager(m); }), 0},
        {"wechat", Released<IWechatAccount>([](IDevice* d, IWechatAccount** m) { d->GetWechatAccount(m, nullptr); }), 0},
        {"whatsapp", Released<IWhatsAppManager>([](IDevice* d, IWhatsAppManager** m) { d->GetWhatsAppManager(m, nullptr); }), 0},
        {"kik", Released<IKikManager>([](IDevice* d, IKikManager** m) { d->GetKikManager(m, nullptr); }), 0},
        {"line", Released<ILineManager>([](IDevice* d, ILineManager** m) { d->GetLineManager(m, nullptr); }), 0},
        {"viber", Released<IViberManager>([](IDevice* d, IViberManager** m) { d->GetViberManager(m, nullptr); }), 0},
        {"skype", Released<ISkypeSmsManager>([](IDevice* d, ISkypeSmsManager** m) { d->GetSkypeSmsManager(m); }), 0},
    };
    IDevice* device = CRavelboxFactory::GetInstance(&host, false);
    ASSERT_NE(device, nullptr);
    for (const Case& c : cases) EXPECT_EQ(c.release(device), c.answer) << c.name;

    // QQ's Release answers nothing; the leak checker sees a manager it did not free.
    IQQManager* qq = nullptr;
    device->GetQQManager(&qq, nullptr);
    ASSERT_NE(qq, nullptr);
    qq->Release();
    // An account's manager is made by the account, not by a getter.
    IWechatManager* wechat = new CWechatManager(device);
    EXPECT_EQ(wechat->Release(), 0);
    device->Release(&host);
}
