// SQL conditions whose values travel as bound parameters, never as SQL
// text: the filter compilers and the bounding-box condition build them, the
// statements that use them bind them.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace qp {

// A value bound to a statement's parameter.
struct SqlValue {
    enum class Kind { Integer, Real, Text, Blob };
    Kind kind = Kind::Text;
    long long integer = 0;
    double real = 0;
    std::string text;  // the text, or the bytes of a blob

    static SqlValue ofInteger(long long v);
    static SqlValue ofReal(double v);
    static SqlValue ofText(std::string v);
    static SqlValue ofBlob(std::string bytes);
};

// An SQL condition with numbered parameters ?N, ?N+1, ... for its values.
struct SqlCondition {
    std::string sql;
    std::vector<SqlValue> values;
};

// Binds `values` to the parameters first, first + 1, ...; false when a bind
// fails.
bool bindSqlValues(sqlite3_stmt* statement, int first, const std::vector<SqlValue>& values);

// Appends `more` to `condition` joined by AND (the parameters of `more`
// must follow those of `condition`).
void appendAnd(SqlCondition& condition, SqlCondition more);

}  // namespace qp
