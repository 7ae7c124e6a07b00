// The factory and the device facade: lifetime, device information, the file index built once, the
// password and load-data paths and the decryption stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "Common/GeneralFunction.h"
#include "backupgen/BackupGen.h"
#include "backupgen/Keybag.h"
#include "device/DecrptiTunes.h"
#include "device/MbdbParser.h"
#include "device/Ravelbox.h"
#include "device/TestHost.h"
#include "ravelbox/DeviceInfoRecord.h"
#include "ravelbox/ITask.h"
#include "ravelbox/RavelboxFactory.h"
#include "support/TestSupport.h"

using testsupport::RecordingCallback;
using testsupport::TempDir;
using testsupport::TestHost;

namespace {

class DeviceTest : public ::testing::Test {
protected:
    DeviceTest() : exe(dir.path()) { host.backupPath = AnsiToWide(dir.path()); }

    CRavelbox* MakeDevice(bool worker = false) {
        return static_cast<CRavelbox*>(CRavelboxFactory::GetInstance(&host, worker));
    }

    TempDir dir;
    testsupport::ScopedExeFolder exe;
    testsupport::LogCapture log;
    TestHost host;
};

long long MillisecondsOf(ITask* task) {
    auto start = std::chrono::steady_clock::now();
    task->Dowork();
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

}  // namespace

TEST_F(DeviceTest, FactoryMakesAnIndependentDevicePerCallAndNoneForANullHost) {
    EXPECT_EQ(CRavelboxFactory::GetInstance(nullptr, false), nullptr);
    EXPECT_EQ(CRavelboxFactory::GetInstance(nullptr, true), nullptr);
    IDevice* first = CRavelboxFactory::GetInstance(&host, false);
    IDevice* second = CRavelboxFactory::GetInstance(&host, true);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    IBaseDevice* seen = nullptr;
    EXPECT_EQ(first->GetBaseDevice(&seen), 0);
    EXPECT_EQ(seen, &host);
    first->Release(&host);
    second->Release(&host);
}

TEST_F(DeviceTest, ReleaseDestroysOnlyWithItsOwnHost) {
    TestHost other;
    CRavelbox* device = MakeDevice(true);
    device->Release(nullptr);
    device->Release(&other);
    // Still alive: under the sanitizers a freed device would fault here.
    char* info = nullptr;
    EXPECT_EQ(device->GetDeviceInfo(&info), 1);
    EXPECT_NE(device->GetMbdbParser(), nullptr);
    device->Release(&host);
}

TEST_F(DeviceTest, DeviceInfoIsFilledOnceAndCutAt256Characters) {
    host.textA = std::string(300, 'a');
    host.textB = "text B";
    host.textC = "text C";
    host.productVersion = "10.3.1";
    CRavelbox* device = MakeDevice();
    char* raw = nullptr;
    ASSERT_EQ(device->GetDeviceInfo(&raw), 1);
    ASSERT_NE(raw, nullptr);
    const DeviceInfoRecord* info = reinterpret_cast<const DeviceInfoRecord*>(raw);
    EXPECT_EQ(std::string(info->texts[kDeviceInfoTextA]), std::string(256, 'a'));
    for (int i = 256; i < kDeviceInfoTextSize; ++i) EXPECT_EQ(info->texts[kDeviceInfoTextA][i], 0);
    EXPECT_STREQ(info->texts[kDeviceInfoTextB], "text B");
    EXPECT_STREQ(info->texts[kDeviceInfoProductVersion], "10.3.1");
    EXPECT_STREQ(info->textC, "text C");
    // Everything else stays zero.
    for (int t = 0; t < kDeviceInfoTextCount; ++t) {
        if (t == kDeviceInfoTextA || t == kDeviceInfoTextB || t == kDeviceInfoProductVersion) continue;
        for (int i = 0; i < kDeviceInfoTextSize; ++i) ASSERT_EQ(info->texts[t][i], 0) << "text " << t;
    }
    EXPECT_EQ(info->values64[0] | info->values64[1] | info->values64[2], 0);
    EXPECT_EQ(info->value32 | info->values32[0] | info->values32[1], 0);

    // A second call delivers the same record without asking the host again.
    host.textB = "changed";
    char* again = nullptr;
    EXPECT_EQ(device->GetDeviceInfo(&again), 1);
    EXPECT_EQ(again, raw);
    EXPECT_STREQ(info->texts[kDeviceInfoTextB], "text B");
    device->Release(&host);
}

TEST_F(DeviceTest, EmptyHostTextsLeaveTheRecordZero) {
    host.productVersion.clear();
    CRavelbox* device = MakeDevice();
    char* raw = nullptr;
    ASSERT_EQ(device->GetDeviceInfo(&raw), 1);
    std::vector<char> zero(sizeof(DeviceInfoRecord), 0);
    EXPECT_EQ(std::memcmp(raw, zero.data(), zero.size()), 0);
    device->Release(&host);
}

TEST_F(DeviceTest, ProductVersionDecidesTheTwoCharacterLayout) {
    struct Case {
        const char* version;
        bool layout;
    };
    for (const Case& c : {Case{"10.3.1", true}, Case{"123", true}, Case{"9.3.5", false}, Case{"10", false},
                          Case{"", false}, Case{"11.0", true}}) {
        host.productVersion = c.version;
        CRavelbox* device = MakeDevice();
        CMbdbParser* parser = device->GetMbdbParser();
        ASSERT_NE(parser, nullptr);
        EXPECT_EQ(parser->twoCharLayout, c.layout) << "version '" << c.version << "'";
        EXPECT_EQ(device->GetMbdbParser(), parser);
        device->Release(&host);
    }
}

// An encrypted Manifest.db backup's index is read from the copy; an older one's Manifest.mbdb is read
// where it lies, but its lookups answer the copy too: the files beside it are encrypted.
TEST_F(DeviceTest, EncryptedBackupLookupsAnswerTheDecryptedCopy) {
    struct Case {
        bool encrypted;
        int major;
        bool fromCopy;
    };
    for (const Case& c : {Case{true, 10, true}, Case{true, 9, true}, Case{false, 12, false}, Case{false, 9, false}}) {
        host.encrypted = c.encrypted;
        host.iosMajor = c.major;
        CRavelbox* device = MakeDevice();
        CMbdbParser* parser = device->GetMbdbParser();
        ASSERT_NE(parser, nullptr);
        std::wstring expected = AnsiToWide(dir.path());
        if (c.fromCopy) expected += L"\\zelmora";
        NormalizePathW(expected);
        std::wstring seen = parser->indexFolder;
        NormalizePathW(seen);
        EXPECT_EQ(WideToAnsi(seen), WideToAnsi(expected)) << c.encrypted << " " << c.major;
        device->Release(&host);
    }
}

TEST_F(DeviceTest, ConcurrentCallersShareOneIndexBuiltOnce) {
    CRavelbox* device = MakeDevice();
    const int kThreads = 16;
    std::vector<CMbdbParser*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = device->GetMbdbParser();
        });
    go = true;
    for (std::thread& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (CMbdbParser* parser : seen) EXPECT_EQ(parser, seen[0]);
    EXPECT_EQ(host.backupPathCalls.load(), 1);
    device->Release(&host);
}

