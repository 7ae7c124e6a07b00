// The library's one logging path: every line goes through log4cpp's root category into the rolling
// file "Log\ZmBasicsUsing.log" beside the host executable, unless the host configured log4cpp itself.
#pragma once

// Levels are log4cpp priorities; any other value writes nothing.
constexpr int kLogError = 300;
constexpr int kLogWarn = 400;
constexpr int kLogInfo = 600;
constexpr int kLogDebug = 700;

void WriteLog(int level, const char* function, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Note the order: the level follows the line. Wide "%ls" arguments; the text goes out as UTF-8.
void WriteLogW(const char* function, const char* file, int line, int level, const wchar_t* format, ...);

void WriteLogGuarded(const char* function, const char* file, int line, int level, const char* text);
void DispatchLog(const char* function, const char* file, int line, int level, const char* text);
void InitLogger();
