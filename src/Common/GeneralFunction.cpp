// Text, code-page, path and file helpers shared by every subsystem (see GeneralFunction.h).
#include "Common/GeneralFunction.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>

#include "Common/Log.h"
#include "Win32Compat.h"

// ---- Formatting ----------------------------------------------------------------------------------

char* FormatAlloc(const char* format, va_list args) {
    if (!format) return nullptr;
    va_list counting;
    va_copy(counting, args);
    int length = vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    if (length <= 0) return nullptr;
    char* text = new (std::nothrow) char[static_cast<size_t>(length) + 1];
    if (!text) return nullptr;
    va_list writing;
    va_copy(writing, args);
    vsnprintf(text, static_cast<size_t>(length) + 1, format, writing);
    va_end(writing);
    return text;
}

wchar_t* FormatAllocW(const wchar_t* format, va_list args) {
    // vswprintf cannot count, so grow until the text fits (or give up at 16M characters).
    constexpr size_t kLimit = size_t(1) << 24;
    for (size_t capacity = 256; capacity <= kLimit; capacity *= 4) {
        wchar_t* text = new (std::nothrow) wchar_t[capacity];
        if (!text) break;
        if (!format) { text[0] = L'\0'; return text; }
        va_list writing;
        va_copy(writing, args);
        int n = vswprintf(text, capacity, format, writing);
        va_end(writing);
        if (n >= 0) return text;
        delete[] text;
    }
    wchar_t* empty = new (std::nothrow) wchar_t[1];
    if (empty) empty[0] = L'\0';
    return empty;
}

std::string FormatString(const char* format, ...) {
    if (!format) return std::string();
    va_list args;
    va_start(args, format);
    char* text = FormatAlloc(format, args);
    va_end(args);
    if (!text) return std::string();
    std::string result(text);
    delete[] text;
    return result;
}

std::wstring FormatStringW(const wchar_t* format, ...) {
    if (!format) return std::wstring();
    va_list args;
    va_start(args, format);
    wchar_t* text = FormatAllocW(format, args);
    va_end(args);
    if (!text) return std::wstring();
    std::wstring result(text);
    delete[] text;
    return result;
}

// ---- Replacing, splitting, cutting ---------------------------------------------------------------

namespace {

// Resumes after each inserted replacement, so replacements are never searched again.
template <typename S>
bool ReplaceLoop(S& text, const S& search, const S& replacement) {
    if (search.empty()) return false;
    bool replaced = false;
    typename S::size_type pos = 0;
    while ((pos = text.find(search, pos)) != S::npos) {
        text.replace(pos, search.size(), replacement);
        pos += replacement.size();
        replaced = true;
    }
    return replaced;
}

}  // namespace

void ReplaceSubstring(std::string& text, std::string search, std::string replacement) {
    if (search == replacement) return;
    ReplaceLoop(text, search, replacement);
}

void ReplaceSubstringW(std::wstring& text, std::wstring search, std::wstring replacement) {
    if (search == replacement) return;
    ReplaceLoop(text, search, replacement);
}

bool ReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
    return ReplaceLoop(text, search, replacement);
}

void SplitString(std::string text, std::string delimiters, std::vector<std::string>& out) {
    out.clear();
    const std::string set(delimiters.c_str());  // the set ends at its first NUL
    size_t p = set.empty() ? std::string::npos : text.find_first_of(set);
    if (p == std::string::npos) {
        out.push_back(text);
        return;
    }
    size_t start = 0;
    while (p != std::string::npos) {
        out.push_back(text.substr(start, p - start));
        start = p + 1;
        p = text.find_first_of(set, p + 1);
    }
    out.push_back(text.substr(start));
}

std::string GetStringBetween(std::string text, std::string startMarker, std::string endMarker, int startPos) {
    const std::string startText(startMarker.c_str());
    const std::string endText(endMarker.c_str());
    if (startText.empty() || endText.empty() || startPos < 0) return std::string();
    size_t s = text.find(startText, static_cast<size_t>(startPos));
    if (s == std::string::npos) return std::string();
    size_t from = s + startText.size();
    size_t e = text.find(endText, from);
    if (e == std::string::npos) return std::string();
    std::string between = text.substr(from, e - from);
    TrimSpaces(between);
    return between;
}

