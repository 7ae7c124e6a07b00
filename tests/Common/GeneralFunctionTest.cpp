// Text, code-page, path and file helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Common/GeneralFunction.h"
#include "Win32Compat.h"
#include "support/TestSupport.h"

using testsupport::TempDir;

TEST(Formatting, EmptyAndNullFormats) {
    EXPECT_EQ(FormatString("%s", ""), "");
    EXPECT_EQ(FormatString(nullptr), "");
    EXPECT_EQ(FormatString("%d-%s", 7, "x"), "7-x");
    EXPECT_EQ(FormatStringW(L"%ls:%d", L"wide", 3), L"wide:3");
    EXPECT_EQ(FormatStringW(nullptr), L"");
}

static char* AllocNarrow(const char* fmt, ...) {
    va_list a;
    va_start(a, fmt);
    char* r = FormatAlloc(fmt, a);
    va_end(a);
    return r;
}
static wchar_t* AllocWide(const wchar_t* fmt, ...) {
    va_list a;
    va_start(a, fmt);
    wchar_t* r = FormatAllocW(fmt, a);
    va_end(a);
    return r;
}

TEST(Formatting, AllocFormsAndLongTexts) {
    EXPECT_EQ(AllocNarrow("%s", ""), nullptr);
    wchar_t* w = AllocWide(L"%ls", L"");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], L'\0');
    delete[] w;
    std::wstring big(5000, L'z');
    w = AllocWide(L"<%ls>", big.c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::wcslen(w), 5002u);
    delete[] w;
}

TEST(Replacing, BackslashRunsAndLoops) {
    struct Case { std::string in, search, repl, out; };
    for (const Case& c : {Case{"a\\\\\\b", "\\\\", "\\", "a\\\\b"},      // 3 -> 2
                          Case{"a\\\\\\\\b", "\\\\", "\\", "a\\\\b"},    // 4 -> 2
                          Case{"a\\\\\\\\\\b", "\\\\", "\\", "a\\\\\\b"},  // 5 -> 3
                          Case{"aaa", "a", "aa", "aaaaaa"},
                          Case{"abc", "b", "b", "abc"},
                          Case{"abc", "", "x", "abc"}}) {
        std::string s = c.in;
        ReplaceSubstring(s, c.search, c.repl);
        EXPECT_EQ(s, c.out) << c.in;
    }
    std::string s = "xyx";
    EXPECT_TRUE(ReplaceAll(s, "x", "z"));
    EXPECT_EQ(s, "zyz");
    EXPECT_FALSE(ReplaceAll(s, "", "q"));
    std::wstring w = L"a//b";
    ReplaceSubstringW(w, L"//", L"/");
    EXPECT_EQ(w, L"a/b");
}

TEST(Splitting, DelimiterSets) {
    struct Case { std::string text, delims; std::vector<std::string> pieces; };
    for (const Case& c : {Case{"a,b,", ",", {"a", "b", ""}},
                          Case{",a", ",", {"", "a"}},
                          Case{"", ",", {""}},
                          Case{"a;b,c", ",;", {"a", "b", "c"}},
                          Case{"abc", ",", {"abc"}},
                          Case{"a,,b", ",", {"a", "", "b"}}}) {
        std::vector<std::string> out{"stale"};
        SplitString(c.text, c.delims, out);
        EXPECT_EQ(out, c.pieces) << c.text;
    }
}

TEST(Cutting, GetStringBetweenAndTrim) {
    EXPECT_EQ(GetStringBetween("x[ ab ]y", "[", "]", 0), "ab");
    EXPECT_EQ(GetStringBetween("x[ ab ]y", "[", "]", 2), "");
    EXPECT_EQ(GetStringBetween("x[ab]y", "", "]", 0), "");
    EXPECT_EQ(GetStringBetween("x[ab]y", "[", "]", -1), "");
    EXPECT_EQ(GetStringBetween("x[ab", "[", "]", 0), "");
    EXPECT_EQ(GetStringBetween("x[ab]y", "[", "]", 100), "");
    std::string t = "   ";
    TrimSpaces(t);
    EXPECT_EQ(t, "");
    t = "\t a ";
    TrimSpaces(t);
    EXPECT_EQ(t, "\t a");
}

