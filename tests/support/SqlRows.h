// Rows of a query on a database file, read immutable so nothing is written beside it; for tests
// that compare what a database holds.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace testsupport {

// Every row as text ("NULL" for a null); one row "error: ..." when the query cannot be prepared.
std::vector<std::vector<std::string>> SqlRows(const std::string& path, const std::string& sql);
// The first column of the first row; empty when there is none.
std::string SqlOne(const std::string& path, const std::string& sql);
// The first column of every row.
std::multiset<std::string> SqlColumn(const std::string& path, const std::string& sql);

}  // namespace testsupport
