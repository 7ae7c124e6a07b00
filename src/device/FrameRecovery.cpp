// Deepsift passes, recovered-row walks and cell readers (see FrameRecovery.h).
#include "device/FrameRecovery.h"

#include "Common/GeneralFunction.h"
#include "Common/StoredCells.h"

// Does the whole recovery pass on construction, then answers lookups from what it fetched. Tables
// have to be added before Parse, and their rows are taken after it. Since rows_ is filled in the
// order of tables_, one index pairs a name with its list. An early return leaves rows_ empty, and
// the lookups then find nothing. The cell readers all go through UsableCell before they touch a
// byte.
RecoveredTables::RecoveredTables(const FoundDatabase& found, const std::wstring& root, CCallBack* callback,
                                 const std::vector<std::string>& tables, bool writeBack, const RecoveryCalls& calls)
    : tables_(tables) {
    if (found.empty()) return;
    const std::wstring file = RecoveryFile(found, root, copy_);
    if (file.empty()) return;
    parser_ = CDbFileClassFactory::GetInstance(file);
    if (!parser_) return;
    if (!calls.callbackPerTable) parser_->SetCallBack(callback);
    for (const std::string& table : tables_) {
        if (calls.callbackPerTable) parser_->SetCallBack(callback);
        parser_->AddTable(table);
    }
    parser_->Parse(writeBack ? 1 : 0, calls.parseArgument);
    for (const std::string& table : tables_) rows_.push_back(parser_->GetTableRecords(table));
}

RecoveredTables::~RecoveredTables() {
    // This body runs before the members are destroyed, so the parser lets go of the file while
    // copy_ still exists.
    if (parser_) parser_->Release();
}

const std::vector<DbFileRow*>& RecoveredTables::Rows(const std::string& table) const {
    static const std::vector<DbFileRow*> kNone;
    // The second bound matters after an early return, when tables_ has names but rows_ has no
    // entries. A null list falls through to the shared empty one, which is static so the reference
    // stays valid.
    for (size_t i = 0; i < tables_.size() && i < rows_.size(); ++i)
        if (tables_[i] == table && rows_[i]) return *rows_[i];
    return kNone;
}

bool RecoveredTables::HasRows(const std::string& table) const {
    for (size_t i = 0; i < tables_.size() && i < rows_.size(); ++i)
        if (tables_[i] == table) return rows_[i] != nullptr;
    return false;
}

int RecoveredTables::ColumnIndex(const std::string& table, const std::string& column) const {
    return parser_ ? parser_->GetColumnIndex(table, column) : -1;
}

const DbFileCell* UsableCell(const DbFileRow* row, size_t column) {
    if (!row || column >= row->cells.size()) return nullptr;
    const DbFileCell* cell = row->cells[column];
    return cell && cell->data && cell->length > 0 ? cell : nullptr;
}

bool CellText(const DbFileRow* row, size_t column, std::string& out) {
    const DbFileCell* cell = UsableCell(row, column);
    if (!cell || cell->data[0] == 0) return false;
    out = StoredText(cell->data, cell->length);
    return true;
}

bool CellInteger(const DbFileRow* row, size_t column, int64_t& out) {
    const DbFileCell* cell = UsableCell(row, column);
    return cell && StoredInteger(cell->data, cell->length, &out);
}

bool CellReal(const DbFileRow* row, size_t column, double& out) {
    const DbFileCell* cell = UsableCell(row, column);
    if (!cell) return false;
    // Eight bytes must be tested first, because CellInteger accepts that length too and would read
    // the double's bits as an integer. SQLite may store a whole REAL compactly: 7.0 kept as the
    // single byte 07 comes back as integer 7 and is converted to 7.0.
    if (cell->length == 8) {
        out = SwapBytes64(cell->data);
        return true;
    }
    int64_t value = 0;
    if (!CellInteger(row, column, value)) return false;
    out = static_cast<double>(value);
    return true;
}
