// Deep result pages of the server mode continued from a key: a connection
// that keeps a schema memo remembers, per query, the key of the last row of
// each page it listed, and a later page of the same query (the next one, or
// any after it) steps on from the nearest such key instead of past every
// row before it. The rows, and so the page's bytes, are exactly the ones
// LIMIT/OFFSET gives: a query continues only where its rows provably follow
// the key, one row per key, in the key's order:
// - the view has one registered row-id column (views_geometry_columns) that
//   is a result column of the query and stands for the rowid of a rowid
//   table;
// - the view is a plain SELECT over that one table (no join, ORDER BY,
//   GROUP BY, DISTINCT, LIMIT, compound, subquery or INDEXED BY);
// - the query is ordered by that column alone, or not ordered at all, and
//   SQLite plans both the query and its continuation as one pass over the
//   table in rowid order (its EXPLAIN QUERY PLAN);
// - every page's rows are seen to rise (fall, ordered downwards) by key.
// Anything else pages by OFFSET, as the CGI program always does. The memo
// drops the keys whenever the database changes.
#pragma once

#include <sqlite3.h>

#include <vector>

#include "query/query_sql.h"
#include "request/request_context.h"

namespace qp {

struct KeyTrail;

// The rows of one result page in filter mode.
class PageRows {
  public:
    // `queries` are the page's prepared statements; without a schema memo,
    // or for a query that cannot continue, every page pages by OFFSET.
    PageRows(RequestContext& request, const PageQueries& queries);
    ~PageRows();
    PageRows(const PageRows&) = delete;
    PageRows& operator=(const PageRows&) = delete;

    // The statement, bound, that yields `count` rows (all for -1) from index
    // `first` of the query: the page's own statement with OFFSET, or the
    // continuation from the nearest remembered key before `first`. Both
    // have the same result columns.
    sqlite3_stmt* start(long long first, long long count);
    // Notes the key of the current row of `statement`, row `index` of the
    // query, as the page reads its rows in order.
    void note(sqlite3_stmt* statement, long long index);
    // Remembers the key noted for row `index`, the page's last listed row.
    void keep(long long index);

    // Whether the query continues from keys (for tests).
    bool continues() const;

  private:
    KeyTrail* trail_ = nullptr;
    sqlite3_stmt* rows_ = nullptr;
    sqlite3_stmt* started_ = nullptr;
    long long lastIndex_ = -1;
    long long lastKey_ = 0;
    std::vector<std::pair<long long, long long>> noted_;  // index, key
};

}  // namespace qp
