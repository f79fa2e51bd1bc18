/*
 * Finds filter values that cannot be compared as numbers with their column, and normalises those
 * that can. declaredColumns supplies names and types, checkConditionValues matches each condition
 * to its column by name, the affinity test and a narrower list of type names decide whether a
 * number is needed, and readNumber tests and rewrites the text. The rows are changed in place, so
 * the caller's conditions carry the rewritten values.
 */
#include "query/value_check.h"

#include "query/catalog.h"
#include "request/vocabulary.h"
#include "support/number_text.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

bool containsIgnoreCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (equalsIgnoreCase(text.substr(i, part.size()), part)) return true;
    return false;
}

bool isComparison(int op) {
    return op == OpEq || op == OpNe || op == OpGt || op == OpGe || op == OpLt || op == OpLe;
}

}  // namespace

std::vector<DeclaredColumn> declaredColumns(sqlite3* db, const std::string& view) {
    std::vector<DeclaredColumn> columns;
    Statement statement =
        prepareStatement(db, sqlFormat("PRAGMA table_info(\"%w\")", view.c_str()));
    // With no columns, checkConditionValues finds no match and leaves the values unchecked.
    if (!statement) return columns;
    while (stepRow(statement.get()) == Step::Row) {
        const unsigned char* name = sqlite3_column_text(statement.get(), 1);
        const unsigned char* type = sqlite3_column_text(statement.get(), 2);
        columns.push_back({name ? reinterpret_cast<const char*>(name) : "",
                           type ? reinterpret_cast<const char*>(type) : ""});
    }
    return columns;
}

bool hasNumericAffinity(std::string_view type) {
    // The order decides mixed names, as in SQLite: CHARINT counts as INT before CHAR is looked at,
    // and POINT is numeric too because it contains INT.
    if (containsIgnoreCase(type, "INT")) return true;
    if (containsIgnoreCase(type, "CHAR") || containsIgnoreCase(type, "CLOB") ||
        containsIgnoreCase(type, "TEXT") || containsIgnoreCase(type, "BLOB"))
        return false;
    if (containsIgnoreCase(type, "REAL") || containsIgnoreCase(type, "FLOA") ||
        containsIgnoreCase(type, "DOUB"))
        return true;
    return type.find_first_not_of(" \t") != std::string_view::npos;  // NUMERIC, DECIMAL, DATE...
}

std::optional<std::string> readNumber(std::string_view text, bool decimalComma) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    const size_t last = text.find_last_not_of(" \t");
    const std::string_view number = text.substr(first, last - first + 1);
    if (isDecimalNumber(number, ".")) return std::string(number);
    if (decimalComma && number.find(',') != std::string_view::npos &&
        isDecimalNumber(number, ",")) {
        // Works on a copy, since the view cannot be written to: "1,5" becomes "1.5", which SQL
        // reads as one number.
        std::string written(number);
        written[written.find(',')] = '.';
        return written;
    }
    return std::nullopt;
}

std::optional<ValueProblem> checkConditionValues(std::vector<FilterCondition>& rows,
                                                 const std::vector<DeclaredColumn>& columns,
                                                 bool decimalComma) {
    for (size_t i = 0; i < rows.size(); ++i) {
        FilterCondition& row = rows[i];
        if (!row.column || !row.value || !isComparison(row.op)) continue;
        const DeclaredColumn* column = nullptr;
        // There is no break: if several names match, the last one's type counts.
        for (const DeclaredColumn& c : columns)
            if (sameName(c.name, *row.column)) column = &c;
        if (!column || !hasNumericAffinity(column->type)) continue;
        // A type such as DATE has numeric affinity but holds texts: only
        // types that name a number are checked.
        const bool numberType =
            containsIgnoreCase(column->type, "INT") || containsIgnoreCase(column->type, "REAL") ||
            containsIgnoreCase(column->type, "FLOA") || containsIgnoreCase(column->type, "DOUB") ||
            containsIgnoreCase(column->type, "NUM") || containsIgnoreCase(column->type, "DEC");
        // STRING passes the affinity test but is skipped here; DECIMAL(10,2) goes on because of
        // DEC.
        if (!numberType) continue;
        std::optional<std::string> number = readNumber(*row.value, decimalComma);
        // Stops at the first bad value; rows before it may already be rewritten, later ones are
        // untouched.
        if (!number) return ValueProblem{i, column->name, *row.value};
        // Surrounding blanks go too: " 12 " is stored as "12".
        row.value = std::move(*number);
    }
    return std::nullopt;
}

}  // namespace qp
