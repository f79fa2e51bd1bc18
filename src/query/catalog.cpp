#include "query/catalog.h"

#include "request/decode.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {

std::vector<std::string> listViews(sqlite3* db, bool* ok) {
    std::vector<std::string> views;
    Statement stmt =
        prepareStatement(db, "SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name");
    if (ok) *ok = static_cast<bool>(stmt);
    if (!stmt) return views;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(stmt.get(), 0);
        if (name) views.emplace_back(reinterpret_cast<const char*>(name));
    }
    return views;
}

std::vector<std::string> listColumns(sqlite3* db, const std::string& view, bool* ok) {
    std::vector<std::string> columns;
    TableResult table(db, sqlFormat("PRAGMA table_info(\"%s\")", quotedName(view).c_str()));
    if (ok) *ok = table.ok();
    for (int row = 0; row < table.rows(); ++row)
        if (const char* name = table.cell(row, 1)) columns.emplace_back(name);
    return columns;
}

int isHiddenView(const RequestContext& request, std::string_view name) {
    for (const std::string& hidden : request.settings.HiddenView)
        if (equalsIgnoreCase(hidden, name)) return 1;
    return 0;
}

std::vector<ViewGeometry> listViewGeometries(sqlite3* db, const std::string& view, bool* ok) {
    std::vector<ViewGeometry> geometries;
    TableResult table(db, sqlFormat("SELECT v.view_geometry, g.f_geometry_column IS NOT NULL, "
                                    "g.geometry_type, g.srid FROM views_geometry_columns AS v "
                                    "LEFT JOIN geometry_columns AS g ON "
                                    "(g.f_table_name = v.f_table_name AND "
                                    "g.f_geometry_column = v.f_geometry_column) "
                                    "WHERE Lower(v.view_name) = Lower(%Q)",
                                    view.c_str()));
    if (ok) *ok = table.ok();
    for (int row = 0; table.columns() == 4 && row < table.rows(); ++row) {
        ViewGeometry geometry;
        if (const char* column = table.cell(row, 0)) geometry.column = std::string(column);
        const char* registered = table.cell(row, 1);
        geometry.registered = registered && parseInt(registered) != 0;
        if (geometry.registered) {
            const char* type = table.cell(row, 2);
            const char* srid = table.cell(row, 3);
            geometry.typeCode = parseInt(type ? type : "");
            geometry.srid = parseInt(srid ? srid : "");
        }
        geometries.push_back(std::move(geometry));
    }
    return geometries;
}

int isSpatialView(sqlite3* db, const Text& name) {
    if (!name) return 0;
    bool ok = false;
    const std::vector<ViewGeometry> geometries = listViewGeometries(db, *name, &ok);
    return ok && geometries.size() == 1 ? 1 : 0;
}

int isRequestViewSpatial(const RequestContext& request) {
    return isSpatialView(request.db, request.vw);
}

ViewFacts readViewFacts(sqlite3* db, const Text& view) {
    ViewFacts facts;
    facts.name = view;
    if (!view) return facts;
    bool ok = false;
    const std::vector<ViewGeometry> geometries = listViewGeometries(db, *view, &ok);
    facts.spatial = ok && geometries.size() == 1;
    if (!geometries.empty()) facts.geometryColumn = geometries.back().column;
    facts.columns = listColumns(db, *view, &facts.columnsRead);
    return facts;
}

VisibleViews listVisibleViews(const RequestContext& request) {
    VisibleViews visible;
    for (std::string& view : listViews(request.db, &visible.ok))
        if (!isHiddenView(request, view)) visible.names.push_back(std::move(view));
    return visible;
}

int hasViewChoice(const VisibleViews& views) {
    return views.ok && views.names.size() >= 2 ? 1 : 0;
}

Text onlyVisibleView(const VisibleViews& views) {
    if (!views.ok || views.names.size() != 1) return std::nullopt;
    return views.names.front();
}

int hasInstanceChoice(const RequestContext& request) {
    return request.mainConfig.EnableMultiInstances != 0 && request.mainConfig.instances.size() > 1
               ? 1
               : 0;
}

bool sameName(std::string_view a, std::string_view b) {
    return equalsIgnoreCase(trimTrailingBlanks(a), trimTrailingBlanks(b));
}

bool isQueryableView(sqlite3* db, const Text& view) {
    if (!db || !view) return false;
    for (const std::string& name : listViews(db))
        if (sameName(name, *view)) return true;
    return false;
}

std::vector<std::string> splitSelectList(const std::string& select) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= select.size()) {
        size_t end = select.find(',', start);
        if (end == std::string::npos) end = select.size();
        size_t first = start, last = end;
        while (first < last && (select[first] == ' ' || select[first] == '\t')) ++first;
        while (last > first && (select[last - 1] == ' ' || select[last - 1] == '\t')) --last;
        if (last > first) names.push_back(select.substr(first, last - first));
        start = end + 1;
    }
    return names;
}

bool namesOnlyColumnsOfView(sqlite3* db, const Text& view, const std::vector<std::string>& names) {
    if (!isQueryableView(db, view)) return false;
    bool ok = false;
    const std::vector<std::string> columns = listColumns(db, *view, &ok);
    if (!ok) return false;
    for (const std::string& name : names) {
        bool known = false;
        for (const std::string& column : columns) known = known || sameName(column, name);
        if (!known) return false;
    }
    return true;
}

bool requestNamesOnlyViewColumns(const RequestContext& request) {
    std::vector<std::string> names;
    auto add = [&names](const Text& name) {
        if (name) names.push_back(*name);
    };
    if (isFilterMode(request)) {
        if (request.select) names = splitSelectList(*request.select);
        for (const FilterCondition& row : request.filterRows) add(row.column);
        for (const OrderItem& row : request.orderRows) add(row.column);
    } else {
        for (const GroupCondition& row : request.groupRows) add(row.column);
        for (const AggregateItem& row : request.aggregateRows) add(row.column);
    }
    return namesOnlyColumnsOfView(request.db, request.vw, names);
}

}  // namespace qp
