// Page reading and carving of non-live records. A deleted cell keeps its bytes until the space is
// reused, except that a freeblock header overwrites its first four bytes (payload length, rowid and
// sometimes the record header's first bytes); the lost part is rebuilt from the table's declared
// columns and from where the cell must end. Candidates of a free region are chosen so they do not
// overlap and cover as much of it as possible.
#include "Carver.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>
#include <unordered_set>

namespace deepsift {

namespace {

const int kMain = -1;
const int kLatest = INT_MAX;
const int kMaxColumns = 4096;
// Values a live row is first tested by before its whole key is built.
const size_t kHeadValues = 1;
// Serial types read per byte of a page, at most: the widest pages measured (93 columns, records of
// every age, a third of them deleted) take under three quarters of it.
const uint64_t kWorkPerByte = 40;

void Checksum(Bytes b, size_t off, size_t n, bool bigEndian, uint32_t* s0, uint32_t* s1) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint32_t x0 = bigEndian ? b.u32(off + i) : b.u32le(off + i);
        uint32_t x1 = bigEndian ? b.u32(off + i + 4) : b.u32le(off + i + 4);
        *s0 += x0 + *s1;
        *s1 += x1 + *s0;
    }
}

// A table widened with ALTER TABLE ADD COLUMN keeps older records with fewer values. Fewer than half
// the declared columns is what stray bytes look like far more often than an old record.
size_t LeastColumns(size_t declared) { return std::max(declared - declared / 2, std::min<size_t>(declared, 2)); }

// Whether serial type st fits the column whose Carver::FitsOf bits are fits.
inline bool Fits(uint16_t fits, uint64_t st) { return (fits >> (st < 12 ? st : 12 + (st & 1))) & 1; }

// Parses serial types from pos while they fit the table's columns (their FitsOf bits) from column
// first on, up to count of them: the returned number fit, after[k] is the position after the first k
// and sums[k] the bytes they take (UINT64_MAX past a length too large). What follows a type that does
// not fit is never used.
size_t FittingPrefixes(Bytes b, size_t pos, size_t limit, size_t count, const uint16_t* fits, size_t first,
                       std::vector<uint64_t>* serials, std::vector<size_t>* after, std::vector<uint64_t>* sums) {
    serials->clear();
    after->assign(1, pos);
    sums->assign(1, 0);
    for (size_t i = 0; i < count; ++i) {
        uint64_t v;
        int n = b.varint(pos, limit, &v);
        if (!n || !Fits(fits[first + i], v)) break;
        serials->push_back(v);
        pos += static_cast<size_t>(n);
        after->push_back(pos);
        int64_t len = SerialLength(v);
        sums->push_back(len < 0 || sums->back() == UINT64_MAX ? UINT64_MAX : sums->back() + static_cast<uint64_t>(len));
    }
    return serials->size();
}

// Sorts 64-bit keys, a byte at a time from the lowest: the live keys of a large table are many.
void SortKeys(std::vector<uint64_t>* keys) {
    size_t n = keys->size();
    if (n < 256) {
        std::sort(keys->begin(), keys->end());
        return;
    }
    std::vector<size_t> counts(8 * 256, 0);
    for (uint64_t k : *keys)
        for (int d = 0; d < 8; ++d) ++counts[static_cast<size_t>(d) * 256 + ((k >> (8 * d)) & 0xff)];
    std::vector<uint64_t> other(n);
    for (int d = 0; d < 8; ++d) {
        size_t* count = &counts[static_cast<size_t>(d) * 256];
        // A byte every key shares moves nothing.
        if (count[(keys->front() >> (8 * d)) & 0xff] == n) continue;
        size_t at = 0;
        for (int v = 0; v < 256; ++v) {
            size_t c = count[v];
            count[v] = at;
            at += c;
        }
        for (uint64_t k : *keys) other[count[(k >> (8 * d)) & 0xff]++] = k;
        keys->swap(other);
    }
}

// A word read from memory with its first byte lowest.
inline uint64_t LittleEndian(uint64_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap64(w);
#else
    return w;
#endif
}

// Flags, for each position base + i of a region (i in [from, end), d and flag starting at base),
// whether an old freeblock header may lie there: a size of 4 or more and a later block or none.
// Plain restricted pointers, so that the loop becomes vector code.
void FlagMarks(const uint8_t* __restrict d, uint8_t* __restrict flag, int from, int end, int base, int usable) {
    for (int i = from; i < end; ++i) {
        int next = d[i] << 8 | d[i + 1], size = d[i + 2] << 8 | d[i + 3];
        flag[i] = (size >= 4) & ((next == 0) | ((next > base + i) & (next < usable)));
    }
}

// The same for where a cell may start (i + 2 < end): ReadHead's quick test for three one-byte
// varints, or a byte that needs the whole test.
void FlagHeads(const uint8_t* __restrict d, uint8_t* __restrict flag, int from, int end, int least, int most) {
    for (int i = from; i + 2 < end; ++i) {
        int plen = d[i], rowid = d[i + 1], hl = d[i + 2];
        flag[i] = (((plen | rowid | hl) & 0x80) != 0) |
                  ((plen >= 2) & (rowid >= 1) & (hl >= least) & (hl <= most) & (hl <= plen) & (i + 2 + plen <= end));
    }
}

bool SameValue(const Value& a, const Value& b) {
    return a.type == b.type && a.integer == b.integer && std::memcmp(&a.real, &b.real, sizeof a.real) == 0 && a.bytes == b.bytes;
}

bool SameShape(const TableInfo& a, const TableInfo& b) {
    if (a.rowidAlias != b.rowidAlias || a.columns.size() != b.columns.size()) return false;
    for (size_t i = 0; i < a.columns.size(); ++i) {
        const Column &x = a.columns[i], &y = b.columns[i];
        if (x.affinity != y.affinity || x.notNull != y.notNull || !SameValue(x.fallback, y.fallback)) return false;
    }
    return true;
}

}  // namespace

struct Carver::Ctx {
    const TableInfo* table;
    Bytes page;
    uint32_t pgno;
    int version;  // which page images overflow chains are read from
};

bool Carver::Open(Bytes db, Bytes wal) {
    static const char kMagic[] = "SQLite format 3";
    if (db.size() < 100 || std::memcmp(db.data(), kMagic, 16) != 0) return false;
    uint32_t ps = db.u16(16);
    if (ps == 1) ps = 65536;
    if (ps < 512 || ps > 65536 || (ps & (ps - 1))) return false;
    uint32_t reserved = db.u8(20);
    if (ps - reserved < 480) return false;
    uint32_t enc = db.u32(56);
    if (enc == 0) enc = 1;
    if (enc > 3) return false;
    db_ = db;
    pageSize_ = ps;
    usable_ = ps - reserved;
    encoding_ = static_cast<TextEncoding>(enc);
    mainPages_ = static_cast<uint32_t>(std::min<size_t>(db.size() / ps, 0x7fffffff));
    latestPages_ = mainPages_;

    // The log: a valid prefix of frames (salts and running checksum) up to its last commit holds the
    // newest committed pages; every other whole frame is an older image still worth carving.
    uint32_t magic = wal.u32(0);
    if (wal.size() >= 32 && (magic == 0x377f0682 || magic == 0x377f0683) && wal.u32(8) == ps) {
        wal_ = wal;
        bool be = magic & 1;
        uint32_t s0 = 0, s1 = 0;
        Checksum(wal, 0, 24, be, &s0, &s1);
        bool chain = s0 == wal.u32(24) && s1 == wal.u32(28);
        uint32_t salt1 = wal.u32(16), salt2 = wal.u32(20);
        int lastCommit = -1;
        uint32_t commitPages = 0;
        size_t frameSize = 24 + static_cast<size_t>(ps);
        for (size_t off = 32; wal.has(off, frameSize); off += frameSize) {
            uint32_t pgno = wal.u32(off);
            if (pgno == 0 || pgno > 0x7fffffff) {
                chain = false;
                continue;
            }
            if (chain) {
                chain = wal.u32(off + 8) == salt1 && wal.u32(off + 12) == salt2;
                if (chain) {
                    Checksum(wal, off, 8, be, &s0, &s1);
                    Checksum(wal, off + 24, ps, be, &s0, &s1);
                    chain = s0 == wal.u32(off + 16) && s1 == wal.u32(off + 20);
                }
            }
            frames_.push_back({pgno, off + 24, false});
            if (chain && wal.u32(off + 4) != 0) {
                lastCommit = static_cast<int>(frames_.size()) - 1;
                commitPages = wal.u32(off + 4);
            }
        }
        // A log grows the database by at most one page per frame: larger page numbers are noise.
        uint64_t maxPage = static_cast<uint64_t>(mainPages_) + frames_.size();
        for (Frame& f : frames_)
            if (f.pgno > maxPage) f.pgno = 0;
        for (int i = 0; i <= lastCommit; ++i) {
            if (frames_[i].pgno == 0) continue;
            frames_[i].committed = true;
            committedFrames_[frames_[i].pgno].push_back(i);
        }
        if (lastCommit >= 0) latestPages_ = static_cast<uint32_t>(std::min<uint64_t>(commitPages, maxPage));
    }
    return true;
}

