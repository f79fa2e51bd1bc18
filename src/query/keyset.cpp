#include "query/keyset.h"

#include <cctype>
#include <string>
#include <string_view>

#include "query/catalog.h"
#include "query/schema_memo.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

// The one distinct registered row-id column of the view; none when there is
// no registration, several, or the lookup fails.
Text registeredRowIdColumn(sqlite3* db, const std::string& view) {
    Statement stmt = prepareStatement(db,
                                      "SELECT DISTINCT view_rowid FROM views_geometry_columns "
                                      "WHERE Lower(view_name) = Lower(?1)");
    if (!stmt) return std::nullopt;
    sqlite3_bind_text(stmt.get(), 1, view.c_str(), static_cast<int>(view.size()), SQLITE_TRANSIENT);
    Text column;
    int rows = 0;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
        if (!text) return std::nullopt;
        column = std::string(reinterpret_cast<const char*>(text));
        ++rows;
    }
    if (rows != 1) return std::nullopt;
    return column;
}

// The SQL words of a text, upper-cased, and its punctuation, one token each;
// quoted names as one token with their quotes, literals as "'", comments
// left out.
std::vector<std::string> sqlTokens(std::string_view sql) {
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at < sql.size()) {
        const char c = sql[at];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++at;
        } else if (sql.compare(at, 2, "--") == 0) {
            at = sql.find('\n', at);
            if (at == std::string_view::npos) at = sql.size();
        } else if (sql.compare(at, 2, "/*") == 0) {
            at = sql.find("*/", at + 2);
            at = at == std::string_view::npos ? sql.size() : at + 2;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            size_t end = at + 1;
            for (;;) {
                end = sql.find(close, end);
                if (end == std::string_view::npos) return {};  // unterminated: no tokens
                // A doubled quote stands for itself.
                if (close != ']' && end + 1 < sql.size() && sql[end + 1] == close) {
                    end += 2;
                    continue;
                }
                break;
            }
            tokens.push_back(c == '\'' ? std::string("'")
                                       : std::string(sql.substr(at, end + 1 - at)));
            at = end + 1;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
                   static_cast<unsigned char>(c) >= 0x80) {
            size_t end = at;
            while (end < sql.size() &&
                   (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_' ||
                    sql[end] == '$' || static_cast<unsigned char>(sql[end]) >= 0x80))
                ++end;
            std::string word(sql.substr(at, end - at));
            for (char& letter : word)
                letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
            tokens.push_back(std::move(word));
            at = end;
        } else {
            tokens.push_back(std::string(1, c));
            ++at;
        }
    }
    return tokens;
}

// A name token without its quotes (a bare word as written, upper-cased).
std::string unquotedName(const std::string& token) {
    if (token.size() >= 2 && (token[0] == '"' || token[0] == '`' || token[0] == '[')) {
        std::string name = token.substr(1, token.size() - 2);
        if (token[0] != '[') {
            const std::string doubled(2, token[0]);
            for (size_t at = name.find(doubled); at != std::string::npos;
                 at = name.find(doubled, at + 1))
                name.erase(at, 1);
        }
        return name;
    }
    return token;
}

