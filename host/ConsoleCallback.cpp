// The sample host's progress and result display (see ConsoleCallback.h).
#include "ConsoleCallback.h"

#include <unistd.h>

#include <string>

namespace {

const int kCodeTaskDone = 14;
const int kCodePoll = 30;
const int kCodeWriteBack = 74;
const int kCodeDecrypt = 77;
const int kBarWidth = 40;

}  // namespace

ConsoleCallback::ConsoleCallback(FILE* out) : out(out), terminal(isatty(fileno(out)) != 0) {}

void ConsoleCallback::Progress(const char* what, int64_t current, int64_t total) {
    if (!terminal) {
        std::fprintf(out, "%s %lld/%lld\n", what, static_cast<long long>(current), static_cast<long long>(total));
        return;
    }
    int64_t filled = total > 0 ? current * kBarWidth / total : 0;
    if (filled < 0) filled = 0;
    if (filled > kBarWidth) filled = kBarWidth;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    std::fprintf(out, "\r%s [%s] %lld/%lld", what, bar.c_str(), static_cast<long long>(current),
                 static_cast<long long>(total));
    barOpen = true;
    if (total > 0 && current >= total) {
        std::fputc('\n', out);
        barOpen = false;
    }
}

int ConsoleCallback::OnStateChange(int code, int64_t current, int64_t total, int extra) {
    std::lock_guard<std::mutex> guard(lock);
    if (code == kCodeDecrypt) {
        Progress("decrypting", current, total);
    } else if (code == kCodeWriteBack) {
        Progress("writing back", current, 100);
    } else if (code != kCodePoll && code != kCodeTaskDone) {
        if (barOpen) std::fputc('\n', out);
        barOpen = false;
        std::fprintf(out, "code %d (%lld, %lld, %d)\n", code, static_cast<long long>(current),
                     static_cast<long long>(total), extra);
    }
    std::fflush(out);
    return 0;
}