TEST_F(DeviceTest, PasswordOnAPlainBackupIsRefusedWithoutADecryptor) {
    host.encrypted = false;
    CRavelbox* device = MakeDevice();
    EXPECT_EQ(device->SetiTunesBackupPassword("secret"), -1);
    EXPECT_EQ(device->GetDecryptor(), nullptr);
    device->Release(&host);
}

TEST_F(DeviceTest, DecryptorFollowsTheHostsMajorVersionAndIsKept) {
    struct Case {
        const char* version;
        int major;
        bool ios10;
    };
    host.encrypted = true;
    // The major number decides, not the product version text.
    for (const Case& c : {Case{"9.3.5", 10, true}, Case{"10.3.1", 9, false}, Case{"12.1", 12, true}}) {
        host.productVersion = c.version;
        host.iosMajor = c.major;
        CRavelbox* device = MakeDevice();
        EXPECT_EQ(device->SetiTunesBackupPassword("wrong"), -1);  // no keybag unlocks here
        IDecrptiTunes* decryptor = device->GetDecryptor();
        ASSERT_NE(decryptor, nullptr);
        EXPECT_EQ(dynamic_cast<CDecrptiTunesIOS10*>(decryptor) != nullptr, c.ios10) << c.version;
        EXPECT_EQ(device->SetiTunesBackupPassword("again"), -1);
        EXPECT_EQ(device->GetDecryptor(), decryptor);
        std::wstring copy = decryptor->GetDecryptPath();
        EXPECT_TRUE(PathExistsW(copy));
        device->Release(&host);
    }
}