TEST(Numbers, IntTextAndDoubles) {
    EXPECT_EQ(StringToInt(" 42abc"), 42);
    EXPECT_EQ(StringToInt("abc"), 0);
    EXPECT_EQ(StringToInt("-7"), -7);
    EXPECT_EQ(IntToString(-15), "-15");
    const unsigned char one[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(SwapBytes64(one), 1.0);
}

TEST(CodePages, RoundTripsAndReplacement) {
    const std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // a é 中 😀
    std::wstring w = AnsiToWide(utf8);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(static_cast<uint32_t>(w[3]), 0x1F600u);
    EXPECT_EQ(WideToUtf8(w), utf8);
    EXPECT_EQ(WideToOem(w), utf8);
    EXPECT_EQ(AnsiToWide(std::string("ab\0cd", 5)), L"ab");
    std::wstring bad = L"x";
    bad.push_back(static_cast<wchar_t>(0xD800));
    EXPECT_EQ(WideToOem(bad), "x?");
    EXPECT_EQ(WideToUtf8(bad), "x\xEF\xBF\xBD");
    std::u16string u16 = WideToUtf16(w);
    EXPECT_EQ(u16.size(), 5u);  // the emoji takes a surrogate pair
    EXPECT_EQ(Utf16ToWide(u16), w);
    wchar_t* alloc = Utf8ToWideAlloc(utf8.c_str());
    ASSERT_NE(alloc, nullptr);
    EXPECT_EQ(std::wstring(alloc), w);
    free(alloc);
    EXPECT_EQ(Utf8ToWideAlloc(nullptr), nullptr);
}

TEST(CodePages, WideToAnsiBufferNeverOverruns) {
    char buf[6];
    std::memset(buf, 'X', sizeof buf);
    WideToAnsiBuffer(L"ab\u4e2d\u4e2d", buf, sizeof buf);  // 2 + 3 + 3 bytes do not fit
    EXPECT_STREQ(buf, "ab\xE4\xB8\xAD");
    WideToAnsiBuffer(L"abc", buf, sizeof buf);
    EXPECT_STREQ(buf, "abc");
}

TEST(RetrievedText, PrintableAndTrim) {
    struct Case { std::vector<unsigned char> bytes; bool printable; int trimmed; std::string left; };
    for (const Case& c : {Case{{0x61, 0x62, 0x01}, false, 3, "ab"},
                          Case{{0x61, 0x62, 0xFF, 0x01}, true, 2, "ab"},
                          Case{{0xE4, 0xB8, 0xAD, 0x0D, 0x0A}, true, 5, "\xE4\xB8\xAD\r\n"},
                          Case{{0x61, 0x62, 0x01, 0x63, 0x64}, false, 3, "ab"},
                          Case{{0x61, 0x62, 0xFF}, true, 2, "ab"},
                          Case{{0x01}, false, 1, ""},
                          Case{{0x61, 0xC3}, true, 1, "a"},                  // cut sequence at the end
                          Case{{0xF0, 0x9F, 0x98, 0x80}, true, 0, ""}}) {  // four-byte: not accepted
        std::vector<unsigned char> buf = c.bytes;
        EXPECT_EQ(IsPrintableUtf8(buf.data(), static_cast<int>(buf.size())), c.printable);
        buf.push_back(0);
        int n = TrimInvalidUtf8(buf.data(), static_cast<int>(buf.size() - 1));
        EXPECT_EQ(n, c.trimmed);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data())), c.left);
    }
    EXPECT_FALSE(IsPrintableUtf8(nullptr, 3));
    EXPECT_EQ(TrimInvalidUtf8(nullptr, 3), 0);
}

