/*
 * Carries SQL values apart from the SQL text until a statement is ready for them. Each value is
 * tagged with its kind, and binding switches on that tag to pick the SQLite call. Joining two
 * conditions appends their values in the same order as their text, so binding can walk the list
 * with a plain counter.
 */
#include "query/bound_sql.h"

namespace qp {

SqlValue SqlValue::ofInteger(long long v) {
    SqlValue value;
    value.kind = Kind::Integer;
    value.integer = v;
    return value;
}

SqlValue SqlValue::ofReal(double v) {
    SqlValue value;
    value.kind = Kind::Real;
    value.real = v;
    return value;
}

SqlValue SqlValue::ofText(std::string v) {
    SqlValue value;
    value.kind = Kind::Text;
    value.text = std::move(v);
    return value;
}

// The bytes share the text field, so only the kind tells a blob from a text when it is bound.
SqlValue SqlValue::ofBlob(std::string bytes) {
    SqlValue value;
    value.kind = Kind::Blob;
    value.text = std::move(bytes);
    return value;
}

bool bindSqlValues(sqlite3_stmt* statement, int first, const std::vector<SqlValue>& values) {
    // With first = 3, two values go to ?3 and ?4.
    int index = first;
    for (const SqlValue& value : values) {
        int rc = SQLITE_OK;
        switch (value.kind) {
            case SqlValue::Kind::Integer:
                rc = sqlite3_bind_int64(statement, index, value.integer);
                break;
            case SqlValue::Kind::Real:
                rc = sqlite3_bind_double(statement, index, value.real);
                break;
            case SqlValue::Kind::Text:
                // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value may be gone before
                // the statement is stepped.
                rc = sqlite3_bind_text(statement, index, value.text.data(),
                                       static_cast<int>(value.text.size()), SQLITE_TRANSIENT);
                break;
            case SqlValue::Kind::Blob:
                rc = sqlite3_bind_blob(statement, index, value.text.data(),
                                       static_cast<int>(value.text.size()), SQLITE_TRANSIENT);
                break;
        }
        if (rc != SQLITE_OK) return false;
        ++index;
    }
    return true;
}

void appendAnd(SqlCondition& condition, SqlCondition more) {
    if (more.sql.empty()) return;
    // Joining a, b and c in turn gives "a", then "(a AND b)", then "((a AND b) AND c)".
    condition.sql = condition.sql.empty() ? std::move(more.sql)
                                          : "(" + condition.sql + " AND " + more.sql + ")";
    for (SqlValue& value : more.values) condition.values.push_back(std::move(value));
}

}  // namespace qp
