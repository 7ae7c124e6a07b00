// Stand-in for the few Windows calls the library makes, written on the C++ standard library and POSIX.
// Paths handed in may use "\" or "/"; what reaches the file system always uses "/". Wide texts are
// std::wstring holding Unicode code points (UTF-32 here); UTF-16 appears only where bytes are written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

typedef int BOOL;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef void* HMODULE;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

// Code pages: on this platform the ANSI and OEM code pages are UTF-8.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_UTF8 = 65001;

// Both follow the Windows contract: srcLen -1 means "up to and including the NUL"; dstLen 0 asks for
// the size; the result is the number of units written (or needed), 0 on failure.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, wchar_t* dst, int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefault);

// The module file name of the process image (/proc/self/exe), or the test override.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size);
// Tests point the "executable" elsewhere: the full path of a pretend executable; empty restores.
void PlatformSetModuleFileName(const std::string& exePath);

BOOL PathFileExistsW(const wchar_t* path);
char* PathCombineA(char* dest, const char* dir, const char* file);  // dest holds MAX_PATH chars
BOOL PathRemoveFileSpecA(char* path);
BOOL MakeSureDirectoryPathExists(const char* path);  // creates every folder up to the last "\"
BOOL CreateDirectoryW(const wchar_t* path, void* security);
BOOL CopyFileW(const wchar_t* source, const wchar_t* target, BOOL failIfExists);
BOOL DeleteFileW(const wchar_t* path);

DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               wchar_t* out, DWORD size, const wchar_t* fileName);

FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
int _access(const char* path, int mode);
int _mkdir(const char* path);
int _rmdir(const char* path);
int64_t _time64(int64_t* out);
void Sleep(DWORD milliseconds);

// Boundary helpers of this layer.
std::string NativePath(const std::string& path);   // "\" -> "/"
std::string NativePathW(const std::wstring& path); // to UTF-8, "\" -> "/"
// The existing path for a native path: the exact name, else a case-insensitive match of its last
// component within its folder (Windows matched names without regard to case), else the input.
std::string ResolveNoCase(const std::string& nativePath);
std::wstring Utf8ToWideText(const std::string& utf8);   // invalid bytes become U+FFFD
std::string WideToUtf8Text(const std::wstring& wide);   // unpaired surrogates become U+FFFD
std::u16string WideToUtf16(const std::wstring& wide);
std::wstring Utf16ToWide(const std::u16string& utf16);
