#include "query/query_sql.h"

#include "query/aggregate_sql.h"
#include "query/catalog.h"
#include "support/text.h"

namespace qp {

const char* sqlOperator(int op) {
    static const char* const kWords[] = {
        "",         "=",    "<>",       ">",    ">=",       "<",       "<=",         "LIKE",
        "NOT LIKE", "LIKE", "NOT LIKE", "LIKE", "NOT LIKE", "IS NULL", "IS NOT NULL"};
    return op >= 0 && op <= OpIsNotNull ? kWords[op] : "";
}

int operatorTakesValue(int op) {
    return op >= OpEq && op <= OpNotEndsWith ? 1 : 0;
}

std::string operandOf(int op, const std::string& value) {
    switch (op) {
        case OpLike:
        case OpNotLike:
            return sqlFormat("%%%s%%", value.c_str());
        case OpStartsWith:
        case OpNotStartsWith:
            return sqlFormat("%s%%", value.c_str());
        case OpEndsWith:
        case OpNotEndsWith:
            return sqlFormat("%%%s", value.c_str());
        default:
            return value;
    }
}

void appendConditions(std::string& sql, const std::vector<FilterCondition>& rows) {
    bool first = true;
    for (const FilterCondition& row : rows) {
        if (!row.column || row.op == OpAny || row.op > OpIsNotNull || row.op < 0) continue;
        if (operatorTakesValue(row.op) && !row.value) continue;
        const char* keyword = first ? "WHERE" : "AND";
        std::string column = quotedName(*row.column);
        if (operatorTakesValue(row.op))
            sql += sqlFormat(" %s \"%s\" %s %Q", keyword, column.c_str(), sqlOperator(row.op),
                             operandOf(row.op, *row.value).c_str());
        else
            sql += sqlFormat(" %s \"%s\" %s", keyword, column.c_str(), sqlOperator(row.op));
        first = false;
    }
}

std::string buildFilterSql(const RequestContext& request) {
    std::string list;
    if (request.select) {
        for (const std::string& name : splitSelectList(*request.select)) {
            if (!list.empty()) list += ", ";
            list += '"';
            list += quotedName(name);
            list += '"';
        }
    }
    std::string sql = sqlFormat("SELECT %s FROM \"%s\"", list.empty() ? "*" : list.c_str(),
                                quotedName(request.vw.value_or("")).c_str());
    appendConditions(sql, request.filterRows);
    bool first = true;
    for (const OrderItem& row : request.orderRows) {
        if (!row.column) continue;
        sql += sqlFormat(first ? " ORDER BY \"%s\"" : ", \"%s\"", quotedName(*row.column).c_str());
        first = false;
    }
    return sql;
}

std::string buildQuerySql(RequestContext& request) {
    if (request.q && *request.q == "aggregate") return buildAggregateSql(request);
    return buildFilterSql(request);
}

Statement prepareRequestQuery(RequestContext& request) {
    if (!requestNamesOnlyViewColumns(request)) return Statement();
    return prepareStatement(request.db, buildQuerySql(request));
}

}  // namespace qp
