// Reads a SQLite file's pages (and its write-ahead log) and recovers, per table, the records that
// are no longer live: from freeblocks and unallocated space of the table's leaf pages, from freed
// pages, and from older page images in the log.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "Record.h"

namespace deepsift {

struct Recovered {
    int64_t rowid = 0;
    bool rowidKnown = false;
    bool partial = false;  // an overflow chain broke; the values stop early
    RowCells cells;
    uint64_t key = 0;
};

class Carver {
public:
    // False when the bytes are not a SQLite database with a usable header.
    bool Open(Bytes db, Bytes wal);
    TextEncoding Encoding() const { return encoding_; }

    // Called now and then with the pages done and the pages in all; false asks the parse to stop.
    using Poll = std::function<bool(uint64_t done, uint64_t total)>;

    // Recovers the non-live rows of the wanted tables. tables: every table of the schema, so a freed
    // page goes to the one it fits best whichever are wanted. allRoots: every b-tree root of the
    // schema (tables and indexes). False when poll asked to stop; out is then empty.
    bool Recover(const std::vector<TableInfo>& tables, const std::vector<bool>& wanted, const std::vector<uint32_t>& allRoots,
                 const Poll& poll, std::vector<std::vector<Recovered>>* out);

    struct Frame {
        uint32_t pgno;
        size_t offset;  // of the page data in the log
        bool committed;
    };

private:
    struct Hit {
        size_t start = 0, end = 0;
        double weight = 0;
        size_t stored = 0;  // values the record held, before the columns added since
        Recovered row;
    };
    struct Ctx;

    Bytes Page(uint32_t pgno, int version) const;
    uint32_t PageCount(int version) const { return version < 0 ? mainPages_ : latestPages_; }
    size_t LocalSize(uint64_t payload, bool index = false) const;
    // Marks the overflow pages of the cells on a live b-tree page in liveOverflow_.
    void MarkOverflow(uint32_t pgno);
    using RowidRange = std::pair<int64_t, int64_t>;
    // Marks the pages of one b-tree with owner; unknown gets the rowid ranges under unreadable pages.
    void Walk(uint32_t root, int version, int owner, std::vector<int>* owners, std::vector<RowidRange>* unknown) const;

    // What an intact cell's first bytes say: payload length, rowid and record header length.
    struct CellHead {
        uint64_t plen = 0, hl = 0;
        int64_t rowid = 0;
        size_t h0 = 0, lh = 0;
    };
    // The checks of a cell's head that most positions of free space fail; they cost no work units.
    bool ReadHead(Bytes b, size_t p, size_t limit, size_t columns, CellHead* head) const;
    bool TryIntact(const Ctx& c, size_t p, size_t limit, Hit* out) const;
    // TryIntact past its head, once the try's unit of work is paid.
    bool ReadIntact(const Ctx& c, size_t p, size_t limit, const CellHead& head, Hit* out) const;
    // Per column of the table, the serial types that fit it (SerialFits), as bits: 0 to 11 for
    // those types, 12 for any blob and 13 for any text.
    const uint16_t* FitsOf(const TableInfo& t) const;
    void TryDamaged(const Ctx& c, size_t s, size_t e, const std::vector<size_t>& ends, std::vector<Hit>* out) const;
    // The cell must end at wantEnd (0: anywhere) and, with ends given, at one of those (sorted):
    // known before a value is decoded, so most readings cost no decoding.
    bool Build(const Ctx& c, size_t cellStart, size_t h0, const std::vector<uint64_t>& serials, size_t bodyStart,
               size_t limit, int64_t rowid, bool rowidKnown, uint64_t expectPayload, Hit* out, size_t wantEnd = 0,
               const std::vector<size_t>* ends = nullptr) const;
    void CarveRegion(const Ctx& c, size_t s, size_t e, bool freeblock, std::vector<Hit>* out) const;
    void CarvePage(const Ctx& c, bool includeAllocated, bool leafOnly, size_t rawStart, std::vector<Hit>* out) const;

    // Live rows, read from the newest committed pages as SQL would read them.

    // A table leaf cell's rowid and whole payload (overflow chain included, assembled in buf);
    // false when malformed.
    bool CellPayload(Bytes page, size_t cell, int64_t* rowid, std::string* buf, Bytes* payload) const;
    // The content key of a stored record, the columns it lacks read as their fallbacks.
    // upTo: the key of the first values only (the rowid column not counted), for a quick test.
    bool RecordKey(const TableInfo& t, Bytes payload, uint64_t* key, size_t upTo = SIZE_MAX) const;
    // The key of the live row with this rowid, found through the table's b-tree; false when none.
    bool LiveKey(const TableInfo& t, int64_t rowid, uint64_t* key) const;
    // The key of a row's first values, as RecordKey gives it with upTo, and that of the live cell at
    // cell; false when the cell's first values cannot be read.
    static uint64_t HeadKey(const TableInfo& t, const RowCells& cells);
    bool LiveHeadKey(const TableInfo& t, Bytes page, size_t cell, uint64_t* head) const;
    // The keys of the live rows whose first values have one of heads' keys (sorted), or of all.
    std::vector<uint64_t> LiveKeysOf(const TableInfo& t, const std::vector<uint64_t>* heads = nullptr) const;

    Bytes db_, wal_;
    uint32_t pageSize_ = 0, usable_ = 0;
    uint32_t mainPages_ = 0, latestPages_ = 0;
    TextEncoding encoding_ = TextEncoding::Utf8;
    std::vector<Frame> frames_;
    std::unordered_map<uint32_t, std::vector<int>> committedFrames_;  // page → frame indices, ascending
    std::vector<int> ownerLatest_;
    // Per page, where a freelist trunk's page list ends (0: not a trunk), in the file and in the
    // newest committed state.
    std::vector<size_t> trunkMain_, trunkLatest_;
    std::vector<bool> liveOverflow_;  // pages of the live rows' overflow chains
    mutable uint64_t overflowBudget_ = 0;
    // What is left of the work one page's carving may take (in serial types read), so that bytes
    // crafted to look like records everywhere cost no more than a bounded amount per page.
    mutable uint64_t pageWork_ = 0;
    mutable std::vector<uint64_t> scratch_;  // the serial types TryIntact reads
    // FitsOf's, for the tables of one Recover; the last one asked for at hand.
    mutable std::unordered_map<const TableInfo*, std::vector<uint16_t>> fits_;
    mutable const TableInfo* fitsTable_ = nullptr;
    mutable const uint16_t* fitsMask_ = nullptr;
    // TryDamaged's, kept between calls so that trying a start allocates nothing.
    mutable std::vector<uint64_t> parsed_, sums_, serials_;
    mutable std::vector<size_t> after_;
    mutable std::vector<std::pair<size_t, Hit>> readings_;
    mutable RowBuilder values_;  // Build's decoded values
    mutable std::string utf8_;  // UTF-16 text of the value being decoded, as UTF-8
    // CarveRegion's, kept between regions.
    mutable std::vector<size_t> ends_, marks_, loose_, all_, starts_, work_, sifted_;
    mutable std::vector<uint8_t> pass_;
    mutable std::vector<bool> tried_;
    bool Spend(uint64_t units) const {
        if (pageWork_ < units) {
            pageWork_ = 0;
            return false;
        }
        pageWork_ -= units;
        return true;
    }
};

}  // namespace deepsift
