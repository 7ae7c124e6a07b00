// What the erasing suites read back from a work folder: a query on a working copy (read-write, as the
// erasing work leaves it, so statements that change it for a case run too) and a registry entry.
#pragma once

#include <sqlite3.h>

#include <boost/any.hpp>

#include <map>
#include <string>

#include "ravelbox/ConfigureTool.h"

namespace testsupport {

// The first column of every row of a query on a database file, joined by ","; the error when it cannot
// be prepared.
inline std::string WorkQuery(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out = "<cannot open>";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        out.clear();
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) out = sqlite3_errmsg(db);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            out += (out.empty() ? "" : ",") + std::string(text ? reinterpret_cast<const char*>(text) : "null");
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

// The registry's entry for a file id as "ExecuteType|Domain|FullName|Parent|Note"; empty when none.
inline std::string RegistryEntry(const ConfigureTool& registry, const std::string& fileId) {
    auto found = registry.entries.find(fileId);
    if (found == registry.entries.end()) return std::string();
    const auto& entry = boost::any_cast<const std::map<std::string, boost::any>&>(found->second);
    auto text = [&](const char* key) {
        auto it = entry.find(key);
        return it == entry.end() ? std::string() : boost::any_cast<std::string>(it->second);
    };
    return std::to_string(boost::any_cast<int>(entry.at("ExecuteType"))) + "|" + text("Domain") + "|" +
           text("FullName") + "|" + text("Parent") + "|" + text("Note");
}

}  // namespace testsupport