Bytes Carver::Page(uint32_t pgno, int version) const {
    if (pgno == 0) return Bytes();
    if (version >= 0) {
        auto it = committedFrames_.find(pgno);
        if (it != committedFrames_.end()) {
            for (auto f = it->second.rbegin(); f != it->second.rend(); ++f)
                if (*f <= version) return wal_.sub(frames_[*f].offset, pageSize_);
        }
        if (pgno > latestPages_) return Bytes();
    }
    if (pgno > mainPages_) return Bytes();
    return db_.sub(static_cast<size_t>(pgno - 1) * pageSize_, pageSize_);
}

size_t Carver::LocalSize(uint64_t payload, bool index) const {
    uint64_t u = usable_;
    uint64_t x = index ? ((u - 12) * 64 / 255) - 23 : u - 35;
    if (payload <= x) return static_cast<size_t>(payload);
    uint64_t m = ((u - 12) * 32 / 255) - 23;
    uint64_t k = m + ((payload - m) % (u - 4));
    return static_cast<size_t>(k <= x ? k : m);
}

void Carver::Walk(uint32_t root, int version, int owner, std::vector<int>* owners, std::vector<RowidRange>* unknown) const {
    struct Item {
        uint32_t pg;
        RowidRange range;  // the rowids the subtree may hold: (first, second]
    };
    std::vector<Item> stack{{root, {INT64_MIN, INT64_MAX}}};
    uint32_t count = PageCount(version);
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        uint32_t pg = it.pg;
        Bytes img = pg == 0 || pg > count || pg >= owners->size() ? Bytes() : Page(pg, version);
        size_t hdr = pg == 1 ? 100 : 0;
        uint8_t type = img.u8(hdr);
        if (img.empty() || (type != 2 && type != 5 && type != 10 && type != 13)) {
            // Rows under a page that cannot be read may be live: nothing there is known to be deleted.
            if (unknown) unknown->push_back(it.range);
            continue;
        }
        if ((*owners)[pg] != -1) continue;
        (*owners)[pg] = owner;
        if (type == 2 || type == 5) {
            size_t n = img.u16(hdr + 3);
            int64_t low = it.range.first;
            for (size_t i = 0; i < n && hdr + 12 + 2 * i + 2 <= usable_; ++i) {
                size_t cell = img.u16(hdr + 12 + 2 * i);
                uint64_t key = 0;
                int64_t high = it.range.second;
                if (type == 5 && img.varint(cell + 4, usable_, &key)) high = static_cast<int64_t>(key);
                stack.push_back({img.u32(cell), {low, high}});
                if (type == 5) low = high;
            }
            stack.push_back({img.u32(hdr + 8), {low, it.range.second}});
        }
    }
}

void Carver::MarkOverflow(uint32_t pgno) {
    Bytes b = Page(pgno, kLatest);
    size_t hdr = pgno == 1 ? 100 : 0;
    uint8_t type = b.u8(hdr);
    if (type != 13 && type != 10 && type != 2) return;
    size_t ptrs = hdr + (type == 2 ? 12 : 8), n = b.u16(hdr + 3);
    for (size_t i = 0; i < n && ptrs + 2 * i + 2 <= usable_; ++i) {
        size_t p = b.u16(ptrs + 2 * i) + (type == 2 ? 4 : 0);
        uint64_t plen = 0, rowid = 0;
        int a = b.varint(p, usable_, &plen);
        if (!a) continue;
        size_t h0 = p + static_cast<size_t>(a);
        if (type == 13) {
            int r = b.varint(h0, usable_, &rowid);
            if (!r) continue;
            h0 += static_cast<size_t>(r);
        }
        if (plen > db_.size() + wal_.size()) continue;
        size_t local = LocalSize(plen, type != 13);
        if (plen <= local || !b.has(h0 + local, 4)) continue;
        uint32_t next = b.u32(h0 + local);
        for (uint64_t hops = (plen - local) / (usable_ - 4) + 1; next && next < liveOverflow_.size() && hops > 0; --hops) {
            if (liveOverflow_[next]) break;
            liveOverflow_[next] = true;
            next = Page(next, kLatest).u32(0);
        }
    }
}

