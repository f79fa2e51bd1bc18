// Filling an SQLite R-tree virtual table in one pass, as a packed tree.
// SQLite's own insertion (an R*-tree with forced reinsertion) needs tens of
// microseconds an entry, half a minute for a million features; a tree
// packed from entries sorted along a Hilbert curve is written in a second
// or two and answers queries as well. The nodes are written into the
// table's shadow tables (%_node, %_rowid, %_parent) in SQLite's own node
// format, so SQLite reads and updates the tree as one it built itself.
#pragma once

#include <sqlite3.h>

#include <string>

namespace qp {

// Fills the empty R-tree `rtree` (a 2-dimensional rtree(id, minx, maxx,
// miny, maxy) just created on `db`) with the rows of `entries`, a statement
// whose rows are (id, minx, maxx, miny, maxy) in the order to pack them.
// False on any error, with SQLite's reason in `reason`; the caller tells the
// administrator in the words of its download.
bool fillPackedRtree(sqlite3* db, const std::string& rtree, sqlite3_stmt* entries,
                     std::string& reason);

// The position of a point along a Hilbert curve of 2^16 x 2^16 cells over
// the extent (minx, maxx, miny, maxy): nearby points get nearby keys.
unsigned hilbertKey(double x, double y, const double extent[4]);

}  // namespace qp
