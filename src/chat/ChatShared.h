// What the chat managers share: the message time rule, the two thread slots, the thread lookup by key
// of the deleted-row readers, the process-wide numbers of "unknown" conversation names, and the
// readers of recovered cells that the chat tables need beyond the frame's.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/ChatMessage.h"

// ---- Message time ---------------------------------------------------------------------------------------

// timeText := text; date := the text's leading signed decimal number (stream extraction: "5.9" gives 5,
// a text not starting with a number 0).
void SetMessageTime(ChatMessage& message, const std::string& text);
// timeText := the value printed with "%f"; date := the value truncated toward zero (0 for NaN, the
// nearest end of the 64-bit range beyond it).
void SetMessageTime(ChatMessage& message, double value);
int64_t TruncatedSeconds(double value);

// ---- Thread slots -----------------------------------------------------------------------------------------

// GetCount and GetMessage of every chat thread over its message list: null outside 0..count-1.
template <class Message>
int ThreadMessageCount(const std::vector<Message*>& messages) {
    return CountOf(messages);
}
template <class Message>
Message* ThreadMessageAt(const std::vector<Message*>& messages, int index) {
    return EntryAt(messages, index);
}
// A thread's destructor: frees each message, then the list's storage.
template <class Message>
void FreeThreadMessages(std::vector<Message*>& messages) {
    for (Message* message : messages) delete message;
    std::vector<Message*>().swap(messages);
}

// The first thread (released entries skipped) whose 64-bit key equals the 32-bit key: the key's high
// half must be 0 and its low half the key's bits, so a key with a high half set never matches.
template <class Thread>
Thread* FindThreadByKey(const std::vector<Thread*>& threads, int64_t Thread::*key, int32_t wanted) {
    const uint64_t expected = static_cast<uint32_t>(wanted);
    for (Thread* thread : threads)
        if (thread && static_cast<uint64_t>(thread->*key) == expected) return thread;
    return nullptr;
}

// The same lookup with a key read whole from a recovered cell: a value that is no 32-bit key (a
// hostile or damaged cell) finds no thread rather than the one its low half would name.
template <class Thread>
Thread* FindThreadByKey(const std::vector<Thread*>& threads, int64_t Thread::*key, int64_t wanted) {
    if (wanted < INT32_MIN || wanted > INT32_MAX) return nullptr;
    return FindThreadByKey(threads, key, static_cast<int32_t>(wanted));
}

// ---- Names of conversations without one -------------------------------------------------------------------

// Each app numbers its nameless conversations with one counter for the whole process: from 1, never
// reset, shared by every manager of that app.
enum class UnknownNames { WhatsApp, Kik, Line };
// "unknown" + n for WhatsApp, "Unknown" + n for Kik and LINE; each call takes the next n.
std::string NextUnknownName(UnknownNames app);

// ---- Recovered cells ----------------------------------------------------------------------------------------

// The declared type of each column of a table, in physical order, read once from the database file.
class DeclaredColumns {
public:
    // Reads the table's columns through the read opener; empty when the file or table cannot be read.
    bool Read(const std::wstring& databasePath, const std::string& table);
    // The declared type of a column ("" when unknown or undeclared).
    const std::string& TypeOf(size_t column) const;
    size_t size() const { return types_.size(); }
    void Set(std::vector<std::string> types) { types_ = std::move(types); }

private:
    std::vector<std::string> types_;
};

// SQLite's affinity of a declared type.
enum class Affinity { Integer, Text, Blob, Real, Numeric };
Affinity AffinityOf(const std::string& declaredType);

// The cell's value as SQLite would print it, chosen by the column's declared type: an integer column
// in decimal, a real column as SQLite prints a real ("1.0", "513722734.25"), a text or blob column as
// text up to its first NUL; a numeric column holds an integer in 1, 2 or 4 bytes and a real in 8.
// False (out unchanged) when the cell is not usable, as for CellText.
bool CellAsText(const DbFileRow* row, size_t column, const DeclaredColumns& columns, std::string& out);