TEST(PathTexts, NormaliseAndEdges) {
    std::wstring p = L"C:/a//b///c";
    NormalizePathW(p);
    EXPECT_EQ(p, L"C:\\a\\b\\\\c");
    p = L"\\\\server\\share";
    NormalizePathW(p);
    EXPECT_EQ(p, L"\\server\\share");

    std::string n = "C:\\a\\";
    RemoveTrailingBackslash(n);
    EXPECT_EQ(n, "C:\\a");
    n = "\\";
    RemoveTrailingBackslash(n);
    EXPECT_EQ(n, "\\");

    std::wstring w = L"C:";
    AddTrailingBackslashW(w);
    EXPECT_EQ(w, L"C:\\");
    w = L"C";
    AddTrailingBackslashW(w);
    EXPECT_EQ(w, L"C");

    EXPECT_EQ(GetFileNameW(L"b.txt"), L"");
    EXPECT_EQ(GetFileNameW(L"C:\\a\\"), L"");
    EXPECT_EQ(GetFileNameW(L"C:\\a\\b.txt"), L"b.txt");
    std::wstring parent = L"untouched";
    EXPECT_FALSE(GetParentFolderW(L"b.txt", parent));
    EXPECT_EQ(parent, L"untouched");
    EXPECT_TRUE(GetParentFolderW(L"C:\\a\\b.txt", parent));
    EXPECT_EQ(parent, L"C:\\a");

    EXPECT_EQ(JoinPath("C:", "x"), "C:\\x");
    EXPECT_EQ(JoinPath("C:\\", "x"), "C:\\x");
    EXPECT_EQ(JoinPath("C", "x"), "");
}

TEST(PathTexts, SplitPathIsBounded) {
    char drive[3], folder[256], name[256], ext[256];
    SplitPath("C:\\dir\\sub\\file.tar.gz", drive, folder, name, ext);
    EXPECT_STREQ(drive, "C:");
    EXPECT_STREQ(folder, "\\dir\\sub\\");
    EXPECT_STREQ(name, "file.tar");
    EXPECT_STREQ(ext, ".gz");
    std::string longName(2000, 'n');
    SplitPath(("C:\\" + longName + ".ext").c_str(), nullptr, folder, name, ext);
    EXPECT_EQ(std::strlen(name), 255u);
}

TEST(ExeFolder, OverrideAndBesideExe) {
    TempDir dir;
    testsupport::ScopedExeFolder exe(dir.path());
    std::string expected = dir.path() + "/";
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(GetExeFolderStr(), expected);
    std::wstring w = GetExeFolderW();
    EXPECT_EQ(WideToUtf8(w) + "\\", expected);
    EXPECT_EQ(GetPathBesideExe(".\\temp\\appIconTemp\\x\\"), expected + "temp\\appIconTemp\\x\\");
    EXPECT_EQ(GetPathBesideExe("..\\up"), expected.substr(0, expected.rfind('\\', expected.size() - 2) + 1) + "up");
}

class FilesTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string Win(const std::string& rel) const {  // the Windows form the library writes
        std::string p = dir.path() + "/" + rel;
        std::replace(p.begin(), p.end(), '/', '\\');
        return p;
    }
};

TEST_F(FilesTest, ReadWriteAndEmptyFiles) {
    ASSERT_TRUE(WriteFileData(Win("three.bin"), "abc", 3));
    size_t len = 99;
    unsigned char* data = ReadFileData(Win("three.bin"), &len);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::memcmp(data, "abc\0", 4), 0);
    free(data);

    ASSERT_TRUE(WriteFileData(Win("empty.bin"), "", 0));
    len = 99;
    EXPECT_EQ(ReadFileData(Win("empty.bin"), &len), nullptr);
    EXPECT_EQ(len, 99u);
    EXPECT_EQ(ReadFileDataW(AnsiToWide(Win("missing")), &len), nullptr);
    EXPECT_FALSE(WriteFileData(Win("no/such/folder/x"), "a", 1));
    // A folder opens for reading on Linux but cannot be read: a failure, not zero-filled data.
    EXPECT_EQ(ReadFileData(Win(""), &len), nullptr);
}

TEST_F(FilesTest, CopyAndRemove) {
    std::string big(5000, 'q');
    ASSERT_TRUE(WriteFileData(Win("src"), big.data(), big.size()));
    EXPECT_FALSE(CopyFileByStream(Win("src"), ""));
    EXPECT_FALSE(CopyFileByStream("", Win("dst")));
    EXPECT_TRUE(CopyFileByStream(Win("src"), Win("dst")));
    EXPECT_EQ(testsupport::ReadText(dir.File("dst")), big);
    EXPECT_FALSE(CopyFileByStream(Win(""), Win("dst2")));  // reading a folder fails
    EXPECT_TRUE(CopyFilePathW(AnsiToWide(Win("src")), AnsiToWide(Win("dst3")), true));
    EXPECT_FALSE(CopyFilePathW(AnsiToWide(Win("src")), AnsiToWide(Win("dst3")), true));
    EXPECT_EQ(GetFileSizeW(AnsiToWide(Win("dst3"))), 5000);
    EXPECT_EQ(GetFileSizeW(AnsiToWide(Win("none"))), 0);
    EXPECT_TRUE(RemoveFileW(AnsiToWide(Win("dst3"))));
    EXPECT_FALSE(PathExistsW(AnsiToWide(Win("dst3"))));
}