bool Carver::Build(const Ctx& c, size_t cellStart, size_t h0, const std::vector<uint64_t>& serials, size_t bodyStart,
                   size_t limit, int64_t rowid, bool rowidKnown, uint64_t expectPayload, Hit* out, size_t wantEnd,
                   const std::vector<size_t>* ends) const {
    const TableInfo& t = *c.table;
    if (!Spend(serials.size() + 1)) return false;
    uint64_t hdrLen = bodyStart - h0;
    uint64_t body = 0;
    bool informative = false;
    for (size_t i = 0; i < serials.size(); ++i) {
        int64_t len = SerialLength(serials[i]);
        if (len < 0) return false;
        body += static_cast<uint64_t>(len);
        if (len > 0 && static_cast<int>(i) != t.rowidAlias) informative = true;
    }
    if (!informative) return false;
    uint64_t payload = hdrLen + body;
    if (expectPayload && payload != expectPayload) return false;
    if (payload > db_.size() + wal_.size()) return false;
    size_t local = LocalSize(payload);
    bool overflow = payload > local;
    size_t cellEnd = h0 + local + (overflow ? 4 : 0);
    if (cellEnd > limit || bodyStart > h0 + local) return false;
    if ((wantEnd && cellEnd != wantEnd) || (ends && !std::binary_search(ends->begin(), ends->end(), cellEnd))) return false;

    std::string assembled;
    Bytes data;
    bool partial = false;
    if (!overflow) {
        data = c.page.sub(h0, static_cast<size_t>(payload));
    } else {
        assembled.assign(reinterpret_cast<const char*>(c.page.data() + h0), local);
        uint64_t remaining = payload - local;
        uint32_t next = c.page.u32(h0 + local);
        uint64_t hops = remaining / (usable_ - 4) + 1;
        std::unordered_set<uint32_t> visited;
        // An overflow page freed into an empty (or full) freelist became a trunk: its head, and with
        // it the chain's next pointer, now holds page numbers. The bytes before it are all that is left.
        // Whether that happened is known for the file and the newest state; an older image of the
        // page from the log is one of those or is read as it stands.
        bool reachedTrunk = false;
        while (remaining > 0) {
            if (hops-- == 0 || next == 0 || (next < ownerLatest_.size() && ownerLatest_[next] != -1)) break;
            if (!visited.insert(next).second) break;
            Bytes ov = Page(next, c.version);
            if (ov.empty()) break;
            // A page that now carries a live row's overflow holds that row's bytes, not these.
            if (next < liveOverflow_.size() && liveOverflow_[next] && ov.data() == Page(next, kLatest).data()) break;
            if (next < trunkLatest_.size() && ((trunkLatest_[next] && ov.data() == Page(next, kLatest).data()) ||
                                               (trunkMain_[next] && ov.data() == Page(next, kMain).data()))) {
                reachedTrunk = true;
                break;
            }
            size_t take = static_cast<size_t>(std::min<uint64_t>(remaining, usable_ - 4));
            // A hostile file can make many candidates claim the same long chain: read a bounded total.
            if (overflowBudget_ < take) break;
            overflowBudget_ -= take;
            assembled.append(reinterpret_cast<const char*>(ov.data() + 4), take);
            remaining -= take;
            next = ov.u32(0);
        }
        // A pointer that leads nowhere at the first hop means this was not a cell after all.
        if (assembled.size() == local && !reachedTrunk) return false;
        partial = remaining > 0;
        data = Bytes(reinterpret_cast<const uint8_t*>(assembled.data()), assembled.size());
    }
    if (data.empty()) return false;

    // Values are decoded into cells kept between calls: most readings fail the checks below, and
    // a row of a wide table is a large allocation.
    RowBuilder& values = values_;
    values.Clear();
    // Nothing but NULLs and zeros is what empty space looks like, not a record worth returning; nor
    // is a single value in a wide table, which is what stale b-tree pointers decode to.
    size_t content = 0, filled = 0;
    auto add = [&](size_t i, const ValueView& v) {
        if (v.type == ValueType::Null && t.columns[i].notNull && static_cast<int>(i) != t.rowidAlias) return false;
        if (static_cast<int>(i) != t.rowidAlias && v.type != ValueType::Null) {
            ++filled;
            if (!(v.type == ValueType::Integer && v.integer == 0)) ++content;
        }
        values.Add(v);
        return true;
    };
    size_t off = static_cast<size_t>(hdrLen);
    for (size_t i = 0; i < serials.size(); ++i) {
        size_t len = static_cast<size_t>(SerialLength(serials[i]));
        if (!data.has(off, len)) {
            partial = true;
            // A text or blob cut short keeps its intact beginning (text up to a whole character).
            size_t have = off < data.size() ? data.size() - off : 0;
            if (serials[i] >= 12 && have > 0) {
                bool text = serials[i] & 1;
                for (size_t keep = have; keep + 4 > have && keep > 0; --keep) {
                    ValueView v;
                    if (DecodeView((text ? 13 : 12) + 2 * static_cast<uint64_t>(keep), data.data() + off, keep, encoding_, &utf8_, &v)) {
                        if (!add(i, v)) return false;
                        break;
                    }
                }
            }
            break;
        }
        ValueView v;
        if (!DecodeView(serials[i], data.data() + off, len, encoding_, &utf8_, &v)) return false;
        if (static_cast<int>(i) == t.rowidAlias && rowidKnown) {
            v.type = ValueType::Integer;
            v.integer = rowid;
        }
        if (!add(i, v)) return false;
        off += len;
    }
    if (values.empty()) return false;
    if (content == 0 || (t.columns.size() >= 5 && filled < 2 && !partial)) return false;
    Recovered row;
    row.rowid = rowidKnown ? rowid : 0;
    row.rowidKnown = rowidKnown;
    out->stored = values.size();
    // A record stored before columns were added reads as if it held their defaults.
    if (!partial)
        for (size_t i = values.size(); i < t.columns.size(); ++i) values.Add(t.columns[i].fallback);
    row.cells = values.Take();
    row.partial = partial;
    row.key = ContentKey(row.cells, row.cells.size(), t.rowidAlias);
    out->start = cellStart;
    out->end = cellEnd;
    out->row = std::move(row);
    return true;
}

inline bool Carver::ReadHead(Bytes b, size_t p, size_t limit, size_t n, CellHead* head) const {
    if (limit > b.size()) limit = b.size();
    if (p + 2 < limit) {
        // Payload length, rowid and header length of a byte each, the common case, in few branches
        // (a payload under 128 bytes never spills over: the usable size is at least 480).
        const uint8_t* d = b.data() + p;
        uint32_t plen = d[0], rowid = d[1], hl = d[2];
        if (((plen | rowid | hl) & 0x80) == 0) {
            size_t least = LeastColumns(n);
            bool fit = (plen >= 2) & (rowid >= 1) & (hl >= 1 + least) & (hl <= 1 + 9 * n) & (hl <= plen) &
                       (plen <= db_.size() + wal_.size()) & (p + 2 + plen <= limit);
            if (!fit) return false;
            head->plen = plen;
            head->hl = hl;
            head->rowid = rowid;
            head->h0 = p + 2;
            head->lh = 1;
            return true;
        }
    }
    uint64_t plen, rowid, hl;
    int a = b.varint(p, limit, &plen);
    if (!a || plen < 2) return false;
    int r = b.varint(p + a, limit, &rowid);
    if (!r || static_cast<int64_t>(rowid) < 1) return false;
    size_t h0 = p + a + r;
    int lh = b.varint(h0, limit, &hl);
    if (!lh || hl < lh + LeastColumns(n) || hl > lh + 9 * n || hl > plen) return false;
    // The cell must fit before the limit (Build checks again; most positions fail here, cheaply).
    if (plen > db_.size() + wal_.size()) return false;
    size_t local = LocalSize(plen);
    if (h0 + local + (local < plen ? 4 : 0) > limit) return false;
    head->plen = plen;
    head->hl = hl;
    head->rowid = static_cast<int64_t>(rowid);
    head->h0 = h0;
    head->lh = static_cast<size_t>(lh);
    return true;
}

bool Carver::TryIntact(const Ctx& c, size_t p, size_t limit, Hit* out) const {
    CellHead head;
    return Spend(1) && ReadHead(c.page, p, limit, c.table->columns.size(), &head) && ReadIntact(c, p, limit, head, out);
}

const uint16_t* Carver::FitsOf(const TableInfo& t) const {
    if (&t == fitsTable_) return fitsMask_;
    std::vector<uint16_t>& fits = fits_[&t];
    if (fits.size() != t.columns.size()) {
        // SerialFits tells blobs (even types from 12) and texts (odd from 13) by kind only.
        fits.assign(t.columns.size(), 0);
        for (size_t i = 0; i < fits.size(); ++i)
            for (uint64_t st = 0; st <= 13; ++st)
                if (SerialFits(st, t.columns[i], static_cast<int>(i) == t.rowidAlias)) fits[i] |= static_cast<uint16_t>(1u << st);
    }
    fitsTable_ = &t;
    fitsMask_ = fits.data();
    return fitsMask_;
}

bool Carver::ReadIntact(const Ctx& c, size_t p, size_t limit, const CellHead& head, Hit* out) const {
    const TableInfo& t = *c.table;
    const Bytes& b = c.page;
    size_t n = t.columns.size();
    const uint16_t* fits = FitsOf(t);
    std::vector<uint64_t>& serials = scratch_;
    serials.clear();
    size_t pos = head.h0 + head.lh, hdrEnd = head.h0 + static_cast<size_t>(head.hl);
    while (pos < hdrEnd && serials.size() < n) {
        uint64_t st;
        int k = b.varint(pos, std::min(limit, hdrEnd), &st);
        if (!k || !Fits(fits[serials.size()], st)) return false;
        serials.push_back(st);
        pos += static_cast<size_t>(k);
    }
    if (pos != hdrEnd || serials.size() < LeastColumns(n) || !Spend(serials.size())) return false;
    if (!Build(c, p, head.h0, serials, hdrEnd, limit, head.rowid, true, head.plen, out)) return false;
    out->weight = static_cast<double>(out->end - out->start) - 0.5;
    return true;
}

