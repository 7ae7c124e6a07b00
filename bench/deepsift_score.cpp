// Scores Deepsift on databases with answer keys: recall (deleted rows recovered with all their
// values), precision (returned rows that are deleted rows) and live rows returned.
// Usage: deepsift_score [FOLDER]   (default tests/data/sqlite-deleted)
// FOLDER holds NAME.db, NAME.sql (the script that built it) and NAME.txt (lines such as
// "users" 7 rows (20001, 20005) naming the deleted rows by their first column).
#include <dirent.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "deepsift/DbFileClass.h"

namespace {

struct Cell {
    int type;  // SQLITE_INTEGER, ...
    long long i = 0;
    double r = 0;
    std::string b;
};
using Row = std::vector<Cell>;

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<Row> Rows(sqlite3* db, const std::string& table) {
    std::vector<Row> rows;
    std::string q = "\"";
    for (char c : table) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    q += "\"";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT * FROM " + q).c_str(), -1, &s, nullptr) != SQLITE_OK) return rows;
    while (sqlite3_step(s) == SQLITE_ROW) {
        Row row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            Cell c;
            c.type = sqlite3_column_type(s, i);
            if (c.type == SQLITE_INTEGER) c.i = sqlite3_column_int64(s, i);
            if (c.type == SQLITE_FLOAT) c.r = sqlite3_column_double(s, i);
            if (c.type == SQLITE_TEXT || c.type == SQLITE_BLOB) {
                const void* p = sqlite3_column_blob(s, i);
                if (p) c.b.assign(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, i)));
            }
            row.push_back(c);
        }
        rows.push_back(row);
    }
    sqlite3_finalize(s);
    return rows;
}

// Whether a returned row carries exactly the values of an expected row.
bool Same(const DbFileRow& got, const Row& want) {
    if (got.cells.size() != want.size()) return false;
    for (size_t i = 0; i < want.size(); ++i) {
        const DbFileCell* c = got.cells[i];
        if (!c) return false;
        const Cell& w = want[i];
        switch (w.type) {
        case SQLITE_NULL:
            if (c->length != 0) return false;
            break;
        case SQLITE_INTEGER: {
            if (c->length != 1 && c->length != 2 && c->length != 4 && c->length != 8) return false;
            unsigned long long v = (c->data[0] & 0x80) ? ~0ULL : 0;
            for (int k = 0; k < c->length; ++k) v = (v << 8) | c->data[k];
            if (static_cast<long long>(v) != w.i) return false;
            break;
        }
        case SQLITE_FLOAT: {
            if (c->length != 8) return false;
            unsigned long long v = 0;
            for (int k = 0; k < 8; ++k) v = (v << 8) | c->data[k];
            double d;
            std::memcpy(&d, &v, sizeof d);
            if (d != w.r) return false;
            break;
        }
        default:
            if (static_cast<size_t>(c->length) != w.b.size() || std::memcmp(c->data, w.b.data(), w.b.size()) != 0) return false;
        }
    }
    return true;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "tests/data/sqlite-deleted";
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 3 && n.compare(n.size() - 3, 3, ".db") == 0) names.push_back(n.substr(0, n.size() - 3));
        }
        closedir(d);
    }
    std::set<std::string> sorted(names.begin(), names.end());
    if (sorted.empty()) {
        std::fprintf(stderr, "deepsift_score: no databases in %s\n", dir.c_str());
        return 2;
    }
    size_t keyRows = 0, recovered = 0, returned = 0, correct = 0, live = 0;
    for (const std::string& name : sorted) {
        std::string base = dir + "/" + name;
        // The script without its DELETE statements rebuilds every row the database ever held.
        std::stringstream script(ReadAll(base + ".sql"));
        std::string line, kept;
        while (std::getline(script, line))
            if (line.compare(0, 6, "DELETE") != 0) kept += line + "\n";
        sqlite3* full = nullptr;
        sqlite3_open(":memory:", &full);
        sqlite3_exec(full, kept.c_str(), nullptr, nullptr, nullptr);
        sqlite3* real = nullptr;
        sqlite3_open_v2(("file:" + base + ".db?immutable=1").c_str(), &real, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);

        std::map<std::string, std::set<long long>> key;
        std::stringstream txt(ReadAll(base + ".txt"));
        while (std::getline(txt, line)) {
            size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1), p = line.find('(');
            if (q1 == std::string::npos || q2 == std::string::npos || p == std::string::npos) continue;
            std::string table = line.substr(q1 + 1, q2 - q1 - 1);
            std::stringstream ids(line.substr(p + 1));
            std::string id;
            while (std::getline(ids, id, ',')) key[table].insert(std::atoll(id.c_str()));
        }

        IDbFileClass* parser = CDbFileClassFactory::GetInstance(Wide(base + ".db"));
        if (!parser) {
            std::printf("%s: parser refused the file\n", name.c_str());
            continue;
        }
        for (const auto& k : key) parser->AddTable(k.first);
        parser->Parse(0, 1);
        size_t fKey = 0, fRec = 0, fRet = 0, fOk = 0, fLive = 0;
        for (const auto& k : key) {
            std::vector<Row> deleted, liveRows = Rows(real, k.first);
            for (const Row& r : Rows(full, k.first))
                if (!r.empty() && r[0].type == SQLITE_INTEGER && k.second.count(r[0].i)) deleted.push_back(r);
            fKey += k.second.size();
            std::vector<bool> found(deleted.size(), false);
            for (DbFileRow* row : *parser->GetTableRecords(k.first)) {
                if (!row) continue;
                ++fRet;
                bool ok = false;
                for (size_t i = 0; i < deleted.size(); ++i)
                    if (Same(*row, deleted[i])) {
                        ok = true;
                        found[i] = true;
                    }
                if (ok) {
                    ++fOk;
                    continue;
                }
                for (const Row& l : liveRows)
                    if (Same(*row, l)) {
                        ++fLive;
                        break;
                    }
            }
            for (bool f : found) fRec += f;
        }
        parser->Release();
        sqlite3_close(full);
        sqlite3_close(real);
        std::printf("%-8s key rows %3zu  recovered %3zu  returned %3zu  correct %3zu  live %zu\n", name.c_str(), fKey, fRec,
                    fRet, fOk, fLive);
        keyRows += fKey;
        recovered += fRec;
        returned += fRet;
        correct += fOk;
        live += fLive;
    }
    double recall = keyRows ? double(recovered) / keyRows : 0, precision = returned ? double(correct) / returned : 1;
    std::printf("total    key rows %3zu  recovered %3zu  returned %3zu  correct %3zu  live %zu\n", keyRows, recovered, returned,
                correct, live);
    std::printf("recall %.3f  precision %.3f  live rows returned %zu\n", recall, precision, live);
    return 0;
}
