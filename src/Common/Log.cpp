// The rolling log: formats a line, and hands the finished text to log4cpp's root category.
#include "Common/Log.h"

#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/NDC.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/RollingFileAppender.hh>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "Common/GeneralFunction.h"
#include "Win32Compat.h"

namespace {

constexpr const char* kAppenderName = "ZmBasicsUsing.log";
constexpr size_t kMaxFileSize = 102400;
constexpr unsigned int kBackupFiles = 1;
constexpr mode_t kFileMode = 0644;
constexpr const char* kPattern = "[%t] %d %m%n ";
constexpr int kRootPriority = 700;
// The original writes this in the GBK code page; here every text is UTF-8.
constexpr const char* kWriteFaultText = "写日志崩溃!";

std::atomic<log4cpp::Category*> g_root{nullptr};
std::mutex g_initMutex;

int RootPriority() { return static_cast<int>(log4cpp::Category::getRoot().getPriority()); }

// Hands the message to every appender of the root category, the way Category's own logging members
// do, but without their throw() wall: a throwing appender would terminate the process there, while
// here its exception reaches the fault guard of WriteLogGuarded.
void Emit(log4cpp::Category& root, log4cpp::Priority::Value priority, const std::string& message) {
    log4cpp::LoggingEvent event(root.getName(), message, log4cpp::NDC::get(), priority);
    for (log4cpp::Appender* appender : root.getAllAppenders()) appender->doAppend(event);
}

}  // namespace

void InitLogger() {
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (g_root.load(std::memory_order_acquire)) return;  // another thread won
    std::string folder = FormatString("%sLog\\", GetExeFolderA());
    MakeDirs(folder);  // a folder that cannot be made is left to log4cpp's own handling
    log4cpp::Category& root = log4cpp::Category::getRoot();
    if (root.getAllAppenders().empty()) {
        std::string fileName = NativePath(folder + kAppenderName);
        auto* appender = new log4cpp::RollingFileAppender(kAppenderName, fileName, kMaxFileSize, kBackupFiles,
                                                          true, kFileMode);
        auto* layout = new log4cpp::PatternLayout();
        layout->setConversionPattern(kPattern);
        appender->setLayout(layout);
        root.addAppender(appender);
        root.setPriority(kRootPriority);
    }
    g_root.store(&root, std::memory_order_release);
}

void DispatchLog(const char* function, const char* file, int line, int level, const char* text) {
    if (!g_root.load(std::memory_order_acquire)) {
        try {
            InitLogger();
        } catch (...) {
        }
        if (!g_root.load(std::memory_order_acquire)) return;
    }
    if (!text || !*text) return;
    log4cpp::Category* root = g_root.load(std::memory_order_acquire);
    if (level > static_cast<int>(root->getPriority())) return;
    // The text goes out as the event's message, never as a format: a "%" in a path stays a "%".
    switch (level) {
        case kLogError:
            Emit(*root, log4cpp::Priority::ERROR,
                 FormatString("(%s:%s, %d)%s", file ? file : "", function ? function : "", line, text));
            break;
        case kLogWarn:
            Emit(*root, log4cpp::Priority::WARN, FormatString("(%s)%s", function ? function : "", text));
            break;
        case kLogInfo:
            Emit(*root, log4cpp::Priority::INFO, text);
            break;
        case kLogDebug:
            Emit(*root, log4cpp::Priority::DEBUG, text);
            break;
        default:
            break;
    }
}

void WriteLogGuarded(const char* function, const char* file, int line, int level, const char* text) {
    try {
        DispatchLog(function, file, line, level, text);
    } catch (...) {
        // The host process must survive a fault of the logger: one report, and a second fault is dropped.
        try {
            DispatchLog(function, file, line, kLogError, kWriteFaultText);
        } catch (...) {
        }
    }
}

void WriteLog(int level, const char* function, const char* file, int line, const char* format, ...) {
    if (!format || !*format) return;
    if (level > RootPriority()) return;
    va_list args;
    va_start(args, format);
    char* text = FormatAlloc(format, args);
    va_end(args);
    if (!text) return;
    WriteLogGuarded(function, file, line, level, text);
    delete[] text;
}

void WriteLogW(const char* function, const char* file, int line, int level, const wchar_t* format, ...) {
    if (!format || format[0] == L'\0') return;
    if (level > RootPriority()) return;
    va_list args;
    va_start(args, format);
    wchar_t* text = FormatAllocW(format, args);
    va_end(args);
    if (!text) return;
    std::string narrow = WideToOem(text);
    delete[] text;
    WriteLogGuarded(function, file, line, level, narrow.c_str());
}