void Carver::TryDamaged(const Ctx& c, size_t s, size_t e, const std::vector<size_t>& ends, std::vector<Hit>* out) const {
    const TableInfo& t = *c.table;
    const Bytes& b = c.page;
    size_t n = t.columns.size();
    auto push = [&](Hit& h) {
        h.weight = static_cast<double>(h.end - h.start) - 0.75 - (h.row.partial ? 0.25 : 0);
        out->push_back(std::move(h));
    };

    // Header length byte and the first column's serial type lost: payload and rowid took a byte each.
    // A record shorter than the table (stored before columns were added) has nothing left that gives
    // its column count once its header length is lost: it must end where a cell or the region does.
    auto knownEnd = [&](size_t end) { return std::binary_search(ends.begin(), ends.end(), end); };
    // Whether a record of this payload from h0 can end at a known end (one that spills over may end
    // anywhere: Build places it).
    auto endsAt = [&](size_t h0, uint64_t payload) {
        return payload > usable_ || LocalSize(payload) != payload || knownEnd(h0 + static_cast<size_t>(payload));
    };
    size_t least = LeastColumns(n);
    size_t fitting = 0;
    std::vector<uint64_t>& sums = sums_;
    std::vector<uint64_t>& parsed = parsed_;
    std::vector<size_t>& after = after_;
    // The lost first serial type takes up whatever length is left, so readings of different column
    // counts can end at the same place: the full one wins, and short ones that disagree are dropped.
    std::vector<std::pair<size_t, Hit>>& readings = readings_;
    readings.clear();
    std::vector<uint64_t>& serials = serials_;
    if (n >= 1) {
        size_t h0 = s + 2;
        const Column& col0 = t.columns[0];
        for (size_t u : {s + 4, s + 5}) {
            if (u == s + 5 && (b.u8(s + 4) & 0x80)) continue;
            if (t.rowidAlias == 0 && u != s + 4) continue;
            if (!Spend(n)) return;
            // The lost header length took one byte: the header is shorter than 128.
            fitting = FittingPrefixes(b, u, std::min(e, h0 + 128), n - 1, FitsOf(t), 1, &parsed, &after, &sums);
            // Every serial type read fits its column up to k - 1 <= fitting; only the lost one is open.
            for (size_t k = std::min(n, fitting + 1); k >= least && k >= 1; --k) {
                size_t bodyStart = after[k - 1];
                if (bodyStart - h0 >= 128 || sums[k - 1] == UINT64_MAX) continue;
                uint64_t restLen = sums[k - 1];
                auto withFirst = [&](uint64_t st) -> const std::vector<uint64_t>& {
                    serials.assign(1, st);
                    serials.insert(serials.end(), parsed.begin(), parsed.begin() + static_cast<std::ptrdiff_t>(k - 1));
                    return serials;
                };
                if (t.rowidAlias == 0) {
                    if (k < n && !endsAt(h0, bodyStart - h0 + restLen)) continue;
                    if (bodyStart - h0 + restLen >= 128) continue;
                    Hit h;
                    if (Build(c, s, h0, withFirst(0), bodyStart, e, 0, false, 0, &h, 0, k == n ? nullptr : &ends))
                        readings.emplace_back(k, std::move(h));
                    continue;
                }
                // The ends the first value can reach while the header stays under 128 bytes.
                auto from = std::lower_bound(ends.begin(), ends.end(), bodyStart + restLen);
                for (auto it = from; it != ends.end() && *it < h0 + 128; ++it) {
                    size_t end = *it;
                    if (!Spend(k)) return;
                    uint64_t len0 = end - bodyStart - restLen;
                    uint64_t options[5];
                    size_t count = 0;
                    if (u == s + 4) {
                        static const uint64_t kIntSerial[9] = {0, 1, 2, 3, 4, 0, 5, 0, 6};
                        // Nothing tells NULL from the constants 0 and 1 here: the cell stays empty,
                        // which a NOT NULL column rules out.
                        if (len0 == 0 && !col0.notNull) options[count++] = 0;
                        // Eight bytes of a REAL column are its float, of any other column an integer first.
                        bool real = col0.affinity == Affinity::Real;
                        if (len0 == 8 && real) options[count++] = 7;
                        if (len0 >= 1 && len0 <= 8 && kIntSerial[len0]) options[count++] = kIntSerial[len0];
                        if (len0 == 8 && !real) options[count++] = 7;
                        if (13 + 2 * len0 < 128) options[count++] = 13 + 2 * len0;
                        if (12 + 2 * len0 < 128) options[count++] = 12 + 2 * len0;
                    } else {
                        for (uint64_t st : {13 + 2 * len0, 12 + 2 * len0})
                            if (st >= 128 && st < 16384 && (st & 0x7f) == b.u8(s + 4)) options[count++] = st;
                    }
                    for (size_t o = 0; o < count; ++o) {
                        uint64_t st = options[o];
                        if (st != 0 && !SerialFits(st, col0, false)) continue;
                        // A column of any type: the first reading that decodes wins (text before blob).
                        if (st == 7 && col0.affinity == Affinity::Integer) continue;
                        Hit h;
                        if (Build(c, s, h0, withFirst(st), bodyStart, e, 0, false, 0, &h, end)) {
                            readings.emplace_back(k, std::move(h));
                            break;
                        }
                    }
                }
            }
        }
    }
    for (auto& r : readings) {
        bool keep = true;
        for (const auto& o : readings)
            if (o.second.end == r.second.end && o.first != r.first && (o.first == n || r.first != n)) keep = false;
        if (keep) push(r.second);
    }

    // The record header starts at or after the fourth byte: every serial type is intact.
    for (size_t h0 = s + 2; h0 <= s + 12 && h0 < e; ++h0) {
        for (int lh = 1; lh <= 2; ++lh) {
            size_t t0 = h0 + static_cast<size_t>(lh);
            if (t0 < s + 4) continue;
            uint64_t stored = 0;
            size_t limit = e;
            if (h0 >= s + 4) {
                // The stored header length says where the serial types end: only that count is tried.
                if (b.varint(h0, e, &stored) != lh || stored < lh + least || stored > lh + 9 * n || h0 + stored > e) continue;
                limit = h0 + static_cast<size_t>(stored);
            }
            if (!Spend(n)) return;
            fitting = FittingPrefixes(b, t0, limit, n, FitsOf(t), 0, &parsed, &after, &sums);
            for (size_t k = fitting; k >= least && k >= 1; --k) {
                size_t bodyStart = after[k];
                // Without its stored header length, a short record needs a known end.
                bool needEnd = k < n && h0 < s + 4;
                uint64_t hdrLen = bodyStart - h0;
                if (VarintLength(hdrLen) != lh) continue;
                if (h0 >= s + 4 && stored != hdrLen) continue;
                if (h0 < s + 4 && t0 > s + 4 && b.u8(s + 4) != (hdrLen & 0x7f)) continue;
                if (sums[k] == UINT64_MAX) continue;
                uint64_t payload = hdrLen + sums[k];
                size_t lp = static_cast<size_t>(VarintLength(payload));
                if (h0 < s + lp + 1 || h0 > s + lp + 9) continue;
                size_t lr = h0 - s - lp;
                if (needEnd && !endsAt(h0, payload)) continue;
                if (lr < 9) {
                    // The rowid's bytes that survived must still read as the tail of a varint.
                    bool shape = true;
                    for (size_t q = std::max(s + 4, s + lp); q < h0; ++q)
                        if (((b.u8(q) & 0x80) != 0) != (q + 1 < h0)) shape = false;
                    if (!shape) continue;
                }
                int64_t rowid = 0;
                bool known = false;
                if (lp >= 4) {
                    uint64_t v = 0;
                    if (b.varint(s + lp, h0, &v) == static_cast<int>(lr) && static_cast<int64_t>(v) >= 1) {
                        rowid = static_cast<int64_t>(v);
                        known = true;
                    }
                }
                serials.assign(parsed.begin(), parsed.begin() + static_cast<std::ptrdiff_t>(k));
                Hit h;
                if (Build(c, s, h0, serials, bodyStart, e, rowid, known, payload, &h, 0, needEnd ? &ends : nullptr)) push(h);
            }
        }
    }
}

