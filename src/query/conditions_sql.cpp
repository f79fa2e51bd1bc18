/*
 * Writes the WHERE clause as text; the result of appendConditions tells whether a following
 * bounding-box condition joins with AND or opens the clause.
 */
#include "query/conditions_sql.h"

#include "request/vocabulary.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {

bool appendConditions(std::string& sql, const std::vector<FilterCondition>& rows) {
    bool first = true;
    for (const FilterCondition& row : rows) {
        if (!row.column || !conditionApplies(row.op, row.value.has_value())) continue;
        const char* keyword = first ? "WHERE" : "AND";
        std::string column = quotedName(*row.column);
        // The value is read only in this branch, and %Q writes it as a quoted literal with inner
        // quotes doubled.
        if (operatorTakesValue(row.op))
            sql += sqlFormat(" %s \"%s\" %s %Q", keyword, column.c_str(), sqlOperator(row.op),
                             operandOf(row.op, *row.value).c_str());
        else
            sql += sqlFormat(" %s \"%s\" %s", keyword, column.c_str(), sqlOperator(row.op));
        // Cleared only by a written row, so skipped leading rows still leave WHERE to the next
        // one.
        first = false;
    }
    return !first;
}

void appendBboxCondition(std::string& sql, const RequestContext& request, bool haveWhere) {
    if (!request.bboxCondition) return;
    sql += haveWhere ? " AND " : " WHERE ";
    sql += *request.bboxCondition;
}

}  // namespace qp