void TrimSpaces(std::string& text) {
    size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) {
        text.clear();
        return;
    }
    size_t e = text.find_last_not_of(' ');
    text = text.substr(b, e - b + 1);
}

// ---- Code pages ----------------------------------------------------------------------------------

namespace {

std::wstring MultiToWide(UINT codePage, const std::string& text) {
    const char* s = text.c_str();  // conversions stop at the first NUL
    int n = static_cast<int>(std::strlen(s));
    if (n == 0) return std::wstring();
    int needed = MultiByteToWideChar(codePage, 0, s, n, nullptr, 0);
    if (needed <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(needed), L'\0');
    if (MultiByteToWideChar(codePage, 0, s, n, &out[0], needed) != needed) return std::wstring();
    return out;
}

std::string WideToMulti(UINT codePage, const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = static_cast<int>(text.size());
    int needed = WideCharToMultiByte(codePage, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string out(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(codePage, 0, text.data(), n, &out[0], needed, nullptr, nullptr) != needed) {
        return std::string();
    }
    return out;
}

}  // namespace

std::wstring AnsiToWide(std::string text) { return MultiToWide(CP_ACP, text); }
std::string WideToAnsi(std::wstring text) { return WideToMulti(CP_ACP, text); }
std::string WideToOem(std::wstring text) { return WideToMulti(CP_OEMCP, text); }
std::string WideToUtf8(std::wstring text) { return WideToMulti(CP_UTF8, text); }
std::wstring Utf8ToWide(std::string text) { return MultiToWide(CP_UTF8, text); }

wchar_t* Utf8ToWideAlloc(const char* text) {
    if (!text) return nullptr;
    std::wstring wide = MultiToWide(CP_UTF8, text);
    wchar_t* out = static_cast<wchar_t*>(calloc(wide.size() + 1, sizeof(wchar_t)));
    if (!out) return nullptr;
    wide.copy(out, wide.size());
    return out;
}

char* WideToAnsiBuffer(const wchar_t* text, char* buffer, size_t bufferSize) {
    if (!buffer || bufferSize == 0) return buffer;
    buffer[0] = '\0';
    if (!text) return buffer;
    std::string ansi = WideToMulti(CP_ACP, text);
    size_t n = ansi.size();
    if (n > bufferSize - 1) {
        n = bufferSize - 1;
        // Never leave half a UTF-8 sequence at the cut.
        while (n > 0 && (static_cast<unsigned char>(ansi[n]) & 0xC0) == 0x80) --n;
    }
    ansi.copy(buffer, n);
    buffer[n] = '\0';
    return buffer;
}

// ---- Numbers and bytes ---------------------------------------------------------------------------

std::string IntToString(int value) { return std::to_string(value); }

int32_t Atol32(const char* text) {
    if (!text) return 0;
    errno = 0;
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int StringToInt(std::string text) { return Atol32(text.c_str()); }

double SwapBytes64(const unsigned char* bytes) {
    unsigned char reversed[8];
    for (int i = 0; i < 8; ++i) reversed[i] = bytes[7 - i];
    double value;
    std::memcpy(&value, reversed, sizeof value);
    return value;
}

// ---- Checks of retrieved text --------------------------------------------------------------------

namespace {

bool IsAcceptableAscii(unsigned char b) { return (b >= 0x20 && b <= 0x7E) || b == 0x0A || b == 0x0D; }
bool IsContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Length of the acceptable multi-byte sequence at i, or 0.
int SequenceAt(const unsigned char* bytes, int i, int length) {
    unsigned char b = bytes[i];
    if (b >= 0xC0 && b <= 0xDF && i + 1 < length && IsContinuation(bytes[i + 1])) return 2;
    if (b >= 0xE0 && b <= 0xEF && i + 2 < length && IsContinuation(bytes[i + 1]) && IsContinuation(bytes[i + 2]))
        return 3;
    return 0;
}

}  // namespace

bool IsPrintableUtf8(const unsigned char* bytes, int length) {
    if (!bytes) return false;
    int i = 0;
    while (i < length) {
        unsigned char b = bytes[i];
        if (b < 0x80) {
            if (!IsAcceptableAscii(b)) return false;
            ++i;
            continue;
        }
        int n = SequenceAt(bytes, i, length);
        if (n == 0) return true;  // the rest is not examined
        i += n;
    }
    return true;
}

int TrimInvalidUtf8(unsigned char* bytes, int length) {
    if (!bytes) return 0;
    int i = 0;
    while (i < length) {
        unsigned char b = bytes[i];
        if (b < 0x80) {
            if (!IsAcceptableAscii(b)) {
                bytes[i] = 0;
                return i + 1;
            }
            ++i;
            continue;
        }
        int n = SequenceAt(bytes, i, length);
        if (n == 0) {
            bytes[i] = 0;
            return i;
        }
        i += n;
    }
    return i;
}

// ---- Path texts ------------------------------------------------------------------------------------

void NormalizePath(std::string& path) {
    for (char& c : path) if (c == '/') c = '\\';
    ReplaceLoop(path, std::string("\\\\"), std::string("\\"));
}

void NormalizePathW(std::wstring& path) {
    for (wchar_t& c : path) if (c == L'/') c = L'\\';
    ReplaceLoop(path, std::wstring(L"\\\\"), std::wstring(L"\\"));
}

void RemoveTrailingBackslash(std::string& path) {
    if (path.empty()) return;
    NormalizePath(path);
    if (path.size() >= 2 && path.back() == '\\') path.pop_back();
}

void RemoveTrailingBackslashW(std::wstring& path) {
    if (path.empty()) return;
    NormalizePathW(path);
    if (path.size() >= 2 && path.back() == L'\\') path.pop_back();
}

void AddTrailingBackslashW(std::wstring& path) {
    if (path.empty()) return;
    NormalizePathW(path);
    if (path.size() >= 2 && path.back() != L'\\') path.push_back(L'\\');
}

bool GetParentFolderW(std::wstring path, std::wstring& parent) {
    NormalizePathW(path);
    size_t pos = path.rfind(L'\\');
    if (pos == std::wstring::npos) return false;
    parent = path.substr(0, pos);
    return true;
}

std::wstring GetFileNameW(std::wstring path) {
    NormalizePathW(path);
    size_t pos = path.rfind(L'\\');
    if (pos == std::wstring::npos) return std::wstring();
    return path.substr(pos + 1);
}

namespace {

void CopyPart(char* out, size_t size, const std::string& part) {
    if (!out) return;
    size_t n = part.size() < size - 1 ? part.size() : size - 1;
    part.copy(out, n);
    out[n] = '\0';
}

}  // namespace

void SplitPath(const char* path, char* drive, char* folder, char* name, char* extension) {
    std::string p = path ? path : "";
    if (p.size() > 1023) p.resize(1023);
    std::string d;
    if (p.size() >= 2 && p[1] == ':') {
        d = p.substr(0, 2);
        p = p.substr(2);
    }
    size_t slash = p.find_last_of("\\/");
    std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    std::string rest = slash == std::string::npos ? p : p.substr(slash + 1);
    size_t dot = rest.rfind('.');
    std::string base = dot == std::string::npos ? rest : rest.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : rest.substr(dot);
    CopyPart(drive, 3, d);
    CopyPart(folder, 256, dir);
    CopyPart(name, 256, base);
    CopyPart(extension, 256, ext);
}

std::string JoinPath(std::string folder, std::string name) {
    if (folder.size() < 2) return std::string();
    if (folder.back() != '\\') folder.push_back('\\');
    return folder + name;
}

namespace {

std::string ModuleName() {
    char buf[4096];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return n == 0 ? std::string() : std::string(buf, n);
}

}  // namespace

const char* GetExeFolderA() {
    // Published texts are never freed, so a pointer handed out stays valid while a test moves the
    // executable folder; in a host the text is built once. The replaced ones stay listed, so a leak
    // checker sees them held, not lost.
    static std::mutex mutex;
    static std::atomic<const std::string*> current{nullptr};
    static std::vector<const std::string*>* replaced = new std::vector<const std::string*>();
    std::string name = ModuleName();
    size_t pos = name.rfind('\\');
    std::string folder = pos == std::string::npos ? std::string() : name.substr(0, pos + 1);
    const std::string* now = current.load(std::memory_order_acquire);
    if (now && *now == folder) return now->c_str();
    std::lock_guard<std::mutex> lock(mutex);
    now = current.load(std::memory_order_acquire);
    if (now && *now == folder) return now->c_str();
    const std::string* fresh = new std::string(folder);
    if (now) replaced->push_back(now);
    current.store(fresh, std::memory_order_release);
    return fresh->c_str();
}

std::string GetExeFolderStr() { return GetExeFolderA(); }

std::wstring GetExeFolderW() {
    wchar_t buf[4096];
    DWORD n = GetModuleFileNameW(nullptr, buf, sizeof buf / sizeof buf[0]);
    if (n == 0) return std::wstring();
    std::wstring parent;
    if (!GetParentFolderW(std::wstring(buf, n), parent)) return std::wstring();
    NormalizePathW(parent);
    return parent;
}

std::string GetPathBesideExe(const char* relativeName) {
    std::string name = ModuleName();
    if (name.empty()) return std::string();
    std::vector<char> folder(name.begin(), name.end());
    folder.push_back('\0');
    PathRemoveFileSpecA(folder.data());
    char combined[MAX_PATH];
    if (!PathCombineA(combined, folder.data(), relativeName ? relativeName : "")) return std::string();
    return combined;
}

// ---- Existence, folders ----------------------------------------------------------------------------

bool PathExists(std::string path) {
    NormalizePath(path);
    return _access(path.c_str(), 0) == 0;
}

bool PathExistsW(std::wstring path) {
    NormalizePathW(path);
    return PathFileExistsW(path.c_str()) != FALSE;
}

bool FileExists(const char* path) {
    if (!path) return false;
    if (_access(path, 0) == 0) return true;
    struct stat st;
    return stat(NativePath(path).c_str(), &st) == 0;
}

bool MakeDirs(std::string path) {
    RemoveTrailingBackslash(path);
    if (path.empty()) return false;
    if (PathExists(path)) return true;
    MakeSureDirectoryPathExists((path + "\\").c_str());
    return PathExists(path);
}

bool MakeDirsW(std::wstring path) {
    RemoveTrailingBackslashW(path);
    if (path.empty()) return false;
    if (PathExistsW(path)) return true;
    path.push_back(L'\\');
    NormalizePathW(path);
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != L'\\') continue;
        std::wstring prefix = path.substr(0, i);
        if (!PathExistsW(prefix)) CreateDirectoryW(prefix.c_str(), nullptr);
    }
    CreateDirectoryW(path.c_str(), nullptr);
    return PathExistsW(path);
}

