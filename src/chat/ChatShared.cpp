// The pieces every chat manager shares: message times, thread lookups, the nameless-conversation
// numbers and the recovered-cell readers of the chat tables.
#include "chat/ChatShared.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Common/SqliteChange.h"
#include "Common/SqliteRead.h"
#include "Win32Compat.h"
#include "deepsift/DbFileClass.h"

// ---- Message time ---------------------------------------------------------------------------------------

void SetMessageTime(ChatMessage& message, const std::string& text) {
    message.timeText = text;
    // What stream extraction reads (blanks skipped, a sign, decimal digits; nothing read leaves 0, too
    // many digits the range's end), without a stream per message: a load sets millions of them.
    message.date = std::strtoll(text.c_str(), nullptr, 10);
}

int64_t TruncatedSeconds(double value) {
    if (std::isnan(value)) return 0;
    // Converting a double outside the 64-bit range is undefined; a hostile cell may hold one.
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

void SetMessageTime(ChatMessage& message, double value) {
    char text[100];
    std::snprintf(text, sizeof text, "%f", value);
    message.timeText = text;
    message.date = TruncatedSeconds(value);
}

// ---- Names of conversations without one -------------------------------------------------------------------

std::string NextUnknownName(UnknownNames app) {
    static std::atomic<int> whatsApp{1};
    static std::atomic<int> kik{1};
    static std::atomic<int> line{1};
    switch (app) {
        case UnknownNames::WhatsApp: return "unknown" + std::to_string(whatsApp++);
        case UnknownNames::Kik: return "Unknown" + std::to_string(kik++);
        case UnknownNames::Line: return "Unknown" + std::to_string(line++);
    }
    return std::string();
}

// ---- Recovered cells ----------------------------------------------------------------------------------------

bool DeclaredColumns::Read(const std::wstring& databasePath, const std::string& table) {
    types_.clear();
    ReadDb db;
    if (OpenForRead(NativePathW(databasePath), db) != kReadOk) return false;
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "PRAGMA table_info(" + QuoteIdentifier(table) + ")";
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* type = sqlite3_column_text(statement, 2);
        types_.emplace_back(type ? reinterpret_cast<const char*>(type) : "");
    }
    sqlite3_finalize(statement);
    return !types_.empty();
}

const std::string& DeclaredColumns::TypeOf(size_t column) const {
    static const std::string none;
    return column < types_.size() ? types_[column] : none;
}

Affinity AffinityOf(const std::string& declaredType) {
    std::string upper;
    for (char c : declaredType) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto has = [&](const char* part) { return upper.find(part) != std::string::npos; };
    // SQLite's own order of rules.
    if (has("INT")) return Affinity::Integer;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return Affinity::Text;
    if (upper.empty() || has("BLOB")) return Affinity::Blob;
    if (has("REAL") || has("FLOA") || has("DOUB")) return Affinity::Real;
    return Affinity::Numeric;
}

namespace {

// A real as SQLite prints it: 15 significant digits, and ".0" when they show no fraction.
std::string SqliteReal(double value) {
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    std::string printed = text;
    if (printed.find_first_of(".n") == std::string::npos) {
        const size_t exponent = printed.find('e');
        printed.insert(exponent == std::string::npos ? printed.size() : exponent, ".0");
    }
    return printed;
}

}  // namespace

bool CellAsText(const DbFileRow* row, size_t column, const DeclaredColumns& columns, std::string& out) {
    int64_t integer = 0;
    double real = 0;
    switch (AffinityOf(columns.TypeOf(column))) {
        case Affinity::Integer:
            if (!CellInteger(row, column, integer)) return false;
            out = std::to_string(integer);
            return true;
        case Affinity::Real:
            if (!CellReal(row, column, real)) return false;
            out = SqliteReal(real);
            return true;
        case Affinity::Numeric: {
            const DbFileCell* cell = UsableCell(row, column);
            if (cell && cell->length == 8) {
                if (!CellReal(row, column, real)) return false;
                out = SqliteReal(real);
                return true;
            }
            if (!CellInteger(row, column, integer)) return false;
            out = std::to_string(integer);
            return true;
        }
        case Affinity::Text:
        case Affinity::Blob: return CellText(row, column, out);
    }
    return false;
}