TEST_F(DeviceTest, ARefusedPasswordThenTheRightOneThroughTheSameDecryptor) {
    struct Case {
        const char* version;
        int major;
        bool secondStage;
    };
    for (const Case& c : {Case{"10.3.1", 10, true}, Case{"9.3.5", 9, false}}) {
        backupgen::BackupPlan plan;
        plan.device.productVersion = c.version;
        plan.device.encrypted = true;
        const std::string folder = dir.File(std::string("backup-") + c.version);
        ASSERT_TRUE(backupgen::WriteBackup(folder, plan));
        backupgen::KeybagOptions options;
        options.password = "right one";
        options.secondStage = c.secondStage;
        ASSERT_TRUE(backupgen::WriteKeybagToManifest(folder, backupgen::MakeKeybag(options)));
        TestHost encrypted;
        encrypted.backupPath = AnsiToWide(folder);
        encrypted.productVersion = c.version;
        encrypted.iosMajor = c.major;
        encrypted.encrypted = true;
        CRavelbox* device = static_cast<CRavelbox*>(CRavelboxFactory::GetInstance(&encrypted, false));
        EXPECT_EQ(device->SetiTunesBackupPassword("wrong one"), -1) << c.version;
        IDecrptiTunes* decryptor = device->GetDecryptor();
        ASSERT_NE(decryptor, nullptr);
        EXPECT_EQ(device->SetiTunesBackupPassword("right one"), 0) << c.version;
        EXPECT_EQ(device->GetDecryptor(), decryptor);
        device->Release(&encrypted);
    }
    const std::string logged = log.Text();
    EXPECT_NE(logged.find("SetiTunesBackupPassword..."), std::string::npos);
    EXPECT_EQ(logged.find("right one"), std::string::npos) << "the password never reaches the log";
    EXPECT_EQ(logged.find("wrong one"), std::string::npos);
}

TEST_F(DeviceTest, ConnectTaskReportsDoneOnly) {
    RecordingCallback callback;
    CRavelbox* device = MakeDevice();
    ITask* task = device->CreateBackupConnectTask(&callback);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->Dowork(), 0);
    task->StopWork();
    EXPECT_EQ(callback.Codes(), std::vector<int>{14});
    delete task;
    ITask* silent = device->CreateBackupConnectTask(nullptr);
    EXPECT_EQ(silent->Dowork(), 0);
    delete silent;
    device->Release(&host);
}

TEST_F(DeviceTest, LoadDataOnAPlainBackupSleepsAndReportsDone) {
    RecordingCallback callback;
    CRavelbox* device = MakeDevice();
    ITask* task = device->CreateLoadDataTask(&callback, L"ignored", 7);
    ASSERT_NE(task, nullptr);
    EXPECT_GE(MillisecondsOf(task), 1900);
    EXPECT_EQ(callback.Codes(), std::vector<int>{14});
    EXPECT_FALSE(device->IsDecrypted());
    delete task;
    device->Release(&host);
}

TEST_F(DeviceTest, LoadDataOnAnEncryptedBackupWithoutPasswordDecryptsNothing) {
    for (int major : {9, 10}) {
        host.encrypted = true;
        host.iosMajor = major;
        host.productVersion = major == 9 ? "9.3.5" : "10.3.1";
        RecordingCallback callback;
        CRavelbox* device = MakeDevice();
        ITask* task = device->CreateLoadDataTask(&callback, std::wstring(), 0);
        EXPECT_LT(MillisecondsOf(task), 1900) << "an encrypted backup does not sleep";
        EXPECT_EQ(callback.Codes(), std::vector<int>{14});
        EXPECT_FALSE(device->IsDecrypted());
        ASSERT_NE(device->GetDecryptor(), nullptr);
        EXPECT_FALSE(device->GetDecryptor()->IsDecrypting());
        delete task;
        device->Release(&host);
    }
}

TEST_F(DeviceTest, StopWithoutARunningDecryptionChangesNothing) {
    CRavelbox* device = MakeDevice();
    device->StopDecrptDBFile();  // no decryptor
    host.encrypted = true;
    device->SetiTunesBackupPassword("x");
    device->StopDecrptDBFile();  // a decryptor that is not running
    EXPECT_FALSE(device->GetDecryptor()->IsStopRequested());
    EXPECT_FALSE(device->IsDecrypted());
    device->Release(&host);
    const std::string logged = log.Text();
    EXPECT_NE(logged.find("StopDecrptDBFile..."), std::string::npos);
    EXPECT_EQ(logged.find("正在停止解密文件"), std::string::npos);
}

TEST_F(DeviceTest, StopWaitsForTheRunningDecryptionAndClearsTheFlag) {
    host.encrypted = true;
    CRavelbox* device = MakeDevice();
    device->SetiTunesBackupPassword("x");
    IDecrptiTunes* decryptor = device->GetDecryptor();
    ASSERT_NE(decryptor, nullptr);
    decryptor->BeginDecrypt();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        device->StopDecrptDBFile();
        stopped = true;
    });
    // The stop keeps asking until the decryption sees the request and ends.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!decryptor->IsStopRequested() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(decryptor->IsStopRequested());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load());
    decryptor->EndDecrypt();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_FALSE(device->IsDecrypted());
    device->Release(&host);
    const std::string logged = log.Text();
    EXPECT_NE(logged.find("正在停止解密文件..."), std::string::npos);
    EXPECT_NE(logged.find("上次解密任务尚未结束，正在等待结束...."), std::string::npos);
    EXPECT_NE(logged.find("上次解密任务已强制结束!!!"), std::string::npos);
}
