// The values of a request's conditions against the declared types of its
// view's columns: a comparison with a column of numeric affinity needs a
// number, and a language that writes a decimal comma may write one.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "request/request_context.h"

namespace qp {

// The column of a view and its declared type (PRAGMA table_info).
struct DeclaredColumn {
    std::string name;
    std::string type;
};
std::vector<DeclaredColumn> declaredColumns(sqlite3* db, const std::string& view);

// True when SQLite gives the declared type INTEGER, REAL or NUMERIC affinity
// (a type naming INT, REAL, FLOA, DOUB, or none of INT, CHAR, CLOB, TEXT,
// BLOB and not empty).
bool hasNumericAffinity(std::string_view declaredType);

// The number as SQLite reads it ("12", "-1.5", "2e3", blanks around it
// allowed); with `decimalComma` also "1,5" and "-0,25" (a comma between
// digits, no point), given back with a point. None when it is no number.
std::optional<std::string> readNumber(std::string_view text, bool decimalComma);

// The first filter row that compares a numeric column (=, <>, >, >=, <,
// <=) with a value that is no number: its index in filterRows. The values
// of the others written with a decimal comma are rewritten with a point.
struct ValueProblem {
    size_t row = 0;
    std::string column;
    std::string value;
};
std::optional<ValueProblem> checkConditionValues(std::vector<FilterCondition>& rows,
                                                 const std::vector<DeclaredColumn>& columns,
                                                 bool decimalComma);

}  // namespace qp
