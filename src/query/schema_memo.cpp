/*
 * Keeps answers and prepared statements for one connection and drops them when they go stale.
 * refreshSchemaMemo comes first in a request: it compares the database's data version with the
 * remembered one and calls forget on a difference, so later lookups match the current data. Page
 * statements and counts are bounded by clearing the whole map, which is why room is reserved
 * before keptPageStatement hands out pointers.
 */
#include "query/schema_memo.h"

namespace qp {

void SchemaMemo::forget() {
    viewsKnown = false;
    viewsOk = false;
    views.clear();
    columns.clear();
    geometries.clear();
    counts.clear();
    // Each byte total is zeroed with its map, or later bounds would count texts that are gone.
    countTextBytes = 0;
    pageStatements.clear();
    pageTextBytes = 0;
    keyTrails.clear();
    keyTrailBytes = 0;
    databaseReady = false;
    metadataMissing = false;
}

void refreshSchemaMemo(sqlite3* db, SchemaMemo& memo) {
    long long version = -1;
    if (!memo.versionQuery) memo.versionQuery = prepareStatement(db, "PRAGMA data_version");
    sqlite3_stmt* stmt = memo.versionQuery.get();
    if (stmt && sqlite3_step(stmt) == SQLITE_ROW) version = sqlite3_column_int64(stmt, 0);
    if (stmt) sqlite3_reset(stmt);
    // -1 means the version could not be read; the memo is then emptied on each call, since nothing
    // proves it current.
    if (version < 0 || version != memo.dataVersion) memo.forget();
    memo.dataVersion = version;
}

sqlite3_stmt* keptStatement(SchemaMemo* memo, sqlite3* db, std::string_view sql) {
    if (!memo) return nullptr;
    auto found = memo->kept.find(sql);
    if (found == memo->kept.end()) {
        Statement stmt = prepareStatement(db, std::string(sql));
        if (!stmt) return nullptr;
        found = memo->kept.emplace(std::string(sql), std::move(stmt)).first;
    }
    sqlite3_reset(found->second.get());
    return found->second.get();
}

void reservePageStatements(SchemaMemo& memo, size_t count, size_t textBytes) {
    // The texts are all counted as new: with 60 kept, asking for 5 clears the map even if those 5
    // are in it.
    if (memo.pageStatements.size() + count <= SchemaMemo::kPageStatements &&
        memo.pageTextBytes + textBytes <= SchemaMemo::kPageTextBytes)
        return;
    memo.pageStatements.clear();
    memo.pageTextBytes = 0;
}

sqlite3_stmt* keptPageStatement(SchemaMemo& memo, sqlite3* db, std::string_view sql) {
    auto found = memo.pageStatements.find(sql);
    if (found != memo.pageStatements.end()) {
        sqlite3_reset(found->second.get());
        // sqlite3_reset keeps bound values, so the last request's parameters must be cleared
        // separately.
        sqlite3_clear_bindings(found->second.get());
        return found->second.get();
    }
    Statement stmt = prepareStatement(db, std::string(sql));
    if (!stmt) return nullptr;
    memo.pageTextBytes += sql.size();
    return memo.pageStatements.emplace(std::string(sql), std::move(stmt)).first->second.get();
}

std::optional<long long> rememberedCount(SchemaMemo* memo, std::string_view countSql) {
    if (!memo) return std::nullopt;
    auto found = memo->counts.find(countSql);
    if (found == memo->counts.end()) return std::nullopt;
    return found->second;
}

void rememberCount(SchemaMemo* memo, std::string_view countSql, long long count) {
    if (!memo || count < 0 || countSql.size() > SchemaMemo::kCountTextBytes) return;
    if (memo->countTextBytes + countSql.size() > SchemaMemo::kCountTextBytes) {
        memo->counts.clear();
        memo->countTextBytes = 0;
    }
    auto [entry, added] = memo->counts.emplace(std::string(countSql), count);
    // Only a new entry adds its text; a repeated one just gets the new count, so the total stays
    // the sum of the keys.
    if (added)
        memo->countTextBytes += countSql.size();
    else
        entry->second = count;
}

}  // namespace qp
