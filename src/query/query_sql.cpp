#include "query/query_sql.h"

#include "query/aggregate_sql.h"
#include "query/catalog.h"
#include "request/vocabulary.h"
#include "support/text.h"

namespace qp {

void appendConditions(std::string& sql, const std::vector<FilterCondition>& rows) {
    bool first = true;
    for (const FilterCondition& row : rows) {
        if (!row.column || !conditionApplies(row.op, row.value.has_value())) continue;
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
