// Configuration file reading and Apple time.
#include <gtest/gtest.h>

#include "Common/Config.h"
#include "Common/GeneralFunction.h"
#include "support/TestSupport.h"

using testsupport::TempDir;

TEST(AppleTime, BothEpochsAndOutOfRange) {
    const int64_t now = 1700000000;
    const int64_t u = now - kAppleEpochOffset;
    struct Case { int64_t value, expected; };
    for (const Case& c : {Case{-1, u}, Case{now + 1, u}, Case{now, u}, Case{u, u}, Case{u + 1, u + 1 - kAppleEpochOffset},
                          Case{0, 0}, Case{123456, 123456}}) {
        EXPECT_EQ(ToAppleTime(c.value, now), c.expected) << c.value;
    }
}

TEST(ConfigFile, PathIsBuiltOnceBesideTheExecutable) {
    std::wstring first = ConfigIniPath.path;
    EXPECT_NE(first.find(L"\\Config\\zm_config.ini"), std::wstring::npos);
    EXPECT_EQ(first.find(L'/'), std::wstring::npos);
    TempDir dir;
    testsupport::ScopedExeFolder exe(dir.path());
    InitConfigIniPath();
    EXPECT_EQ(ConfigIniPath.path, first);
}

TEST(ConfigFile, LookupsAsWindowsReadsThem) {
    TempDir dir;
    ConfigPath config;
    config.path = AnsiToWide(dir.File("zm_config.ini"));
    std::string longValue(300, 'v');
    testsupport::WriteText(dir.File("zm_config.ini"),
                           "\xEF\xBB\xBF; comment\r\n"
                           "[ignore_file]\r\n"
                           "file0 = 3d0d7e5fb2ce288813306e4d4636395e047a3d28  \r\n"
                           "File1=\"quoted value\"\r\n"
                           "[Backup_SMS]\n"
                           "relativePath=Library/SMS\n"
                           "long=" + longValue + "\n");
    struct Case { const wchar_t* section; const wchar_t* key; std::wstring value; };
    for (const Case& c : {Case{L"ignore_file", L"file0", L"3d0d7e5fb2ce288813306e4d4636395e047a3d28"},
                          Case{L"IGNORE_FILE", L"FILE1", L"quoted value"},
                          Case{L"backup_SMS", L"relativePath", L"Library/SMS"},
                          Case{L"backup_SMS", L"long", std::wstring(259, L'v')},
                          Case{L"backup_SMS", L"file0", L""},
                          Case{L"missing", L"file0", L""}}) {
        EXPECT_EQ(ReadIni(config, c.section, c.key, L""), c.value) << c.section << L"/" << c.key;
    }
    EXPECT_EQ(ReadIni(config, L"missing", L"x", L"dflt"), L"dflt");
    ConfigPath none;
    none.path = AnsiToWide(dir.File("absent.ini"));
    EXPECT_EQ(ReadIni(none, L"ignore_file", L"file0", L""), L"");
}

TEST(ConfigFile, Utf16WithBom) {
    TempDir dir;
    std::u16string text = u"\uFEFF[backup_weChat]\r\ndomain=AppDomain-com.tencent.\u4e2d\r\n";
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    testsupport::WriteText(dir.File("u16.ini"), bytes);
    ConfigPath config;
    config.path = AnsiToWide(dir.File("u16.ini"));
    EXPECT_EQ(ReadIni(config, L"backup_wechat", L"domain", L""), L"AppDomain-com.tencent.\u4e2d");
}
