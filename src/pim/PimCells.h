// What the calendar, Safari and voice-memo readers share over the values they read: a live column as
// sqlite3_get_table hands it, and a time or duration restored from a REAL cell, cut to a whole number
// within 32 bits as the live readers' atol cuts theirs.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "Common/GeneralFunction.h"
#include "device/FrameRecovery.h"

// A live column counts only when it is there and not empty.
inline bool Present(const char* cell) { return cell && *cell; }

// The whole number a live column's text starts with, within 32 bits; 0 when it holds none.
inline int64_t LiveWhole(const char* cell) { return Present(cell) ? Atol32(cell) : 0; }

// A key that names one row: a rowid within 32 bits, else 0, which names none, so a delete never
// reaches another row.
inline int32_t LiveRowKey(const char* cell) {
    if (!Present(cell)) return 0;
    const int32_t key = Atol32(cell);
    return key > 0 && key < std::numeric_limits<int32_t>::max() ? key : 0;
}

// A REAL cell restored from free space (its 8-byte double, or the integer SQLite stores for a whole
// value) as a whole number, cut toward zero and kept within 32 bits; false when the cell is not usable
// or holds no number, and out keeps its value.
inline bool CellWhole(const DbFileRow* row, size_t column, int64_t& out) {
    double value = 0;
    if (!CellReal(row, column, value) || std::isnan(value)) return false;
    value = std::trunc(value);
    const double low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
    out = static_cast<int64_t>(value < low ? low : value > high ? high : value);
    return true;
}
