// IDbFileClass over the carver: opening, table bookkeeping, and the rows handed to callers.
#include "DbFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Schema.h"
#include "ravelbox/CCallBack.h"

namespace deepsift {

namespace {

const int kPollCode = 30;

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// 'name', "name", `name` and [name] all mean name.
std::string Unquote(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    if (e - b >= 2) {
        char f = s[b], l = s[e - 1];
        if ((f == '\'' && l == '\'') || (f == '"' && l == '"') || (f == '`' && l == '`') || (f == '[' && l == ']'))
            return s.substr(b + 1, e - b - 2);
    }
    return s.substr(b, e - b);
}

}  // namespace

// A read-only mapping of a whole regular file.
struct CDbFile::Mapping {
    void* addr = nullptr;
    size_t size = 0;
    ~Mapping() {
        if (addr) ::munmap(addr, size);
    }
    static std::unique_ptr<Mapping> Open(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st;
        std::unique_ptr<Mapping> m;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                m.reset(new Mapping);
                m->addr = p;
                m->size = static_cast<size_t>(st.st_size);
            }
        }
        ::close(fd);
        return m;
    }
    Bytes bytes() const { return Bytes(static_cast<const uint8_t*>(addr), size); }
};

struct CDbFile::Added {
    std::string name;
    // The rows' values, whose cells are the ones handed out.
    std::vector<Recovered> typed;
    std::vector<DbFileRow> stored;
    std::vector<DbFileRow*> rows;

    void Store() {
        stored.resize(typed.size());
        rows.reserve(typed.size());
        for (size_t k = 0; k < typed.size(); ++k) {
            Recovered& r = typed[k];
            DbFileRow& row = stored[k];
            row.rowid = r.rowid;
            row.cells.resize(r.cells.size());
            for (size_t i = 0; i < r.cells.size(); ++i) row.cells[i] = r.cells.cell(i);
            rows.push_back(&row);
        }
    }
};

CDbFile::CDbFile() = default;
CDbFile::~CDbFile() = default;

CDbFile* CDbFile::OpenPath(const std::string& path) {
    try {
        std::unique_ptr<CDbFile> f(new CDbFile);
        f->db_ = Mapping::Open(path);
        if (!f->db_) return nullptr;
        f->wal_ = Mapping::Open(path + "-wal");
        f->path_ = path;
        f->fromPath_ = true;
        if (!f->Init(&path)) return nullptr;
        return f.release();
    } catch (...) {
        return nullptr;
    }
}

CDbFile* CDbFile::OpenBuffer(const uint8_t* data, size_t size, const uint8_t* wal, size_t walSize) {
    try {
        std::unique_ptr<CDbFile> f(new CDbFile);
        if (data && size) f->buffer_.assign(data, data + size);
        if (wal && walSize) f->walBuffer_.assign(wal, wal + walSize);
        if (!f->Init(nullptr)) return nullptr;
        return f.release();
    } catch (...) {
        return nullptr;
    }
}

bool CDbFile::Init(const std::string* path) {
    Bytes db = db_ ? db_->bytes() : Bytes(buffer_.data(), buffer_.size());
    Bytes wal = wal_ ? wal_->bytes() : Bytes(walBuffer_.data(), walBuffer_.size());
    if (!carver_.Open(db, wal)) return false;
    SchemaReader schema;
    bool open = path ? schema.OpenFile(*path, db, wal) : schema.OpenBuffer(db);
    if (open && schema.ReadTables(&tables_, &roots_) && !tables_.empty()) return true;
    // SQLite refuses a file cut short of the size its header gives; the pages that are left still
    // hold the schema, so read them from a copy padded to that size.
    tables_.clear();
    roots_.clear();
    uint32_t ps = db.u16(16) == 1 ? 65536 : db.u16(16);
    uint64_t pages = (db.size() + ps - 1) / ps;
    if (db.u32(92) == db.u32(24)) pages = std::max<uint64_t>(pages, db.u32(28));
    uint64_t size = pages * ps;
    if (size == db.size() || size > 16 * static_cast<uint64_t>(db.size()) || size > (1ULL << 30)) return true;
    padded_.assign(size, 0);
    std::memcpy(padded_.data(), db.data(), db.size());
    SchemaReader copy;
    if (copy.OpenBuffer(Bytes(padded_.data(), padded_.size()))) copy.ReadTables(&tables_, &roots_);
    return true;
}

