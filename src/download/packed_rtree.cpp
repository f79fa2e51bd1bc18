#include "download/packed_rtree.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

// One cell of a node: a row id (leaves) or a child node number, and its box
// (minx, maxx, miny, maxy) as the 32-bit floats the tree stores.
struct Cell {
    sqlite3_int64 id;
    float box[4];
};

// A double as the float that does not shrink the box: rounded down for a
// minimum, up for a maximum (as SQLite's R-tree rounds its coordinates).
float roundedDown(double value) {
    float f = static_cast<float>(value);
    if (static_cast<double>(f) > value) f = std::nextafter(f, -INFINITY);
    return f;
}
float roundedUp(double value) {
    float f = static_cast<float>(value);
    if (static_cast<double>(f) < value) f = std::nextafter(f, INFINITY);
    return f;
}

void putBigEndian(unsigned char* out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

// Writes one node and the rows that point into it.
class NodeWriter {
  public:
    NodeWriter(sqlite3* db, const std::string& rtree) : db_(db) {
        const std::string name = quotedName(rtree);
        node_ = prepareStatement(
            db, sqlFormat("INSERT OR REPLACE INTO \"%s_node\" (nodeno, data) VALUES (?, ?)",
                          name.c_str()));
        rowid_ = prepareStatement(
            db, sqlFormat("INSERT INTO \"%s_rowid\" (rowid, nodeno) VALUES (?, ?)", name.c_str()));
        parent_ = prepareStatement(
            db, sqlFormat("INSERT INTO \"%s_parent\" (nodeno, parentnode) VALUES (?, ?)",
                          name.c_str()));
        TableResult size(
            db, sqlFormat("SELECT length(data) FROM \"%s_node\" WHERE nodeno = 1", name.c_str()));
        if (size.ok() && size.rows() == 1 && size.cell(0, 0)) nodeSize_ = parseInt(size.cell(0, 0));
    }

    bool ok() const { return node_ && rowid_ && parent_ && capacity() >= 2; }
    // Cells a node holds: the node size less its 4-byte header, 24 bytes a cell.
    size_t capacity() const { return nodeSize_ > 4 ? static_cast<size_t>(nodeSize_ - 4) / 24 : 0; }

    // Writes `cells` as node `number` (depth is stored in the root only);
    // leaf cells get their %_rowid rows, inner cells their %_parent rows.
    bool write(sqlite3_int64 number, const Cell* cells, size_t count, bool leaf, int depth) {
        std::vector<unsigned char> data(static_cast<size_t>(nodeSize_), 0);
        putBigEndian(data.data(), number == 1 ? static_cast<uint64_t>(depth) : 0, 2);
        putBigEndian(data.data() + 2, count, 2);
        for (size_t i = 0; i < count; ++i) {
            unsigned char* cell = data.data() + 4 + 24 * i;
            putBigEndian(cell, static_cast<uint64_t>(cells[i].id), 8);
            for (int k = 0; k < 4; ++k) {
                uint32_t bits;
                std::memcpy(&bits, &cells[i].box[k], sizeof bits);
                putBigEndian(cell + 8 + 4 * k, bits, 4);
            }
            sqlite3_stmt* link = leaf ? rowid_.get() : parent_.get();
            sqlite3_bind_int64(link, 1, cells[i].id);
            sqlite3_bind_int64(link, 2, number);
            if (!done(link)) return false;
        }
        sqlite3_bind_int64(node_.get(), 1, number);
        sqlite3_bind_blob(node_.get(), 2, data.data(), nodeSize_, SQLITE_STATIC);
        return done(node_.get());
    }

  private:
    bool done(sqlite3_stmt* statement) {
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        return rc == SQLITE_DONE;
    }

    sqlite3* db_;
    Statement node_, rowid_, parent_;
    int nodeSize_ = 0;
};

// The cell of a parent for a node of `cells`: the node's number and the
// box around them all.
Cell enclosing(sqlite3_int64 number, const Cell* cells, size_t count) {
    Cell parent{number, {cells[0].box[0], cells[0].box[1], cells[0].box[2], cells[0].box[3]}};
    for (size_t i = 1; i < count; ++i) {
        parent.box[0] = std::min(parent.box[0], cells[i].box[0]);
        parent.box[1] = std::max(parent.box[1], cells[i].box[1]);
        parent.box[2] = std::min(parent.box[2], cells[i].box[2]);
        parent.box[3] = std::max(parent.box[3], cells[i].box[3]);
    }
    return parent;
}

}  // namespace

