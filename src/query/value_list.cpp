/*
 * Builds the SQL that lists a column's distinct values with their counts. valueListConditions
 * picks the filter rows that restrict the list, then buildValueListSql checks the names against
 * the view before joining the conditions and the area into one WHERE clause. The conditions are
 * pointers into request.filterRows, so those rows must not be changed or rebuilt between the two
 * calls.
 */
#include "query/value_list.h"

#include "query/catalog.h"
#include "request/vocabulary.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {

std::vector<const FilterCondition*> valueListConditions(const RequestContext& request) {
    std::vector<const FilterCondition*> conditions;
    for (const FilterCondition& row : request.filterRows) {
        if (!row.column || !conditionApplies(row.op, row.value.has_value())) continue;
        // The help column's own condition would narrow the list to the values already chosen.
        if (request.helpColumn && equalsIgnoreCase(*row.column, *request.helpColumn)) continue;
        conditions.push_back(&row);
    }
    return conditions;
}

ValueListSql buildValueListSql(const RequestContext& request,
                               const std::vector<const FilterCondition*>& conditions) {
    if (!request.helpColumn) return {.sql = std::nullopt, .failure = lockOrStopFailure()};
    std::vector<std::string> names = {*request.helpColumn};
    for (const FilterCondition* condition : conditions) names.push_back(*condition->column);
    // One refused name refuses the whole query; names go into the SQL text only after this check.
    if (!namesOnlyColumnsOfView(schemaOf(request), request.vw, names))
        return {.sql = std::nullopt, .failure = lockOrStopFailure()};

    // A condition's column is written as the identifier it is (only its
    // double quotes doubled), so a view column whose name ends in a blank
    // can be a condition of the list.
    std::string where;
    for (const FilterCondition* row : conditions) {
        if (!where.empty()) where += " AND ";
        where += sqlFormat("\"%w\" %s", row->column->c_str(), sqlOperator(row->op));
        // The value is read without a test because valueListConditions lets a row in only with the
        // value its operator needs.
        if (operatorTakesValue(row->op))
            where += sqlFormat(" %Q", operandOf(row->op, *row->value).c_str());
    }
    // Two conditions and an area give three parts joined by two ANDs; an area alone starts the
    // clause.
    if (request.bboxCondition) where += (where.empty() ? "" : " AND ") + *request.bboxCondition;
    const std::string column = quotedName(*request.helpColumn);
    const std::string view = quotedName(*request.vw);
    if (where.empty())
        return {.sql =
                    sqlFormat("SELECT Count(*), \"%s\" FROM \"%s\" GROUP BY \"%s\" ORDER BY \"%s\"",
                              column.c_str(), view.c_str(), column.c_str(), column.c_str())};
    return {.sql = sqlFormat(
                "SELECT Count(*), \"%s\" FROM \"%s\" WHERE %s GROUP BY \"%s\" ORDER BY \"%s\"",
                column.c_str(), view.c_str(), where.c_str(), column.c_str(), column.c_str())};
}

}  // namespace qp