void Carver::CarveRegion(const Ctx& c, size_t s, size_t e, bool freeblock, std::vector<Hit>* out) const {
    if (e > c.page.size()) e = c.page.size();
    if (s >= e) return;
    std::vector<Hit> hits;
    // Every byte of the region is tried as the start of an intact cell, and noted where it looks
    // like the header of a cell freed earlier and then swallowed by a neighbour's freeblock: such a
    // cell still carries its old freeblock header, whose size field points at the end of that block.
    std::vector<size_t>& marks = marks_;
    std::vector<size_t>& loose = loose_;
    marks.clear();
    loose.clear();
    const uint8_t* d = c.page.data();  // [s, e) lies in the page
    size_t columns = c.table->columns.size(), first = freeblock ? s + 4 : s;
    // Positions are first sifted without a branch on the bytes (which are as good as random to
    // the processor): the tests write a flag per position in loops the compiler turns into vector
    // code, and the flagged positions are read off eight flags at a time.
    std::vector<size_t>& sifted = sifted_;
    std::vector<uint8_t>& pass = pass_;
    pass.assign(e - s + 8, 0);
    auto collect = [&](size_t from, size_t to) {  // the flagged positions of [from, to)
        size_t count = 0;
        sifted.resize(to > from ? to - from : 0);
        for (size_t i = from; i < to; i += 8) {
            uint64_t word;
            std::memcpy(&word, pass.data() + (i - s), sizeof word);
            if (!word) continue;
            // Eight flags of 0 or 1, one per byte in memory order, gathered into the bits of a byte.
            unsigned bits = static_cast<unsigned>((LittleEndian(word) * 0x0102040810204080ULL) >> 56);
            if (to - i < 8) bits &= (1u << (to - i)) - 1;
            for (; bits; bits &= bits - 1) sifted[count++] = i + static_cast<size_t>(__builtin_ctz(bits));
        }
        sifted.resize(count);
    };
    // Offsets in a page fit an int; the marks' last position leaves room for their four bytes.
    int length = static_cast<int>(e - s);
    FlagMarks(d + s, pass.data(), 1, length - 3, static_cast<int>(s), static_cast<int>(usable_));
    collect(s + 1, e >= 4 ? e - 3 : s + 1);
    for (size_t q : sifted) {
        size_t size = static_cast<size_t>(d[q + 2] << 8 | d[q + 3]);
        if (q + size <= e) marks.push_back(q);
        else if (!freeblock && q + size <= usable_) loose.push_back(q);  // the old block ran into what is now in use
    }
    // The tests below write every flag from first on; the few before it are cleared.
    std::fill(pass.begin(), pass.begin() + static_cast<std::ptrdiff_t>(std::min(first, e) - s), 0);
    FlagHeads(d + s, pass.data(), static_cast<int>(first - s), length, static_cast<int>(LeastColumns(columns)) + 1,
              columns > 14 ? 127 : static_cast<int>(1 + 9 * columns));
    // The last two positions take the whole test.
    for (size_t q = std::max(first, e >= 2 ? e - 2 : first); q < e; ++q) pass[q - s] = 1;
    collect(first, e);
    // Each try costs a unit of work; those that fail at the head are paid together, before the next
    // full reading and at the end, which leaves the same work as paying each on its own.
    uint64_t owed = 0;
    bool trying = first < e;
    size_t paidTo = first;  // positions before this one are paid for or owed
    for (size_t k = 0; k < sifted.size() && trying; ++k) {
        size_t q = sifted[k];
        CellHead head;
        if (!ReadHead(c.page, q, e, columns, &head)) continue;
        owed += q + 1 - paidTo;
        paidTo = q + 1;
        if (pageWork_ < owed) {
            // Out of work: no later try can pass either.
            pageWork_ = 0;
            trying = false;
            break;
        }
        pageWork_ -= owed;
        owed = 0;
        Hit h;
        if (ReadIntact(c, q, e, head, &h)) hits.push_back(std::move(h));
    }
    if (trying && first < e) owed += e - paidTo;
    if (trying) pageWork_ = pageWork_ < owed ? 0 : pageWork_ - owed;
    std::vector<size_t>& ends = ends_;
    ends.clear();
    for (const Hit& h : hits) ends.push_back(h.start);
    std::vector<size_t>& all = all_;
    all.assign(ends.begin(), ends.end());
    all.insert(all.end(), marks.begin(), marks.end());
    all.push_back(e);
    std::sort(all.begin(), all.end());
    std::vector<size_t>& starts = starts_;
    starts.clear();
    if (freeblock) starts.push_back(s);
    for (size_t q : marks)
        if (std::binary_search(all.begin(), all.end(), q + c.page.u16(q + 2))) starts.push_back(q);
    std::sort(starts.begin(), starts.end());
    ends.insert(ends.end(), starts.begin(), starts.end());
    ends.push_back(e);
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    starts.insert(starts.end(), loose.begin(), loose.end());
    // A freeblock next to the content area joins the unallocated space: its cell follows another,
    // and so do cells freed one after the other.
    for (const Hit& h : hits) starts.push_back(h.end);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<size_t>& work = work_;
    work.assign(starts.rbegin(), starts.rend());
    // Every start lies in [s, e).
    std::vector<bool>& tried = tried_;
    tried.assign(e - s, false);
    while (!work.empty()) {
        size_t d = work.back();
        work.pop_back();
        if (d + 4 >= e || tried[d - s]) continue;
        tried[d - s] = true;
        // What overwrote the cell's head was a freeblock header: a later block (or none) and a size.
        size_t next = c.page.u16(d), size = c.page.u16(d + 2);
        if (!(freeblock && d == s) && (size < 4 || d + size > usable_ || (next != 0 && (next <= d || next >= usable_)))) continue;
        size_t before = hits.size();
        TryDamaged(c, d, e, ends, &hits);
        for (size_t i = before; i < hits.size(); ++i) work.push_back(hits[i].end);
    }
    if (hits.empty()) return;

    // Non-overlapping choice of the largest total weight.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.end < b.end || (a.end == b.end && a.start < b.start); });
    size_t n = hits.size();
    std::vector<double> best(n + 1, 0);
    std::vector<int> prev(n, 0);
    for (size_t i = 0; i < n; ++i) {
        size_t lo = 0, hi = i;  // count of hits ending at or before hits[i].start
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (hits[mid].end <= hits[i].start) lo = mid + 1;
            else hi = mid;
        }
        prev[i] = static_cast<int>(lo);
        best[i + 1] = std::max(best[i], hits[i].weight + best[lo]);
    }
    std::vector<size_t> chosen;
    for (size_t i = n; i > 0;) {
        if (best[i] == best[i - 1]) {
            --i;
        } else {
            chosen.push_back(i - 1);
            i = static_cast<size_t>(prev[i - 1]);
        }
    }
    std::reverse(chosen.begin(), chosen.end());
    for (size_t i : chosen) out->push_back(std::move(hits[i]));
}