unsigned hilbertKey(double x, double y, const double extent[4]) {
    constexpr unsigned kSide = 1u << 16;
    auto cell = [](double value, double low, double high) {
        if (!(high > low)) return 0u;
        double scaled = (value - low) / (high - low) * (kSide - 1);
        if (!(scaled > 0)) return 0u;
        return scaled >= kSide - 1 ? kSide - 1 : static_cast<unsigned>(scaled);
    };
    unsigned px = cell(x, extent[0], extent[1]), py = cell(y, extent[2], extent[3]);
    unsigned key = 0;
    for (unsigned s = kSide / 2; s > 0; s /= 2) {
        const unsigned rx = (px & s) ? 1 : 0, ry = (py & s) ? 1 : 0;
        key += s * s * ((3 * rx) ^ ry);
        if (ry == 0) {  // rotate the quadrant
            if (rx == 1) {
                px = s - 1 - px;
                py = s - 1 - py;
            }
            std::swap(px, py);
        }
    }
    return key;
}

bool fillPackedRtree(sqlite3* db, const std::string& rtree, sqlite3_stmt* entries,
                     std::string& reason) {
    NodeWriter writer(db, rtree);
    // SQLite's reason, taken when a step failed and before anything else
    // runs on the connection.
    auto failed = [&] {
        reason = sqlite3_errmsg(db);
        return false;
    };
    if (!writer.ok()) return failed();
    const size_t capacity = writer.capacity();
    // Node 1 is the root; the others are numbered from 2 as they are written.
    sqlite3_int64 next = 2;
    std::vector<Cell> pending, level;
    pending.reserve(capacity);
    bool single = true;  // all entries fit the root, a leaf
    int rc;
    while ((rc = sqlite3_step(entries)) == SQLITE_ROW) {
        Cell cell{sqlite3_column_int64(entries, 0),
                  {roundedDown(sqlite3_column_double(entries, 1)),
                   roundedUp(sqlite3_column_double(entries, 2)),
                   roundedDown(sqlite3_column_double(entries, 3)),
                   roundedUp(sqlite3_column_double(entries, 4))}};
        if (pending.size() == capacity) {
            single = false;
            if (!writer.write(next, pending.data(), pending.size(), true, 0)) return failed();
            level.push_back(enclosing(next++, pending.data(), pending.size()));
            pending.clear();
        }
        pending.push_back(cell);
    }
    if (rc != SQLITE_DONE) return failed();
    if (pending.empty()) return true;  // no geometry: the empty root stays
    if (single) return writer.write(1, pending.data(), pending.size(), true, 0) || failed();
    if (!writer.write(next, pending.data(), pending.size(), true, 0)) return failed();
    level.push_back(enclosing(next++, pending.data(), pending.size()));

    // The inner levels, each packed from the one below, up to a root.
    int depth = 1;
    while (level.size() > capacity) {
        std::vector<Cell> upper;
        for (size_t at = 0; at < level.size(); at += capacity) {
            const size_t count = std::min(capacity, level.size() - at);
            if (!writer.write(next, level.data() + at, count, false, 0)) return failed();
            upper.push_back(enclosing(next++, level.data() + at, count));
        }
        level.swap(upper);
        ++depth;
    }
    return writer.write(1, level.data(), level.size(), false, depth) || failed();
}

}  // namespace qp