const TableInfo* CDbFile::FindTable(const std::string& name) const {
    // A tablet account's tables are asked for with ".mipadqq" appended; the file names them without it.
    static const std::string kTabletSuffix = ".mipadqq";
    std::string stored = name;
    if (stored.size() > kTabletSuffix.size() &&
        SameName(stored.substr(stored.size() - kTabletSuffix.size()), kTabletSuffix))
        stored.resize(stored.size() - kTabletSuffix.size());
    for (const TableInfo& t : tables_)
        if (SameName(t.name, stored)) return &t;
    return nullptr;
}

CDbFile::Added* CDbFile::FindAdded(const std::string& name) {
    for (auto& a : added_)
        if (SameName(a->name, name)) return a.get();
    return nullptr;
}

const CDbFile::Added* CDbFile::FindAdded(const std::string& name) const {
    for (const auto& a : added_)
        if (SameName(a->name, name)) return a.get();
    return nullptr;
}

void CDbFile::SetCallBack(CCallBack* callback) { callback_ = callback; }

void CDbFile::AddTable(std::string table) {
    try {
        if (parsed_ || FindAdded(table)) return;
        std::unique_ptr<Added> a(new Added);
        a->name = table;
        added_.push_back(std::move(a));
    } catch (...) {
    }
}

void CDbFile::Parse(int, int) {
    if (parsed_) return;
    parsed_ = true;
    try {
        // Every table of the schema takes part, so that freed pages go to the table they fit best.
        std::vector<bool> wanted(tables_.size(), false);
        std::vector<Added*> owners(tables_.size(), nullptr);
        bool any = false;
        for (auto& a : added_) {
            const TableInfo* t = FindTable(a->name);
            if (!t || t->root == 0 || t->columns.empty()) continue;
            size_t i = static_cast<size_t>(t - tables_.data());
            wanted[i] = any = true;
            owners[i] = a.get();
        }
        if (!any) return;
        // A long parse asks the host now and then whether to go on (code 30, answered -1 to stop).
        CCallBack* callback = callback_;
        Carver::Poll poll = [callback](uint64_t done, uint64_t total) {
            return !callback || callback->OnStateChange(kPollCode, static_cast<int64_t>(done), static_cast<int64_t>(total), 0) != -1;
        };
        std::vector<std::vector<Recovered>> found;
        if (!carver_.Recover(tables_, wanted, roots_, poll, &found)) return;
        for (size_t i = 0; i < tables_.size(); ++i) {
            Added* a = owners[i];
            if (!a) continue;
            a->typed = std::move(found[i]);
            a->Store();
        }
    } catch (...) {
        // Out of memory part-way: whatever was stored stays consistent and is returned.
    }
}

std::vector<DbFileRow*>* CDbFile::GetTableRecords(std::string table) {
    Added* a = FindAdded(table);
    return a ? &a->rows : &empty_;
}

const std::vector<Recovered>* CDbFile::TypedRecords(const std::string& table) const {
    const Added* a = FindAdded(table);
    return a ? &a->typed : nullptr;
}

void CDbFile::Release() { delete this; }

int CDbFile::GetColumnIndex(const std::string& table, const std::string& column) {
    try {
        const TableInfo* t = FindTable(Unquote(table));
        if (!t) return -1;
        std::string name = Unquote(column);
        for (size_t i = 0; i < t->columns.size(); ++i)
            if (SameName(t->columns[i].name, name)) return static_cast<int>(i);
    } catch (...) {
    }
    return -1;
}

}  // namespace deepsift
