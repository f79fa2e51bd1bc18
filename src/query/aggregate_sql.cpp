/*
 * Turns the group and aggregate rows of a request into one SELECT with its WHERE, GROUP BY and
 * HAVING parts. The select list has to be built first, because it stores in the request the
 * aliases that HAVING then refers to. Names are quoted as identifiers and values as string
 * literals, except for plain numbers, which go in bare.
 */
#include "query/aggregate_sql.h"

#include "query/conditions_sql.h"
#include "request/vocabulary.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

std::string trimSpacesAndTabs(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

// Scans once from left to right and accepts only when the whole trimmed text is used up, since the
// text is then put into the SQL unquoted. "5.", ".5" and "-1.5e3" pass; "", ".", "1e" and "1 2" do
// not.
bool isNumericLiteral(const std::string& raw) {
    const std::string text = trimSpacesAndTabs(raw);
    size_t i = 0, n = text.size();
    // Moves `i` past a run of digits and tells whether there was at least one. After "5." the
    // answer is ignored, since no digit need follow.
    auto digits = [&] {
        size_t start = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
        return i > start;
    };
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits()) {
        if (i < n && text[i] == '.') {
            ++i;
            digits();
        }
    } else {
        if (i >= n || text[i] != '.') return false;
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

Text buildAggregateSelectList(RequestContext& request) {
    // Clears aliases left from an earlier build, so a row without a column ends up with none.
    for (AggregateItem& row : request.aggregateRows) row.alias.reset();
    std::string list;
    bool first = true;
    for (const GroupCondition& row : request.groupRows) {
        if (!row.column) continue;
        list += sqlFormat(first ? "\"%s\"" : ", \"%s\"", quotedName(*row.column).c_str());
        first = false;
    }
    for (AggregateItem& row : request.aggregateRows) {
        if (!row.column) continue;
        std::string column = quotedName(*row.column);
        if (row.function != FnNone) {
            // Stored unquoted and quoted at each use. Grouping by region with the sum of
            // population gives: "region", sum("population") AS "sum(population)".
            row.alias = sqlFormat("%s(%s)", sqlFunction(row.function), row.column->c_str());
            list +=
                sqlFormat("%s%s(\"%s\") AS \"%s\"", first ? "" : ", ", sqlFunction(row.function),
                          column.c_str(), quotedName(*row.alias).c_str());
        } else {
            row.alias = *row.column;
            list += sqlFormat(first ? "\"%s\"" : ", \"%s\"", column.c_str());
        }
        first = false;
    }
    if (list.empty()) return std::nullopt;
    return list;
}

std::string buildAggregateSql(RequestContext& request) {
    Text list = buildAggregateSelectList(request);
    std::string sql =
        sqlFormat("SELECT %s FROM \"%s\"", cstr(list), quotedName(request.vw.value_or("")).c_str());
    // The inner call runs first, so the group conditions are in the statement before the area
    // condition, which receives their result. Both must precede GROUP BY.
    appendBboxCondition(sql, request, appendConditions(sql, request.groupRows));
    bool first = true;
    for (const GroupCondition& row : request.groupRows) {
        if (!row.column) continue;
        sql += sqlFormat(first ? " GROUP BY \"%s\"" : ", \"%s\"", quotedName(*row.column).c_str());
        first = false;
    }
    first = true;
    for (const AggregateItem& row : request.aggregateRows) {
        // A skipped row leaves `first` alone, so HAVING goes to the first condition really written
        // and AND to the later ones.
        if (!row.column || !conditionApplies(row.havingOp, row.havingValue.has_value())) continue;
        const char* keyword = first ? "HAVING" : "AND";
        std::string alias = quotedName(row.alias.value_or(""));
        first = false;
        if (!operatorTakesValue(row.havingOp)) {
            sql += sqlFormat(" %s \"%s\" %s", keyword, alias.c_str(), sqlOperator(row.havingOp));
        } else if (operatorWord(row.havingOp).operand != Operand::Value) {
            sql += sqlFormat(" %s \"%s\" %s %Q", keyword, alias.c_str(), sqlOperator(row.havingOp),
                             operandOf(row.havingOp, *row.havingValue).c_str());
        } else if (isNumericLiteral(*row.havingValue)) {
            // The number stays bare so that SQLite compares numerically; a sum has no affinity,
            // and against the text '1000' it would sort lower whatever its value.
            sql += sqlFormat(" %s \"%s\" %s %s", keyword, alias.c_str(), sqlOperator(row.havingOp),
                             trimSpacesAndTabs(*row.havingValue).c_str());
        } else {
            sql += sqlFormat(" %s \"%s\" %s %Q", keyword, alias.c_str(), sqlOperator(row.havingOp),
                             row.havingValue->c_str());
        }
    }
    return sql;
}

}  // namespace qp
