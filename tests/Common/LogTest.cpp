// The rolling log. The logger is process-wide and set up by its first line, so the cases of its
// set-up run in a fresh process of this test program each, whether the program runs every case in
// one process or one case at a time.
#include <gtest/gtest.h>

#include <log4cpp/Category.hh>
#include <log4cpp/OstreamAppender.hh>
#include <log4cpp/PatternLayout.hh>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

#include "Common/Log.h"
#include "support/TestSupport.h"

using testsupport::TempDir;

namespace {

bool LoggerUntouched() { return log4cpp::Category::getRoot().getAllAppenders().empty(); }

// Runs body in a new process of this program that runs only the current case; its failures fail
// the case.
void InFreshProcess(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ASSERT_TRUE(LoggerUntouched());
            body();
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

TEST(Log, LevelsLayoutsAndPercentSigns) {
    InFreshProcess([] {
        TempDir dir;
        testsupport::ScopedExeFolder exe(dir.path());
        WriteLog(600, "CTest::Empty", "File.cpp", 1, "%s", "");  // formats to nothing: no set-up
        EXPECT_TRUE(LoggerUntouched());
        WriteLog(600, "CTest::Info", "File.cpp", 10, "[Ravelbox] : path %s", "C:\\100%d\\%s");
        WriteLog(300, "CTest::Error", "File.cpp", 42, "failed %d", 7);
        WriteLog(400, "CTest::Warn", "File.cpp", 43, "careful");
        WriteLog(500, "CTest::Other", "File.cpp", 44, "never written");
        WriteLog(700, "CTest::Debug", "File.cpp", 45, "debug line");
        WriteLogW("CTest::Wide", "File.cpp", 46, 600, L"wide %ls %d", L"\u4e2d\U0001F600", 5);
        std::wstring bad = L"bad ";
        bad.push_back(static_cast<wchar_t>(0xD800));
        WriteLogW("CTest::Wide", "File.cpp", 47, 600, L"%ls", bad.c_str());

        std::string log = testsupport::ReadText(dir.File("Log/ZmBasicsUsing.log"));
        EXPECT_NE(log.find("[Ravelbox] : path C:\\100%d\\%s\n"), std::string::npos) << log;
        EXPECT_NE(log.find("(File.cpp:CTest::Error, 42)failed 7\n"), std::string::npos);
        EXPECT_NE(log.find("(CTest::Warn)careful\n"), std::string::npos);
        EXPECT_EQ(log.find("never written"), std::string::npos);
        EXPECT_NE(log.find("debug line"), std::string::npos);
        EXPECT_NE(log.find("wide \xE4\xB8\xAD\xF0\x9F\x98\x80 5"), std::string::npos);
        EXPECT_NE(log.find("bad ?"), std::string::npos);
        EXPECT_NE(log.find("\n ["), std::string::npos);  // the pattern ends every line with a blank
        EXPECT_EQ(static_cast<int>(log4cpp::Category::getRoot().getPriority()), 700);
    });
}

TEST(Log, HostConfiguredRootIsLeftAlone) {
    InFreshProcess([] {
        TempDir dir;
        testsupport::ScopedExeFolder exe(dir.path());
        std::ostringstream sink;
        log4cpp::Category& root = log4cpp::Category::getRoot();
        auto* appender = new log4cpp::OstreamAppender("host", &sink);
        root.addAppender(appender);
        root.setPriority(600);
        WriteLog(600, "CTest::Host", "File.cpp", 1, "to the host");
        WriteLog(700, "CTest::Host", "File.cpp", 2, "below the host's priority");
        EXPECT_NE(sink.str().find("to the host"), std::string::npos);
        EXPECT_EQ(sink.str().find("below"), std::string::npos);
        struct stat st;
        EXPECT_NE(stat(dir.File("Log/ZmBasicsUsing.log").c_str(), &st), 0);
        EXPECT_EQ(static_cast<int>(root.getPriority()), 600);
        EXPECT_EQ(root.getAllAppenders().size(), 1u);
        root.removeAllAppenders();
    });
}

TEST(Log, RollsOverToOneBackup) {
    InFreshProcess([] {
        TempDir dir;
        testsupport::ScopedExeFolder exe(dir.path());
        std::string chunk(1000, 'r');
        for (int i = 0; i < 250; ++i) WriteLog(600, "CTest::Roll", "File.cpp", i, "%s", chunk.c_str());
        struct stat st;
        ASSERT_EQ(stat(dir.File("Log/ZmBasicsUsing.log").c_str(), &st), 0);
        EXPECT_LE(st.st_size, 102400 + 1100);
        ASSERT_EQ(stat(dir.File("Log/ZmBasicsUsing.log.1").c_str(), &st), 0);
        EXPECT_NE(stat(dir.File("Log/ZmBasicsUsing.log.2").c_str(), &st), 0);
    });
}

TEST(Log, ConcurrentFirstLinesMakeOneAppender) {
    InFreshProcess([] {
        TempDir dir;
        testsupport::ScopedExeFolder exe(dir.path());
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t] { WriteLog(600, "CTest::Race", "File.cpp", t, "thread %d", t); });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(log4cpp::Category::getRoot().getAllAppenders().size(), 1u);
        std::string log = testsupport::ReadText(dir.File("Log/ZmBasicsUsing.log"));
        for (int t = 0; t < 8; ++t) EXPECT_NE(log.find("thread " + std::to_string(t)), std::string::npos);
    });
}

TEST(Log, AThrowingAppenderIsCaughtAndReportedInItsPlace) {
    TempDir dir;
    testsupport::ScopedExeFolder exe(dir.path());
    testsupport::LogCapture capture;
    log4cpp::Category& root = log4cpp::Category::getRoot();
    log4cpp::Appender* thrower = testsupport::MessageAppender("throwing", [](const std::string& message) {
        if (message.find("boom") != std::string::npos) throw std::runtime_error("appender failed");
    });
    root.addAppender(thrower);
    WriteLog(600, "CTest::Throw", "File.cpp", 1, "boom %d", 1);
    WriteLogW("CTest::Throw", "File.cpp", 2, 300, L"wide boom");
    WriteLog(600, "CTest::Throw", "File.cpp", 3, "after the fault");
    root.removeAppender(thrower);
    const std::string log = capture.Text();
    // Both faults were replaced by the fixed error line (the faulty line itself may have reached the
    // capture before the throwing appender was called), and the logger goes on.
    EXPECT_NE(log.find("(File.cpp:CTest::Throw, 1)写日志崩溃!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("(File.cpp:CTest::Throw, 2)写日志崩溃!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("after the fault\n"), std::string::npos);
}