TEST_F(FilesTest, CopyOntoItselfFailsAndKeepsTheFile) {
    const std::string content = "the only copy";
    ASSERT_TRUE(WriteFileData(Win("self"), content.data(), content.size()));
    MakeDirs(Win("sub"));
    ASSERT_EQ(link(dir.File("self").c_str(), dir.File("hard").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("self").c_str(), dir.File("soft").c_str()), 0);
    for (const char* target : {"self", "sub\\..\\self", ".\\self", "hard", "soft"}) {
        for (bool failIfExists : {false, true}) {
            EXPECT_FALSE(CopyFilePathW(AnsiToWide(Win("self")), AnsiToWide(Win(target)), failIfExists)) << target;
            EXPECT_EQ(testsupport::ReadText(dir.File("self")), content) << target;
        }
    }
    // Another file is still overwritten.
    ASSERT_TRUE(WriteFileData(Win("other"), "a longer older text", 19));
    EXPECT_TRUE(CopyFilePathW(AnsiToWide(Win("self")), AnsiToWide(Win("other")), false));
    EXPECT_EQ(testsupport::ReadText(dir.File("other")), content);
}

TEST_F(FilesTest, FoldersAndListing) {
    EXPECT_TRUE(MakeDirsW(AnsiToWide(Win("a/b/c"))));
    EXPECT_TRUE(PathExists(Win("a/b/c")));
    EXPECT_TRUE(MakeDirsW(AnsiToWide(Win("a/b/c"))));
    EXPECT_TRUE(MakeDirs(Win("m/n/")));
    EXPECT_EQ(MakeDirTree(Win("t/u/v").c_str()), 0);
    EXPECT_TRUE(FileExists(Win("t/u/v").c_str()));

    std::vector<std::wstring> files;
    EXPECT_FALSE(ListFilesW(AnsiToWide(Win("missing")), files));
    MakeDirs(Win("l/sub"));
    WriteFileData(Win("l/one.txt"), "1", 1);
    WriteFileData(Win("l/sub/two.txt"), "2", 1);
    // A link out of the tree is neither listed nor followed.
    ASSERT_EQ(symlink(dir.path().c_str(), dir.File("l/loop").c_str()), 0);
    ASSERT_TRUE(ListFilesW(AnsiToWide(Win("l")), files));
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], AnsiToWide(Win("l/one.txt")));
    EXPECT_EQ(files[1], AnsiToWide(Win("l/sub/two.txt")));
}

TEST_F(FilesTest, RemoveDirTreeAndFailures) {
    MakeDirs(Win("r/s"));
    WriteFileData(Win("r/s/f"), "x", 1);
    WriteFileData(Win("keep"), "k", 1);
    ASSERT_EQ(symlink(dir.File("keep").c_str(), dir.File("r/link").c_str()), 0);
    EXPECT_EQ(ZmRemoveDir(Win("r").c_str()), 0);
    EXPECT_FALSE(PathExists(Win("r")));
    EXPECT_TRUE(PathExists(Win("keep")));  // the link went, its target stayed
    EXPECT_EQ(ZmRemoveDir(Win("never").c_str()), -1);
    if (geteuid() != 0) {  // root ignores permissions, so only an ordinary user sees a remainder
        MakeDirs(Win("ro/inner"));
        WriteFileData(Win("ro/inner/f"), "x", 1);
        chmod(dir.File("ro/inner").c_str(), 0555);
        EXPECT_EQ(ZmRemoveDir(Win("ro").c_str()), -1);
        chmod(dir.File("ro/inner").c_str(), 0755);
    }
}

TEST_F(FilesTest, FixedNamesMatchWithoutCase) {
    WriteFileData(Win("Manifest.db"), "m", 1);
    EXPECT_TRUE(PathExistsW(AnsiToWide(Win("manifest.db"))));
    size_t len = 0;
    unsigned char* data = ReadFileData(Win("MANIFEST.DB"), &len);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(len, 1u);
    free(data);
}
