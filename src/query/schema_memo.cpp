#include "query/schema_memo.h"

namespace qp {

void SchemaMemo::forget() {
    viewsKnown = false;
    viewsOk = false;
    views.clear();
    columns.clear();
    geometries.clear();
    counts.clear();
    countTextBytes = 0;
}

void refreshSchemaMemo(sqlite3* db, SchemaMemo& memo) {
    long long version = -1;
    Statement stmt = prepareStatement(db, "PRAGMA data_version");
    if (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW)
        version = sqlite3_column_int64(stmt.get(), 0);
    if (version < 0 || version != memo.dataVersion) memo.forget();
    memo.dataVersion = version;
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
    if (added)
        memo->countTextBytes += countSql.size();
    else
        entry->second = count;
}

}  // namespace qp