void Carver::CarvePage(const Ctx& c, bool includeAllocated, bool leafOnly, size_t rawStart, std::vector<Hit>* out) const {
    pageWork_ = kWorkPerByte * usable_;
    const Bytes& b = c.page;
    size_t hdr = c.pgno == 1 ? 100 : 0;
    size_t n = b.u16(hdr + 3);
    // An interior page that was once a leaf (the root before its first split) keeps old cells in
    // its free space too.
    bool interior = b.u8(hdr) == 5;
    size_t ptrEnd = hdr + (interior ? 12 : 8) + 2 * n;
    bool leaf = b.u8(hdr) == 13 && ptrEnd <= usable_;
    if (!leaf && !(interior && ptrEnd <= usable_)) {
        if (!leafOnly && c.pgno != 1) CarveRegion(c, rawStart, usable_, false, out);
        return;
    }
    for (size_t i = 0; i < n && leaf && includeAllocated; ++i) {
        size_t off = b.u16(hdr + 8 + 2 * i);
        if (off < ptrEnd || off >= usable_) continue;
        Hit h;
        if (TryIntact(c, off, usable_, &h)) out->push_back(std::move(h));
    }
    size_t fb = b.u16(hdr + 1), last = 0;
    for (size_t guard = 0; fb && guard < usable_ / 4; ++guard) {
        if (fb < ptrEnd || fb + 4 > usable_ || fb <= last) break;
        size_t size = b.u16(fb + 2);
        if (size < 4 || fb + size > usable_) break;
        CarveRegion(c, fb, fb + size, true, out);
        last = fb;
        fb = b.u16(fb);
    }
    size_t content = b.u16(hdr + 5);
    if (content == 0) content = 65536;
    if (content > usable_) content = usable_;
    // The cell pointer array once reached further (the page held more cells, or was a leaf before it
    // became the root above its children): those stale offsets are not records.
    size_t from = ptrEnd, run = 0;
    for (size_t q = ptrEnd, prev = 0; q + 2 <= content; q += 2, ++run) {
        size_t v = b.u16(q);
        if (v <= ptrEnd || v >= usable_ || (run && (v > prev ? v - prev : prev - v) < 4)) break;
        prev = v;
    }
    if (run >= 8) from = ptrEnd + 2 * run;
    if (from < content) CarveRegion(c, from, content, false, out);
}

bool Carver::CellPayload(Bytes page, size_t cell, int64_t* rowid, std::string* buf, Bytes* out) const {
    uint64_t plen, id;
    int a = page.varint(cell, usable_, &plen);
    if (!a) return false;
    int r = page.varint(cell + a, usable_, &id);
    if (!r) return false;
    size_t h0 = cell + a + r;
    if (plen > db_.size() + wal_.size()) return false;
    size_t local = LocalSize(plen);
    if (!page.has(h0, local)) return false;
    *rowid = static_cast<int64_t>(id);
    // A payload that does not spill over is read where it lies.
    if (plen <= local) {
        *out = page.sub(h0, local);
        return true;
    }
    buf->assign(reinterpret_cast<const char*>(page.data() + h0), local);
    uint64_t remaining = plen - local;
    uint32_t next = page.u32(h0 + local);
    uint64_t hops = remaining / (usable_ - 4) + 1;
    while (remaining > 0 && hops-- > 0 && next != 0) {
        Bytes ov = Page(next, kLatest);
        if (ov.empty()) break;
        size_t take = static_cast<size_t>(std::min<uint64_t>(remaining, usable_ - 4));
        buf->append(reinterpret_cast<const char*>(ov.data() + 4), take);
        remaining -= take;
        next = ov.u32(0);
    }
    *out = Bytes(reinterpret_cast<const uint8_t*>(buf->data()), buf->size());
    return true;
}

bool Carver::RecordKey(const TableInfo& t, Bytes payload, uint64_t* key, size_t upTo) const {
    uint64_t hdr;
    int n = payload.varint(0, payload.size(), &hdr);
    if (!n || hdr > payload.size() || hdr < static_cast<uint64_t>(n)) return false;
    size_t pos = static_cast<size_t>(n), hdrEnd = static_cast<size_t>(hdr), body = hdrEnd, i = 0;
    KeyBuilder k;
    uint64_t count = 0;
    Value text;
    for (; pos < hdrEnd && i < static_cast<size_t>(kMaxColumns) && count < upTo; ++i) {
        uint64_t st;
        int q = payload.varint(pos, hdrEnd, &st);
        if (!q) return false;
        pos += static_cast<size_t>(q);
        int64_t len = SerialLength(st);
        if (len < 0 || !payload.has(body, static_cast<size_t>(len))) return false;
        const uint8_t* p = payload.data() + body;
        body += static_cast<size_t>(len);
        if (static_cast<int>(i) == t.rowidAlias) continue;
        ++count;
        if (st >= 12) {
            // Stored text need not be valid to be live: text that does not decode keys by its raw bytes.
            if ((st & 1) && encoding_ != TextEncoding::Utf8 && DecodeValue(st, p, static_cast<size_t>(len), encoding_, &text))
                k.Add(text);
            else
                k.Add((st & 1) ? ValueType::Text : ValueType::Blob, 0, 0, reinterpret_cast<const char*>(p), static_cast<size_t>(len));
        } else if (st == 0) {
            k.AddNull();
        } else if (st <= 6) {
            // Numbers are keyed straight from their bytes.
            k.AddInteger(BigEndianInteger(p, static_cast<size_t>(len)));
        } else if (st == 7) {
            k.Add(ValueType::Real, 0, BigEndianReal(p), nullptr, 0);
        } else {
            k.AddInteger(st == 9 ? 1 : 0);
        }
    }
    for (; i < t.columns.size() && count < upTo; ++i) {
        if (static_cast<int>(i) == t.rowidAlias) continue;
        k.Add(t.columns[i].fallback);
        ++count;
    }
    *key = k.Finish(count);
    return true;
}

bool Carver::LiveKey(const TableInfo& t, int64_t rowid, uint64_t* key) const {
    uint32_t pg = t.root;
    for (int depth = 0; depth < 64 && pg; ++depth) {
        Bytes b = Page(pg, kLatest);
        size_t hdr = pg == 1 ? 100 : 0;
        uint8_t type = b.u8(hdr);
        size_t n = b.u16(hdr + 3), ptrs = hdr + (type == 5 ? 12 : 8);
        if ((type != 5 && type != 13) || ptrs + 2 * n > usable_) return false;
        // Cells are in rowid order: the first whose key is not below rowid leads to it.
        auto keyAt = [&](size_t i, int64_t* k) {
            size_t cell = b.u16(ptrs + 2 * i);
            uint64_t v = 0, plen;
            if (type == 5) {
                if (!b.varint(cell + 4, usable_, &v)) return false;
            } else {
                int a = b.varint(cell, usable_, &plen);
                if (!a || !b.varint(cell + a, usable_, &v)) return false;
            }
            *k = static_cast<int64_t>(v);
            return true;
        };
        size_t lo = 0, hi = n;
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            int64_t k;
            if (!keyAt(mid, &k)) return false;
            if (k < rowid) lo = mid + 1;
            else hi = mid;
        }
        if (type == 5) {
            pg = lo < n ? b.u32(b.u16(ptrs + 2 * lo)) : b.u32(hdr + 8);
            continue;
        }
        int64_t found;
        std::string buf;
        Bytes payload;
        if (lo >= n || !CellPayload(b, b.u16(ptrs + 2 * lo), &found, &buf, &payload) || found != rowid) return false;
        return RecordKey(t, payload, key);
    }
    return false;
}

uint64_t Carver::HeadKey(const TableInfo& t, const RowCells& cells) {
    // As RecordKey builds it from a record's first values.
    KeyBuilder k;
    uint64_t count = 0;
    for (size_t i = 0; i < cells.size() && count < kHeadValues; ++i) {
        if (static_cast<int>(i) == t.rowidAlias) continue;
        k.Add(cells.view(i));
        ++count;
    }
    return k.Finish(count);
}

bool Carver::LiveHeadKey(const TableInfo& t, Bytes page, size_t cell, uint64_t* head) const {
    // The first values mostly lie in the page: the chain is read only when they do not.
    uint64_t plen, id;
    int a = page.varint(cell, usable_, &plen);
    int r = a ? page.varint(cell + a, usable_, &id) : 0;
    if (!r || plen > db_.size() + wal_.size()) return false;
    size_t h0 = cell + static_cast<size_t>(a + r);
    Bytes local = page.sub(h0, std::min<size_t>(static_cast<size_t>(plen), LocalSize(plen)));
    if (RecordKey(t, local, head, kHeadValues)) return true;
    int64_t rowid;
    Bytes payload;
    std::string buf;
    return static_cast<uint64_t>(local.size()) != plen && CellPayload(page, cell, &rowid, &buf, &payload) &&
           RecordKey(t, payload, head, kHeadValues);
}

