#include "query/schema_memo.h"

namespace qp {
namespace {

// One entry per attached connection; attach and detach pair with the
// connection's open and close, so a pointer is never reused while listed.
std::map<sqlite3*, SchemaMemo>& memos() {
    static std::map<sqlite3*, SchemaMemo> byConnection;
    return byConnection;
}

}  // namespace

void SchemaMemo::forget() {
    viewsKnown = false;
    viewsOk = false;
    views.clear();
    columns.clear();
    geometries.clear();
    counts.clear();
    countTextBytes = 0;
}

void attachSchemaMemo(sqlite3* db) {
    memos()[db];
}

void detachSchemaMemo(sqlite3* db) {
    memos().erase(db);
}

SchemaMemo* schemaMemoOf(sqlite3* db) {
    auto& all = memos();
    if (all.empty()) return nullptr;
    auto found = all.find(db);
    return found == all.end() ? nullptr : &found->second;
}

void refreshSchemaMemo(sqlite3* db) {
    SchemaMemo* memo = schemaMemoOf(db);
    if (!memo) return;
    long long version = -1;
    Statement stmt = prepareStatement(db, "PRAGMA data_version");
    if (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW)
        version = sqlite3_column_int64(stmt.get(), 0);
    if (version < 0 || version != memo->dataVersion) memo->forget();
    memo->dataVersion = version;
}

std::optional<long long> rememberedCount(sqlite3* db, std::string_view countSql) {
    SchemaMemo* memo = schemaMemoOf(db);
    if (!memo) return std::nullopt;
    auto found = memo->counts.find(countSql);
    if (found == memo->counts.end()) return std::nullopt;
    return found->second;
}

void rememberCount(sqlite3* db, std::string_view countSql, long long count) {
    SchemaMemo* memo = schemaMemoOf(db);
    if (!memo || count < 0 || countSql.size() > SchemaMemo::kCountTextBytes) return;
    if (memo->countTextBytes + countSql.size() > SchemaMemo::kCountTextBytes) {
        memo->counts.clear();
        memo->countTextBytes = 0;
    }
    auto [entry, added] = memo->counts.emplace(std::string(countSql), count);
    if (added)
        memo->countTextBytes += countSql.size();
    else
        entry->second = count;
}

}  // namespace qp