int MakeDirTree(const char* path) {
    if (!path || FileExists(path)) return 0;
    std::string p = path;
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '\\' && p[i] != '/') continue;
        std::string prefix = p.substr(0, i);
        if (!FileExists(prefix.c_str()) && _mkdir(prefix.c_str()) != 0) return -1;
    }
    if (!FileExists(p.c_str()) && _mkdir(p.c_str()) != 0) return -1;
    return 0;
}

int ZmRemoveDir(const char* folder) {
    if (!folder) return -1;
    std::string native = NativePath(folder);
    DIR* dir = opendir(native.c_str());
    if (!dir) {
        WriteLog(kLogInfo, "ZmRemoveDir", "..\\Common\\GeneralFunction", 228, "[GeneralFuncation] : RemoveDir file fail!");
        return -1;
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = std::string(folder) + "\\" + name;
        struct stat st;
        // A link is removed itself, never followed out of the tree.
        if (lstat(NativePath(child).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            ZmRemoveDir(child.c_str());
        } else {
            remove(NativePath(child).c_str());
        }
    }
    closedir(dir);
    return _rmdir(folder) == 0 ? 0 : -1;
}

// ---- Listing ---------------------------------------------------------------------------------------

bool EnumFolderW(std::wstring folder, std::vector<std::wstring>& files, std::vector<std::wstring>& folders,
                 bool recursive) {
    RemoveTrailingBackslashW(folder);
    std::string native = NativePathW(folder);
    DIR* dir = opendir(native.c_str());
    if (!dir) return false;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (lstat((native + "/" + name).c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        std::wstring full = folder + L"\\" + Utf8ToWideText(name);
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(full);
            if (recursive) EnumFolderW(full, files, folders, true);
        } else {
            files.push_back(full);
        }
    }
    closedir(dir);
    return true;
}

bool ListFilesW(std::wstring folder, std::vector<std::wstring>& files) {
    std::vector<std::wstring> folders;
    return EnumFolderW(folder, files, folders, true);
}

int32_t GetFileSizeW(std::wstring path) {
    NormalizePathW(path);
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return 0;
    int32_t size = 0;
    if (fseeko(f, 0, SEEK_END) == 0) {
        off_t end = ftello(f);
        size = end < 0 ? 0 : (end > INT32_MAX ? -1 : static_cast<int32_t>(end));
    }
    fclose(f);
    return size;
}

// ---- Whole files -----------------------------------------------------------------------------------

FILE* OpenFile(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    std::string native = NativePath(path);
    if (std::strchr(mode, 'r')) native = ResolveNoCase(native);
    return fopen(native.c_str(), mode);
}

FILE* OpenFileW(const wchar_t* path, const wchar_t* mode) { return _wfopen(path, mode); }

unsigned char* ReadWholeFile(FILE* file, size_t* length) {
    if (!file) return nullptr;
    std::unique_ptr<FILE, int (*)(FILE*)> closer(file, fclose);
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;  // a folder has no bytes
    if (fseeko(file, 0, SEEK_END) != 0) return nullptr;
    off_t size = ftello(file);
    if (size <= 0) return nullptr;  // empty, or the size could not be told
    if (static_cast<unsigned long long>(size) >= SIZE_MAX) return nullptr;
    rewind(file);
    size_t n = static_cast<size_t>(size);
    unsigned char* buffer = static_cast<unsigned char*>(calloc(n + 1, 1));
    if (!buffer) return nullptr;
    if (fread(buffer, 1, n, file) != n) {  // a short read is a failure, not zero-filled data
        free(buffer);
        return nullptr;
    }
    if (length) *length = n;
    return buffer;
}

unsigned char* ReadFileData(std::string path, size_t* length) {
    NormalizePath(path);
    FILE* f = OpenFile(path.c_str(), "rb");
    if (!f) return nullptr;
    return ReadWholeFile(f, length);
}

unsigned char* ReadFileDataW(std::wstring path, size_t* length) {
    NormalizePathW(path);
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return nullptr;
    return ReadWholeFile(f, length);
}

bool WriteFileData(std::string path, const void* data, size_t length) {
    NormalizePath(path);
    FILE* f = OpenFile(path.c_str(), "wb");
    if (!f) return false;
    bool ok = length == 0 || (data && fwrite(data, 1, length, f) == length);
    if (fclose(f) != 0) ok = false;
    return ok;
}

bool CopyFileByStream(std::string source, std::string target) {
    if (source.empty() || target.empty()) return false;
    FILE* in = OpenFile(source.c_str(), "rb");
    if (!in) return false;
    FILE* out = OpenFile(target.c_str(), "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    bool ok = true;
    char block[1024];
    for (;;) {
        size_t n = fread(block, 1, sizeof block, in);
        if (n > 0 && fwrite(block, 1, n, out) != n) {
            ok = false;
            break;
        }
        if (n < sizeof block) {
            if (ferror(in)) ok = false;  // a read error is no complete copy
            break;
        }
    }
    fclose(in);
    if (fclose(out) != 0) ok = false;
    return ok;
}

bool CopyFilePathW(std::wstring source, std::wstring target, bool failIfExists) {
    NormalizePathW(source);
    NormalizePathW(target);
    return CopyFileW(source.c_str(), target.c_str(), failIfExists ? TRUE : FALSE) != FALSE;
}

bool RemoveFileW(std::wstring path) {
    NormalizePathW(path);
    return DeleteFileW(path.c_str()) != FALSE;
}