std::vector<uint64_t> Carver::LiveKeysOf(const TableInfo& t, const std::vector<uint64_t>* heads) const {
    // A sorted vector: a hash set of every live row's key cost more than the parse itself.
    std::vector<uint64_t> keys;
    if (t.root == 0 || (heads && heads->empty())) return keys;
    std::vector<uint32_t> leaves;
    size_t cells = 0;
    for (uint32_t pg = 1; pg < ownerLatest_.size(); ++pg) {
        if (ownerLatest_[pg] != static_cast<int>(t.root)) continue;
        Bytes b = Page(pg, kLatest);
        size_t hdr = pg == 1 ? 100 : 0;
        if (b.u8(hdr) != 13) continue;
        leaves.push_back(pg);
        cells += b.u16(hdr + 3);
    }
    keys.reserve(cells);
    // A bit per range of the heads' top bits, sixteen bits per head at least: most live rows are
    // told apart without a search.
    std::vector<bool> headBits;
    unsigned shift = 63;
    if (heads) {
        while (shift > 40 && (uint64_t{1} << (64 - shift)) < 16 * heads->size()) --shift;
        headBits.assign(size_t{1} << (64 - shift), false);
        for (uint64_t h : *heads) headBits[h >> shift] = true;
    }
    auto wanted = [&](Bytes page, size_t cell) {
        // A cell whose first values cannot be read has no key either: CellPayload or RecordKey
        // below would refuse it too.
        uint64_t head;
        return LiveHeadKey(t, page, cell, &head) && headBits[head >> shift] &&
               std::binary_search(heads->begin(), heads->end(), head);
    };
    std::string buf;
    for (uint32_t pg : leaves) {
        Bytes b = Page(pg, kLatest);
        size_t hdr = pg == 1 ? 100 : 0;
        size_t n = b.u16(hdr + 3);
        for (size_t i = 0; i < n && hdr + 8 + 2 * i + 2 <= usable_; ++i) {
            int64_t rowid;
            uint64_t key;
            Bytes payload;
            size_t cell = b.u16(hdr + 8 + 2 * i);
            if (heads && !wanted(b, cell)) continue;
            if (CellPayload(b, cell, &rowid, &buf, &payload) && RecordKey(t, payload, &key)) keys.push_back(key);
        }
    }
    SortKeys(&keys);
    return keys;
}