// Whether the view's own SQL is "CREATE VIEW ... AS SELECT <columns> FROM
// <table> [WHERE <condition>]" with nothing that could change the number of
// rows per key or their order: `table` gets the table's name.
bool isPlainSelectOverOneTable(sqlite3* db, const std::string& view, std::string& table) {
    Statement stmt =
        prepareStatement(db, "SELECT sql FROM sqlite_master WHERE type = 'view' AND name = ?1");
    if (!stmt) return false;
    sqlite3_bind_text(stmt.get(), 1, view.c_str(), static_cast<int>(view.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW || !sqlite3_column_text(stmt.get(), 0)) return false;
    const std::vector<std::string> tokens =
        sqlTokens(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
    static const char* const kRefused[] = {"ORDER",     "GROUP",  "DISTINCT", "LIMIT",    "UNION",
                                           "INTERSECT", "EXCEPT", "JOIN",     "WINDOW",   "OVER",
                                           "HAVING",    "WITH",   "VALUES",   "INDEXED",  "NATURAL",
                                           "CROSS",     "OFFSET", "FILTER",   "RECURSIVE"};
    int selects = 0, froms = 0;
    size_t from = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        for (const char* word : kRefused)
            if (tokens[i] == word) return false;
        if (tokens[i] == "SELECT") ++selects;
        if (tokens[i] == "FROM") {
            ++froms;
            from = i;
        }
    }
    if (selects != 1 || froms != 1 || from + 1 >= tokens.size()) return false;
    // FROM <name>, then the end or WHERE: no alias, schema, list or subquery.
    const std::string& name = tokens[from + 1];
    if (name == "(" || name == "'" || name.size() == 0) return false;
    if (from + 2 < tokens.size() && tokens[from + 2] != "WHERE" && tokens[from + 2] != ";")
        return false;
    table = unquotedName(name);
    return true;
}

// Whether `column` of `table` is the table's rowid: the rowid itself (of a
// table with no column of that name) or its INTEGER PRIMARY KEY alias.
bool isRowId(sqlite3* db, const std::string& table, const std::string& column) {
    // A WITHOUT ROWID table has none.
    Statement list = prepareStatement(
        db, "SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1");
    if (!list) return false;
    sqlite3_bind_text(list.get(), 1, table.c_str(), static_cast<int>(table.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(list.get()) != SQLITE_ROW || sqlite3_column_int(list.get(), 0) != 0)
        return false;
    Statement info = prepareStatement(db, "SELECT name, type, pk FROM pragma_table_info(?1)");
    if (!info) return false;
    sqlite3_bind_text(info.get(), 1, table.c_str(), static_cast<int>(table.size()),
                      SQLITE_TRANSIENT);
    int keys = 0;
    bool named = false, integerKey = false;
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0));
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
        const bool key = sqlite3_column_int(info.get(), 2) > 0;
        keys += key ? 1 : 0;
        if (name && equalsIgnoreCase(name, column)) {
            named = true;
            integerKey = key && type && equalsIgnoreCase(type, "INTEGER");
        }
    }
    if (!named)
        return equalsIgnoreCase(column, "rowid") || equalsIgnoreCase(column, "oid") ||
               equalsIgnoreCase(column, "_rowid_");
    // (An INTEGER PRIMARY KEY DESC is no alias either: the continuation's
    // plan, which must search the rowid, tells it apart.)
    return integerKey && keys == 1;
}

// The details of the statement's EXPLAIN QUERY PLAN, one per line of it.
std::vector<std::string> planOf(sqlite3* db, sqlite3_stmt* statement) {
    std::vector<std::string> lines;
    const char* sql = sqlite3_sql(statement);
    if (!sql) return lines;
    Statement plan = prepareStatement(db, std::string("EXPLAIN QUERY PLAN ") + sql);
    if (!plan) return lines;
    while (sqlite3_step(plan.get()) == SQLITE_ROW) {
        const unsigned char* detail = sqlite3_column_text(plan.get(), 3);
        lines.push_back(detail ? reinterpret_cast<const char*>(detail) : "");
    }
    return lines;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Decides whether the query's rows follow a key, and prepares its
// continuation when they do.
void traceKey(RequestContext& request, sqlite3_stmt* rows, KeyTrail& trail) {
    sqlite3* db = request.db;
    if (!request.vw || (request.q && *request.q == "aggregate")) return;
    const Text key = registeredRowIdColumn(db, *request.vw);
    if (!key) return;
    // Ordered by the key alone, or not ordered.
    int orders = 0;
    for (const OrderItem& row : request.orderRows) {
        if (!row.column) continue;
        if (++orders > 1 || !sameName(*row.column, *key)) return;
        trail.descending = row.descending;
    }
    // The key among the result columns, standing for the table's rowid.
    const int columns = sqlite3_column_count(rows);
    for (int i = 0; i < columns && trail.keyColumn < 0; ++i) {
        const char* name = sqlite3_column_name(rows, i);
        if (name && sameName(name, *key)) trail.keyColumn = i;
    }
    if (trail.keyColumn < 0) return;
    const char* database = sqlite3_column_database_name(rows, trail.keyColumn);
    const char* table = sqlite3_column_table_name(rows, trail.keyColumn);
    const char* origin = sqlite3_column_origin_name(rows, trail.keyColumn);
    if (!database || !table || !origin || std::string_view(database) != "main") return;
    std::string viewTable;
    if (!isPlainSelectOverOneTable(db, *request.vw, viewTable) ||
        !equalsIgnoreCase(viewTable, table) || !isRowId(db, table, origin))
        return;
    // One pass over the table, in rowid order (downwards only when ordered so).
    const std::vector<std::string> plan = planOf(db, rows);
    const std::string scan = std::string("SCAN ") + table;
    const std::string search = std::string("SEARCH ") + table + " USING INTEGER PRIMARY KEY (";
    if (plan.size() != 1 || (plan[0] != scan && !startsWith(plan[0], search))) return;
    Statement continuation =
        prepareStatement(db, buildContinuationSql(request, *key, trail.descending));
    if (!continuation) return;
    const std::vector<std::string> continued = planOf(db, continuation.get());
    const char* bound = trail.descending ? "rowid<?" : "rowid>?";
    if (continued.size() != 1 || !startsWith(continued[0], search) ||
        continued[0].find(bound) == std::string::npos)
        return;
    trail.continuation = std::move(continuation);
    trail.usable = true;
}

// The memo's trail of the query, made (and decided) on first sight.
KeyTrail* trailOf(RequestContext& request, sqlite3_stmt* rows) {
    SchemaMemo* memo = request.schemaMemo;
    const char* text = rows ? sqlite3_sql(rows) : nullptr;
    if (!memo || !text) return nullptr;
    const std::string_view sql(text);
    auto found = memo->keyTrails.find(sql);
    if (found != memo->keyTrails.end()) return &found->second;
    if (memo->keyTrails.size() >= SchemaMemo::kKeyTrails ||
        memo->keyTrailBytes + sql.size() > SchemaMemo::kKeyTrailBytes) {
        memo->keyTrails.clear();
        memo->keyTrailBytes = 0;
    }
    KeyTrail& trail = memo->keyTrails[std::string(sql)];
    memo->keyTrailBytes += sql.size();
    traceKey(request, rows, trail);
    return &trail;
}

}  // namespace

