#include "query/query_sql.h"

#include "query/aggregate_sql.h"
#include "query/catalog.h"
#include "query/conditions_sql.h"
#include "query/schema_memo.h"
#include "request/vocabulary.h"
#include "support/text.h"

namespace qp {

namespace {

// Formats whose files are made of the geometries: they keep the view's
// geometry column whatever columns are shown.
bool formatNeedsGeometry(const Text& fmt) {
    if (!fmt) return false;
    for (const char* name : {"shp", "geojson", "gpkg", "sqlite", "map", "mapdata"})
        if (*fmt == name) return true;
    return false;
}

// The result columns: the shown columns (plus the geometry column where the
// format needs it), else the select list; empty for every column.
std::vector<std::string> resultColumns(const RequestContext& request) {
    if (request.shownColumns.empty())
        return request.select ? splitSelectList(*request.select) : std::vector<std::string>();
    std::vector<std::string> names = request.shownColumns;
    if (formatNeedsGeometry(request.fmt) && request.db && request.vw) {
        const std::optional<std::vector<ViewGeometry>> geometries =
            listViewGeometries(schemaOf(request), *request.vw);
        if (geometries && geometries->size() == 1 && geometries->front().column) {
            const std::string& geometry = *geometries->front().column;
            bool shown = false;
            for (const std::string& name : names) shown = shown || sameName(name, geometry);
            if (!shown) names.push_back(geometry);
        }
    }
    return names;
}

// The filter statement's SELECT and FROM.
std::string buildFilterSelect(const RequestContext& request) {
    std::string list;
    const std::vector<std::string> names = resultColumns(request);
    // A column named again (as sameName compares names) is listed again
    // under a name of its own, the first free one of "<name>_1", "<name>_2",
    // ..., as the XML document names clashing elements: every format then
    // holds every column under the same names, and no download meets two
    // columns of one name.
    std::vector<std::string> taken;
    auto isTaken = [&](const std::string& candidate) {
        for (const std::string& name : names)
            if (sameName(name, candidate)) return true;
        for (const std::string& name : taken)
            if (sameName(name, candidate)) return true;
        return false;
    };
    for (size_t i = 0; i < names.size(); ++i) {
        if (!list.empty()) list += ", ";
        list += '"';
        list += quotedName(names[i]);
        list += '"';
        bool again = false;
        for (size_t j = 0; j < i && !again; ++j) again = sameName(names[j], names[i]);
        if (!again) continue;
        const std::string base(trimTrailingBlanks(names[i]));
        std::string alias;
        for (int k = 1; alias.empty() || isTaken(alias); ++k)
            alias = base + "_" + std::to_string(k);
        taken.push_back(alias);
        list += " AS \"";
        list += quotedName(alias);
        list += '"';
    }
    return sqlFormat("SELECT %s FROM \"%s\"", list.empty() ? "*" : list.c_str(),
                     quotedName(request.vw.value_or("")).c_str());
}

// The filter statement's WHERE clause (" WHERE ..."), empty without one.
std::string buildFilterWhere(const RequestContext& request) {
    std::string where;
    appendBboxCondition(where, request, appendConditions(where, request.filterRows));
    return where;
}

// The filter statement up to its ORDER BY.
std::string buildUnorderedFilterSql(const RequestContext& request) {
    return buildFilterSelect(request) + buildFilterWhere(request);
}

// The ORDER BY of the filter statement, empty without one.
std::string buildFilterOrder(const RequestContext& request) {
    std::string sql;
    bool first = true;
    for (const OrderItem& row : request.orderRows) {
        if (!row.column) continue;
        sql += sqlFormat(first ? " ORDER BY \"%s\"" : ", \"%s\"", quotedName(*row.column).c_str());
        if (row.descending) sql += " DESC";
        first = false;
    }
    return sql;
}

}  // namespace

std::string buildFilterSql(const RequestContext& request) {
    return buildUnorderedFilterSql(request) + buildFilterOrder(request);
}

std::string buildContinuationSql(const RequestContext& request, const std::string& key,
                                 bool descending) {
    const std::string where = buildFilterWhere(request);
    std::string sql = buildFilterSelect(request);
    // The request's conditions stay one term, whatever their operators.
    sql += where.empty() ? " WHERE " : " WHERE (" + where.substr(7) + ") AND ";
    sql += sqlFormat("\"%s\" %s ?3", quotedName(key).c_str(), descending ? "<" : ">");
    return sql + buildFilterOrder(request) + " LIMIT ?1 OFFSET ?2";
}

std::string buildQuerySql(RequestContext& request) {
    if (request.q && *request.q == "aggregate") return buildAggregateSql(request);
    return buildFilterSql(request);
}

std::string buildCountSql(RequestContext& request, long long limit) {
    const bool aggregate = request.q && *request.q == "aggregate";
    std::string sql = "SELECT count(*) FROM (";
    sql += aggregate ? buildAggregateSql(request) : buildUnorderedFilterSql(request);
    if (limit > 0) sql += sqlFormat(" LIMIT %lld", limit);
    sql += ")";
    return sql;
}

Statement prepareRequestQuery(RequestContext& request) {
    if (!requestNamesOnlyViewColumns(request)) return Statement();
    return prepareStatement(request.db, buildQuerySql(request));
}

namespace {

PageQueries preparePageStatements(RequestContext& request, long long countLimit) {
    PageQueries queries;
    if (!requestNamesOnlyViewColumns(request)) return queries;
    const std::string rowsSql = buildQuerySql(request) + " LIMIT ?1 OFFSET ?2";
    queries.countSql = buildCountSql(request, countLimit);
    queries.counted = rememberedCount(request.schemaMemo, queries.countSql);
    SchemaMemo* memo = request.schemaMemo;
    auto prepare = [&](const std::string& sql) {
        if (!memo) return PageStatement(prepareStatement(request.db, sql));
        return PageStatement::borrowed(keptPageStatement(*memo, request.db, sql));
    };
    if (memo)
        reservePageStatements(*memo, queries.counted ? 1 : 2,
                              rowsSql.size() + (queries.counted ? 0 : queries.countSql.size()));
    queries.rows = prepare(rowsSql);
    if (!queries.rows) {
        queries.counted.reset();
        return queries;
    }
    if (!queries.counted) {
        queries.count = prepare(queries.countSql);
        if (!queries.count) queries.rows.reset();
    }
    return queries;
}

}  // namespace

PageQueries prepareRequestPageQueries(RequestContext& request, long long countLimit) {
    PageQueries queries = preparePageStatements(request, countLimit);
    if (!queries.rows) queries.failure = lockOrStopFailure();
    return queries;
}

}  // namespace qp
