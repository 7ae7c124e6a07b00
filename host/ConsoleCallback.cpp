// The sample host's progress and result display (see ConsoleCallback.h).
#include "ConsoleCallback.h"

#include <unistd.h>

namespace {

const int kCodeTaskDone = 14;
const int kCodePoll = 30;
const int kCodeWriteBack = 74;
const int kCodeDecrypt = 77;
const int kBarWidth = 40;
const int64_t kLinePercentStep = 5;
const auto kLineInterval = std::chrono::seconds(1);
const auto kBarInterval = std::chrono::milliseconds(100);

// False when the output goes to a file or a pipe, where a carriage return could not redraw a line.
bool IsTerminal(FILE* out) { return isatty(fileno(out)) != 0; }

}  // namespace

ConsoleCallback::ConsoleCallback(FILE* out) : out(out), terminal(IsTerminal(out)) {}

// Shows a step's progress if enough has changed since the last one shown. Reads and writes the
// shown* members without locking, so the caller must hold `lock`, as OnStateChange does.
void ConsoleCallback::Progress(const char* what, int64_t current, int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    // A total of zero or less gives 0 percent and avoids the division; such a step never counts as
    // finished.
    int64_t percent = total > 0 ? current * 100 / total : 0;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    const bool last = total > 0 && current >= total;
    // A new label is shown at once, whatever the time or percent, so each step's start is visible.
    // The first call is fresh too, as shownWhat begins empty.
    const bool fresh = shownWhat != what;
    if (!fresh && current == shownCurrent) return;
    // A file a call would be thousands of lines: a line (or a redraw) only when enough has changed.
    const bool due = fresh || (last && shownPercent != 100) ||
                     (terminal ? now - shownAt >= kBarInterval
                               : percent >= shownPercent + kLinePercentStep || now - shownAt >= kLineInterval);
    // Off a terminal, after a line at 10 percent, 14 percent waits unless a second has passed,
    // while 15 percent is printed.
    if (!due) return;
    shownWhat = what;
    shownCurrent = current;
    shownPercent = percent;
    shownAt = now;
    if (!terminal) {
        std::fprintf(out, "%s %lld/%lld\n", what, static_cast<long long>(current), static_cast<long long>(total));
        return;
    }
    // 37 percent gives 37 * 40 / 100 = 14 '#', and the resize fills the other 26 places with '.'.
    const int filled = static_cast<int>(percent * kBarWidth / 100);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    std::fprintf(out, "\r%s [%s] %lld/%lld", what, bar.c_str(), static_cast<long long>(current),
                 static_cast<long long>(total));
    // The bar's line has no newline yet; OnStateChange uses this to end it before printing another
    // code.
    barOpen = true;
    if (last) {
        std::fputc('\n', out);
        barOpen = false;
    }
}

int ConsoleCallback::OnStateChange(int code, int64_t current, int64_t total, int extra) {
    // Held for the whole call, so output from several threads does not mix and the shown* members
    // stay consistent.
    std::lock_guard<std::mutex> guard(lock);
    if (code == kCodeDecrypt) {
        Progress("decrypting", current, total);
    } else if (code == kCodeWriteBack) {
        // Counted against a fixed 100; the total passed with this code is not used.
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

ElapsedLine::ElapsedLine(FILE* out, const char* what)
    : out(out), what(what), start(std::chrono::steady_clock::now()) {
    if (!IsTerminal(out)) {
        std::fprintf(out, "%s\n", what);
        std::fflush(out);
        // No thread is started here, so this makes Finish return before it would join one.
        finished = true;
        return;
    }
    // Shown before the thread exists, so the two cannot print at the same time.
    Show(false);
    ticker = std::thread([this] {
        std::unique_lock<std::mutex> guard(lock);
        while (!wake.wait_for(guard, std::chrono::seconds(1), [this] { return finished; })) Show(false);
    });
}

void ElapsedLine::Finish() {
    {
        // The lock covers only the flag. Joining while holding it would deadlock, because the
        // ticker needs the lock to come out of its wait. The final line is printed after the join,
        // so no tick can follow it. A second call, such as the destructor's after an explicit
        // Finish, returns early.
        std::lock_guard<std::mutex> guard(lock);
        if (finished) return;
        finished = true;
    }
    wake.notify_all();
    ticker.join();
    Show(true);
}

void ElapsedLine::Show(bool last) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::fprintf(out, "\r%s %lld s%s", what, static_cast<long long>(seconds.count()), last ? "\n" : "");
    std::fflush(out);
}