PageRows::PageRows(RequestContext& request, const PageQueries& queries)
    : rows_(queries.rows.get()) {
    if (request.settings.MaxRowsPerHtmlPage > 0) trail_ = trailOf(request, rows_);
    if (trail_ && !trail_->usable) trail_ = nullptr;
}

PageRows::~PageRows() {
    if (trail_ && started_ == trail_->continuation.get()) sqlite3_reset(started_);
}

sqlite3_stmt* PageRows::start(long long first, long long count) {
    started_ = rows_;
    long long skip = first;
    if (trail_ && first > 0) {
        auto after = trail_->keys.lower_bound(first);
        if (after != trail_->keys.begin()) {
            --after;
            started_ = trail_->continuation.get();
            sqlite3_reset(started_);
            sqlite3_bind_int64(started_, 3, after->second);
            skip = first - after->first - 1;
            // The page's rows must lie beyond that key.
            lastIndex_ = after->first;
            lastKey_ = after->second;
        }
    }
    sqlite3_bind_int64(started_, 1, count);
    sqlite3_bind_int64(started_, 2, skip);
    return started_;
}

void PageRows::note(sqlite3_stmt* statement, long long index) {
    if (!trail_) return;
    // A key that is no integer, or rows that do not follow their keys, end
    // the query's continuing (until the database changes).
    const bool integer = sqlite3_column_type(statement, trail_->keyColumn) == SQLITE_INTEGER;
    const long long key = integer ? sqlite3_column_int64(statement, trail_->keyColumn) : 0;
    const bool follows = lastIndex_ < 0 || (index > lastIndex_ &&
                                            (trail_->descending ? key < lastKey_ : key > lastKey_));
    if (!integer || !follows) {
        trail_->usable = false;
        trail_->keys.clear();
        trail_ = nullptr;
        return;
    }
    lastIndex_ = index;
    lastKey_ = key;
    noted_.emplace_back(index, key);
}

void PageRows::keep(long long index) {
    if (!trail_) return;
    for (const auto& [at, key] : noted_) {
        if (at != index) continue;
        trail_->keys[index] = key;
        if (trail_->keys.size() > KeyTrail::kKeys) trail_->keys.erase(trail_->keys.begin());
        return;
    }
}

bool PageRows::continues() const {
    return trail_ != nullptr;
}

}  // namespace qp
