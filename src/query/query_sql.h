// The SQL of a request: the filter-mode SELECT over the view, the mode switch
// that every result producer goes through, and the guarded prepare.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "request/request_context.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"

namespace qp {

// The statement for the request's mode: buildAggregateSql when q is exactly
// "aggregate", else buildFilterSql.
std::string buildQuerySql(RequestContext& request);

// SELECT * (or the shown columns, or the select list) FROM the view,
// WHERE/AND for every usable filter row, ORDER BY the order-by columns (DESC
// where a row asks for it). With shown columns, the Shapefile, GeoJSON,
// GeoPackage, SpatiaLite and map formats keep the view's geometry column too.
std::string buildFilterSql(const RequestContext& request);

// The filter statement's rows after a key: its conditions (as one term) and
// "<key> > ?3" (< for `descending`), its ORDER BY, "LIMIT ?1 OFFSET ?2".
std::string buildContinuationSql(const RequestContext& request, const std::string& key,
                                 bool descending);

// The statement that counts the rows of the request's statement: that
// statement without its ORDER BY (the order changes no count) inside
// "SELECT count(*) FROM (...)", cut with "LIMIT <limit>" when `limit` is above
// 0, so counting stops there.
std::string buildCountSql(RequestContext& request, long long limit);

// The request's statement, prepared on the instance database, or an empty
// owner when it cannot be prepared. A request that names anything but a
// view of the database, or a column that is not a column of that view, is
// refused the same way, so no crafted request reads tables or reflects text.
Statement prepareRequestQuery(RequestContext& request);

// A statement of a result page: owned by the request, or kept prepared in
// the connection's schema memo (query/schema_memo.h) and only borrowed.
// reset() lets go of it: an owned one is finalized, a kept one reset, so no
// step of this request reaches the next one.
class PageStatement {
  public:
    PageStatement() = default;
    explicit PageStatement(Statement owned) : owned_(std::move(owned)), stmt_(owned_.get()) {}
    static PageStatement borrowed(sqlite3_stmt* kept) {
        PageStatement statement;
        statement.stmt_ = kept;
        return statement;
    }
    PageStatement(PageStatement&& other) noexcept
        : owned_(std::move(other.owned_)), stmt_(other.stmt_) {
        other.stmt_ = nullptr;
    }
    PageStatement& operator=(PageStatement&& other) noexcept {
        if (this != &other) {
            reset();
            owned_ = std::move(other.owned_);
            stmt_ = other.stmt_;
            other.stmt_ = nullptr;
        }
        return *this;
    }
    ~PageStatement() { reset(); }

    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }
    void reset() {
        if (stmt_ && !owned_) sqlite3_reset(stmt_);
        owned_.reset();
        stmt_ = nullptr;
    }

  private:
    Statement owned_;
    sqlite3_stmt* stmt_ = nullptr;
};

// The two statements of a result page, behind the same guard. In the server
// mode both are kept prepared for the connection, by their texts.
struct PageQueries {
    PageStatement count;  // buildCountSql with the given limit: one row, the count
    std::string countSql;
    // The count the request's schema memo kept for countSql
    // (query/schema_memo.h); `count` is then not prepared.
    std::optional<long long> counted;
    // The request's statement followed by "LIMIT ?1 OFFSET ?2". The limit and
    // offset are parameters, not constants, so SQLite plans the statement as
    // it plans it without them (a constant limit can change the plan); its
    // sorts keep rows of equal keys in the order the scan delivers them,
    // with or without a limit. A page is therefore exactly the slice of rows
    // that stepping the whole statement reaches there, ties included.
    PageStatement rows;
    // Without the statements: why, when the database was locked or the
    // request must stop (support/request_guard.h lockOrStopFailure).
    std::optional<Failure> failure;
};
// Both statements empty (and nothing counted) when the request is refused
// or either cannot be prepared.
PageQueries prepareRequestPageQueries(RequestContext& request, long long countLimit);

}  // namespace qp