bool Carver::Recover(const std::vector<TableInfo>& tables, const std::vector<bool>& wanted, const std::vector<uint32_t>& allRoots,
                     const Poll& poll, std::vector<std::vector<Recovered>>* out) {
    out->clear();
    out->resize(tables.size());
    fits_.clear();
    fitsTable_ = nullptr;
    overflowBudget_ = 4 * static_cast<uint64_t>(db_.size() + wal_.size()) + (64u << 20);
    uint32_t pages = std::max(mainPages_, latestPages_);
    ownerLatest_.assign(static_cast<size_t>(pages) + 1, -1);
    std::vector<int> ownerMain(static_cast<size_t>(pages) + 1, -1);
    std::vector<uint32_t> roots(allRoots);
    roots.push_back(1);
    std::unordered_map<uint32_t, size_t> tableOfRoot;
    for (size_t ti = 0; ti < tables.size(); ++ti)
        if (tables[ti].root) tableOfRoot.emplace(tables[ti].root, ti);
    auto tableOf = [&](int root) -> int {
        auto it = tableOfRoot.find(static_cast<uint32_t>(root));
        return it == tableOfRoot.end() ? -1 : static_cast<int>(it->second);
    };
    std::vector<std::vector<RowidRange>> unknown(tables.size());
    for (uint32_t r : roots) {
        if (r == 0 || r > 0x7fffffff) continue;
        int ti = tableOf(static_cast<int>(r));
        Walk(r, kLatest, static_cast<int>(r), &ownerLatest_, ti >= 0 ? &unknown[static_cast<size_t>(ti)] : nullptr);
        Walk(r, kMain, static_cast<int>(r), &ownerMain, nullptr);
    }
    liveOverflow_.assign(static_cast<size_t>(pages) + 1, false);
    const std::vector<bool>& overflow = liveOverflow_;
    // Every live b-tree's overflow pages, those of tables not asked for and of indexes too.
    for (uint32_t pg = 1; pg <= pages; ++pg)
        if (ownerLatest_[pg] != -1) MarkOverflow(pg);

    // Freelist trunks: their head holds page numbers, not old content.
    for (int version : {kMain, kLatest}) {
        std::vector<size_t>& head = version == kMain ? trunkMain_ : trunkLatest_;
        head.assign(static_cast<size_t>(pages) + 1, 0);
        uint32_t trunk = Page(1, version).u32(32);
        for (uint32_t guard = 0; trunk && trunk <= pages && guard < pages && !head[trunk]; ++guard) {
            Bytes tp = Page(trunk, version);
            if (tp.empty()) break;
            head[trunk] = 8 + 4 * static_cast<size_t>(std::min<uint32_t>(tp.u32(4), (usable_ - 8) / 4));
            trunk = tp.u32(0);
        }
    }
    const std::vector<size_t>& trunkHead = trunkLatest_;
    std::unordered_map<uint32_t, std::vector<size_t>> uncommitted;  // page → offsets of its frames past the last commit
    for (const Frame& f : frames_)
        if (!f.committed && f.pgno != 0) uncommitted[f.pgno].push_back(f.offset);

    // The first table declared as each is: its columns' affinities, NOT NULL and defaults and its
    // rowid column are all the carving reads of a table.
    std::vector<size_t> shapeOf(tables.size());
    for (size_t ti = 0; ti < tables.size(); ++ti) {
        shapeOf[ti] = ti;
        for (size_t tj = 0; tj < ti; ++tj)
            if (shapeOf[tj] == tj && SameShape(tables[ti], tables[tj])) {
                shapeOf[ti] = tj;
                break;
            }
    }
    std::vector<std::vector<Hit>> hits(tables.size());
    for (uint32_t pg = 2; pg <= pages; ++pg) {
        if ((pg - 2) % 256 == 0 && poll && !poll(pg - 2, pages - 1)) {
            out->clear();
            out->resize(tables.size());
            return false;
        }
        struct Image {
            Bytes bytes;
            int version;
            bool latest;
        };
        std::vector<Image> images;
        auto cf = committedFrames_.find(pg);
        bool inLog = cf != committedFrames_.end();
        if (pg <= mainPages_) images.push_back({Page(pg, kMain), kMain, !inLog && pg <= latestPages_});
        if (inLog)
            for (int f : cf->second) images.push_back({wal_.sub(frames_[f].offset, pageSize_), f, f == cf->second.back()});
        auto uf = uncommitted.find(pg);
        if (uf != uncommitted.end())
            for (size_t off : uf->second) images.push_back({wal_.sub(off, pageSize_), kMain, false});
        if (images.empty()) continue;

        int owner = ownerLatest_[pg];
        if (owner != -1) {
            int ti = tableOf(owner);
            if (ti < 0 || !wanted[static_cast<size_t>(ti)]) continue;
            for (const Image& im : images) {
                Ctx c{&tables[static_cast<size_t>(ti)], im.bytes, pg, im.version};
                CarvePage(c, !im.latest, true, 0, &hits[static_cast<size_t>(ti)]);
            }
            continue;
        }
        if (overflow[pg]) continue;
        int mainOwner = ownerMain[pg];
        for (const Image& im : images) {
            size_t rawStart = im.latest && trunkHead[pg] ? trunkHead[pg] : 8;
            if (mainOwner != -1) {
                int ti = tableOf(mainOwner);
                if (ti < 0 || !wanted[static_cast<size_t>(ti)]) continue;
                Ctx c{&tables[static_cast<size_t>(ti)], im.bytes, pg, im.version};
                CarvePage(c, true, false, rawStart, &hits[static_cast<size_t>(ti)]);
                continue;
            }
            // A freed page of unknown table goes to one table only, the one whose declared columns
            // explain most of its bytes; among equals the one whose records hold all its columns,
            // then the one whose live rows it still copies, then the first declared. Every table of
            // the schema competes, so what a wanted table gets does not depend on which are wanted.
            // Tables declared alike carve a page alike: each shape is carved once.
            std::vector<std::vector<Hit>> carved(tables.size());
            std::vector<bool> done(tables.size(), false);
            std::tuple<size_t, size_t, size_t, size_t> top{0, 0, 0, 0};
            int winner = -1;
            for (size_t ti = 0; ti < tables.size(); ++ti) {
                const TableInfo& t = tables[ti];
                if (t.columns.empty() || t.root == 0) continue;
                size_t shape = shapeOf[ti];
                if (!done[shape]) {
                    Ctx c{&tables[shape], im.bytes, pg, im.version};
                    CarvePage(c, true, false, rawStart, &carved[shape]);
                    done[shape] = true;
                }
                const std::vector<Hit>& mine = carved[shape];
                if (mine.empty()) continue;
                size_t covered = 0, full = 0, stale = 0;
                for (const Hit& h : mine) {
                    covered += h.end - h.start;
                    full += h.stored == t.columns.size();
                    uint64_t key;
                    if (h.row.rowidKnown && LiveKey(t, h.row.rowid, &key) && key == h.row.key) ++stale;
                }
                std::tuple<size_t, size_t, size_t, size_t> score{covered, full, stale, mine.size()};
                if (score > top) {
                    top = score;
                    winner = static_cast<int>(ti);
                }
            }
            if (winner >= 0 && wanted[static_cast<size_t>(winner)])
                for (Hit& h : carved[shapeOf[static_cast<size_t>(winner)]]) hits[static_cast<size_t>(winner)].push_back(std::move(h));
        }
    }

    for (size_t ti = 0; ti < tables.size(); ++ti) {
        if (!wanted[ti] || hits[ti].empty()) continue;
        const TableInfo& t = tables[ti];
        std::vector<RowidRange>& gaps = unknown[ti];
        std::sort(gaps.begin(), gaps.end());
        std::vector<RowidRange> merged;
        for (const RowidRange& g : gaps) {
            if (!merged.empty() && g.first <= merged.back().second) merged.back().second = std::max(merged.back().second, g.second);
            else merged.push_back(g);
        }
        // The rows without a rowid whose content a live row has: one merge of the sorted keys, since
        // a lookup per row in the live keys of a large table misses the cache at every step.
        // Only live rows whose first values are those of such a row are keyed whole: a row holding
        // other values than the table has columns can match none.
        std::vector<uint64_t> unnamed, heads;
        auto keyed = [&](size_t values) {  // of the first values, those a content key takes
            return values - (t.rowidAlias >= 0 && static_cast<size_t>(t.rowidAlias) < values);
        };
        for (const Hit& h : hits[ti]) {
            const RowCells& cells = h.row.cells;
            if (h.row.rowidKnown || cells.empty()) continue;
            unnamed.push_back(h.row.key);
            if (keyed(cells.size()) == keyed(t.columns.size())) heads.push_back(HeadKey(t, cells));
        }
        std::vector<uint64_t> liveUnnamed;
        if (!unnamed.empty()) {
            std::sort(unnamed.begin(), unnamed.end());
            std::sort(heads.begin(), heads.end());
            std::vector<uint64_t> live = LiveKeysOf(t, &heads);
            std::set_intersection(unnamed.begin(), unnamed.end(), live.begin(), live.end(), std::back_inserter(liveUnnamed));
        }
        // Rows with a rowid first, so a copy that lost its rowid gives way to one that kept it: of
        // those, the first of each content and rowid is kept; of the others, the first of each
        // content no row kept so far has. Found by sorting, not a map of every row's key.
        std::vector<Hit>& found = hits[ti];
        std::vector<size_t> named, unnamedRows;
        for (size_t i = 0; i < found.size(); ++i) {
            Recovered& r = found[i].row;
            if (r.cells.empty()) continue;
            if (r.rowidKnown) {
                auto g = std::upper_bound(merged.begin(), merged.end(), RowidRange(r.rowid, INT64_MAX));
                if (g != merged.begin() && r.rowid > std::prev(g)->first && r.rowid <= std::prev(g)->second) continue;
                uint64_t key;
                if (LiveKey(t, r.rowid, &key) && (key == r.key || r.partial)) continue;
                named.push_back(i);
            } else if (!std::binary_search(liveUnnamed.begin(), liveUnnamed.end(), r.key)) {
                unnamedRows.push_back(i);
            }
        }
        auto keyOf = [&](size_t i) { return found[i].row.key; };
        std::vector<bool> keep(found.size(), false);
        std::vector<size_t> byKey(named);
        std::stable_sort(byKey.begin(), byKey.end(), [&](size_t a, size_t b) {
            return keyOf(a) != keyOf(b) ? keyOf(a) < keyOf(b) : found[a].row.rowid < found[b].row.rowid;
        });
        std::vector<uint64_t> keptKeys;
        for (size_t j = 0; j < byKey.size(); ++j) {
            size_t i = byKey[j];
            if (j && keyOf(byKey[j - 1]) == keyOf(i) && found[byKey[j - 1]].row.rowid == found[i].row.rowid) continue;
            keep[i] = true;
            if (keptKeys.empty() || keptKeys.back() != keyOf(i)) keptKeys.push_back(keyOf(i));
        }
        byKey = unnamedRows;
        std::stable_sort(byKey.begin(), byKey.end(), [&](size_t a, size_t b) { return keyOf(a) < keyOf(b); });
        for (size_t j = 0; j < byKey.size(); ++j) {
            size_t i = byKey[j];
            if ((j && keyOf(byKey[j - 1]) == keyOf(i)) || std::binary_search(keptKeys.begin(), keptKeys.end(), keyOf(i))) continue;
            keep[i] = true;
        }
        std::vector<Recovered> kept;
        for (const std::vector<size_t>* list : {&named, &unnamedRows})
            for (size_t i : *list)
                if (keep[i]) kept.push_back(std::move(found[i].row));
        // A row cut short where a whole copy of it was found too (an older image in the log) is that copy.
        auto covers = [&](const Recovered& whole, const Recovered& cut) {
            if (whole.partial || whole.cells.size() < cut.cells.size()) return false;
            for (size_t i = 0; i < cut.cells.size(); ++i) {
                if (static_cast<int>(i) == t.rowidAlias) continue;
                if (!whole.cells.Same(i, cut.cells, i + 1 == cut.cells.size())) return false;
            }
            return true;
        };
        // Whole rows are looked up by the key of the values before the cut one, for each cut length.
        auto head = [&](const Recovered& r, size_t m) { return ContentKey(r.cells, m - 1, tables[ti].rowidAlias); };
        std::unordered_set<size_t> cutLengths;
        for (const Recovered& r : kept)
            if (r.partial && !r.cells.empty()) cutLengths.insert(r.cells.size());
        std::unordered_map<uint64_t, std::vector<size_t>> wholeByHead;
        for (size_t m : cutLengths)
            for (size_t j = 0; j < kept.size(); ++j)
                if (!kept[j].partial && kept[j].cells.size() >= m) wholeByHead[head(kept[j], m) ^ m].push_back(j);
        std::vector<bool> dup(kept.size(), false);
        for (size_t i = 0; i < kept.size(); ++i) {
            if (!kept[i].partial || kept[i].cells.empty()) continue;
            auto it = wholeByHead.find(head(kept[i], kept[i].cells.size()) ^ kept[i].cells.size());
            if (it == wholeByHead.end()) continue;
            for (size_t j : it->second)
                if (j != i && covers(kept[j], kept[i])) dup[i] = true;
        }
        std::vector<Recovered> rows;
        for (size_t i = 0; i < kept.size(); ++i)
            if (!dup[i]) rows.push_back(std::move(kept[i]));
        (*out)[ti] = std::move(rows);
    }
    return true;
}

}  // namespace deepsift
