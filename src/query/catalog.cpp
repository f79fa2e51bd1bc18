/*
 * Answers schema questions about the database along two paths. With a memo, the statements are
 * prepared once and the answers kept; without one, the database is asked afresh. The lists of
 * views, columns and geometry registrations are the base, and the page facts and column guards are
 * computed from them. The lists keep "could not be read" apart from "nothing there", while the
 * yes-or-no questions answer false to both. These functions do not test whether a memo still
 * matches the database, so its owner has to see to that.
 */
#include "query/catalog.h"

#include "config/offers.h"
#include "query/schema_memo.h"
#include "request/decode.h"
#include "support/diagnostics.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {

namespace {

// A statement prepared once for the connection, reset for the next use.
sqlite3_stmt* persistent(sqlite3* db, Statement& slot, const char* sql) {
    // A failed prepare leaves the slot empty, so the next call tries again instead of reusing a
    // null statement.
    if (!slot) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
            SQLITE_OK) {
            sqlite3_finalize(stmt);
            return nullptr;
        }
        slot.reset(stmt);
    }
    // SQLite refuses to bind to a statement in the middle of a run, so the reset comes before the
    // caller binds. A reset alone keeps the old parameters, hence the separate clearing.
    sqlite3_reset(slot.get());
    sqlite3_clear_bindings(slot.get());
    return slot.get();
}

// The text column 0 of every row; false (the administrator told why) when
// stepping failed.
template <typename Row>
bool readRows(sqlite3_stmt* stmt, Row row) {
    // The pointer given to the callback is null for an SQL NULL and valid only until the next
    // step, so callbacks have to copy the text.
    Step step;
    while ((step = stepRow(stmt)) == Step::Row) row(sqlite3_column_text(stmt, 0));
    if (step == Step::Error)
        reportStatementFailure(sqlite3_db_handle(stmt), "reading the database's schema");
    // The statement outlives this call, so it is reset here rather than left open with a read lock
    // until its next use.
    sqlite3_reset(stmt);
    // Only a run that reached its end counts: any other result may have delivered just part of the
    // rows.
    return step == Step::Done;
}

}  // namespace

// Counting the entries of sqlite_master makes SQLite open the file, take a read lock and parse the
// schema, so a locked or damaged file shows up here, before any real query runs.
DatabaseState checkDatabase(sqlite3* db, const std::string& path, SchemaMemo* memo) {
    auto failed = [&](int code) {
        // Extended result codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is
        // 517, and 517 & 0xFF is 5, SQLITE_BUSY.
        code &= 0xFF;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
            noteDatabaseBusy();
            return DatabaseState::Busy;
        }
        // When the request has to stop, a failed read proves nothing about the file, so it is not
        // reported as broken.
        if (mustStop()) return DatabaseState::Busy;
        reportError("queryPump: the database '%s' cannot be read: %s\n", path.c_str(),
                    sqliteReason(db).c_str());
        return DatabaseState::Broken;
    };
    // The administrator's note about missing metadata comes every time.
    auto noteMissingMetadata = [&] {
        reportError(
            "queryPump: the database '%s' is not a SpatiaLite database (no geometry_columns "
            "table); only its plain views can be queried\n",
            path.c_str());
    };
    // The memo is marked ready only after a successful check, so a busy or broken answer is never
    // remembered and the next call reads the file again.
    if (memo && memo->databaseReady) {
        if (memo->metadataMissing) noteMissingMetadata();
        return DatabaseState::Ready;
    }
    sqlite3_stmt* raw = nullptr;
    // The CASE has no ELSE and yields NULL for other entries, which count() skips. Three tables
    // without geometry_columns give 3 and 0: ready, with the note. An empty schema gives 0 and 0:
    // broken.
    int rc = sqlite3_prepare_v2(db,
                                "SELECT count(*), "
                                "count(CASE WHEN type = 'table' AND name = 'geometry_columns' "
                                "THEN 1 END) FROM sqlite_master",
                                -1, &raw, nullptr);
    // The handle takes the statement before the result code is looked at, so every return below
    // finalizes it.
    Statement statement(raw);
    if (rc != SQLITE_OK) return failed(rc);
    if (stepRow(statement.get()) != Step::Row) return failed(sqlite3_errcode(db));
    const long long entries = sqlite3_column_int64(statement.get(), 0);
    const long long metadata = sqlite3_column_int64(statement.get(), 1);
    // SQLite opens an empty file as a valid database without any error, so the zero count is what
    // gives it away.
    if (entries == 0) {
        reportError("queryPump: the database '%s' is empty: no tables, no views\n", path.c_str());
        return DatabaseState::Broken;
    }
    if (metadata == 0) noteMissingMetadata();
    if (memo) {
        memo->databaseReady = true;
        memo->metadataMissing = metadata == 0;
    }
    return DatabaseState::Ready;
}

SchemaSource schemaOf(const RequestContext& request) {
    return SchemaSource(request.db, request.schemaMemo);
}

std::optional<std::vector<std::string>> listViews(SchemaSource source) {
    sqlite3* db = source.db;
    if (SchemaMemo* memo = source.memo) {
        if (!memo->viewsKnown) {
            // An earlier attempt that failed halfway may have left names here, and they would show
            // up twice after a new read.
            memo->views.clear();
            sqlite3_stmt* stmt =
                persistent(db, memo->viewQuery,
                           "SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name");
            memo->viewsOk = stmt && readRows(stmt, [memo](const unsigned char* name) {
                                if (name)
                                    memo->views.emplace_back(reinterpret_cast<const char*>(name));
                            });
            // An answer that failed is asked again next time.
            memo->viewsKnown = memo->viewsOk;
        }
        if (!memo->viewsOk) return std::nullopt;
        return memo->views;
    }
    // Without a memo the statement lives only for this call and is finalized on each return.
    std::vector<std::string> views;
    Statement stmt =
        prepareStatement(db, "SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name");
    if (!stmt) return std::nullopt;
    Step step;
    while ((step = stepRow(stmt.get())) == Step::Row) {
        const unsigned char* name = sqlite3_column_text(stmt.get(), 0);
        if (name) views.emplace_back(reinterpret_cast<const char*>(name));
    }
    if (step == Step::Error) {
        reportStatementFailure(db, "listing the views");
        return std::nullopt;
    }
    return views;
}

// SQLite's table_info answers an unknown name with no rows and no error, so such a name gives an
// empty list, not none. It also describes tables, so a caller that wants views only has to check
// that first.
std::optional<std::vector<std::string>> listColumns(SchemaSource source, const std::string& view) {
    sqlite3* db = source.db;
    if (SchemaMemo* memo = source.memo) {
        // The key is the name exactly as given: "Roads" and "roads" get an entry each, though
        // SQLite finds the same view for both.
        auto found = memo->columns.find(view);
        if (found == memo->columns.end()) {
            SchemaMemo::Columns columns;
            // The name as PRAGMA table_info("...") reads it: trailing blanks dropped.
            sqlite3_stmt* stmt =
                persistent(db, memo->columnQuery, "SELECT name FROM pragma_table_info(?1)");
            const std::string_view name = trimTrailingBlanks(view);
            columns.ok = stmt &&
                         sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()),
                                           SQLITE_TRANSIENT) == SQLITE_OK &&
                         readRows(stmt, [&columns](const unsigned char* column) {
                             if (column)
                                 columns.names.emplace_back(reinterpret_cast<const char*>(column));
                         });
            // A failed read returns before anything is stored, so the columns are asked again at
            // the next call.
            if (!columns.ok) return std::nullopt;
            found = memo->columns.emplace(view, std::move(columns)).first;
        }
        if (!found->second.ok) return std::nullopt;
        return found->second.names;
    }
    std::vector<std::string> columns;
    TableResult table(db, sqlFormat("PRAGMA table_info(\"%s\")", quotedName(view).c_str()));
    if (!table.ok()) return std::nullopt;
    for (int row = 0; row < table.rows(); ++row)
        if (const char* name = table.cell(row, 1)) columns.emplace_back(name);
    return columns;
}

namespace {

// The lookup of a view's geometry registrations, up to the view name.
const char kViewGeometrySql[] =
    "SELECT v.view_geometry, g.f_geometry_column IS NOT NULL, "
    "g.geometry_type, g.srid FROM views_geometry_columns AS v "
    "LEFT JOIN geometry_columns AS g ON "
    "(g.f_table_name = v.f_table_name AND "
    "g.f_geometry_column = v.f_geometry_column) "
    "WHERE Lower(v.view_name) = Lower(";

// One row of the geometry lookup, from its four cells as text.
ViewGeometry viewGeometryOf(const char* column, const char* registered, const char* type,
                            const char* srid) {
    // The second cell is the truth value of the LEFT JOIN's match, "1" or "0". With "0" the view
    // is registered but its table's geometry is not, so type and SRID keep the defaults of
    // ViewGeometry.
    ViewGeometry geometry;
    if (column) geometry.column = std::string(column);
    geometry.registered = registered && parseInt(registered) != 0;
    if (geometry.registered) {
        geometry.typeCode = parseInt(type ? type : "");
        geometry.srid = parseInt(srid ? srid : "");
    }
    return geometry;
}

// Null for an SQL NULL; otherwise the text belongs to the statement and is valid only until its
// next step or reset.
const char* textCell(sqlite3_stmt* stmt, int column) {
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
}

}  // namespace

std::optional<std::vector<ViewGeometry>> listViewGeometries(SchemaSource source,
                                                            const std::string& view) {
    sqlite3* db = source.db;
    if (SchemaMemo* memo = source.memo) {
        auto found = memo->geometries.find(view);
        if (found == memo->geometries.end()) {
            SchemaMemo::Geometries geometries;
            static const std::string sql = std::string(kViewGeometrySql) + "?1)";
            sqlite3_stmt* stmt = persistent(db, memo->geometryQuery, sql.c_str());
            // The callback ignores its argument, which is column 0 only, and reads all four cells
            // from the statement while it still stands on the row.
            geometries.ok =
                stmt &&
                sqlite3_bind_text(stmt, 1, view.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                readRows(stmt, [&geometries, stmt](const unsigned char*) {
                    geometries.rows.push_back(viewGeometryOf(textCell(stmt, 0), textCell(stmt, 1),
                                                             textCell(stmt, 2), textCell(stmt, 3)));
                });
            // A database without spatial metadata has no such tables: that
            // answer holds as long as the database is unchanged, like any other.
            if (!geometries.ok) geometries.rows.clear();
            found = memo->geometries.emplace(view, std::move(geometries)).first;
        }
        if (!found->second.ok) return std::nullopt;
        return found->second.rows;
    }
    std::vector<ViewGeometry> geometries;
    // %Q adds the quotes and doubles the inner ones, so a view named a'b is compared as 'a''b'.
    TableResult table(db, kViewGeometrySql + sqlFormat("%Q", view.c_str()) + ")");
    if (!table.ok()) return std::nullopt;
    // The test for four columns keeps the cell numbers 0 to 3 inside the result.
    for (int row = 0; table.columns() == 4 && row < table.rows(); ++row)
        geometries.push_back(viewGeometryOf(table.cell(row, 0), table.cell(row, 1),
                                            table.cell(row, 2), table.cell(row, 3)));
    return geometries;
}

bool isSpatialView(SchemaSource source, const Text& name) {
    if (!name) return false;
    const std::optional<std::vector<ViewGeometry>> geometries = listViewGeometries(source, *name);
    // No registration and two registrations both give false, because neither names one geometry
    // column to work with; so does a failed lookup.
    return geometries && geometries->size() == 1;
}

bool isRequestViewSpatial(const RequestContext& request) {
    return isSpatialView(schemaOf(request), request.vw);
}

ViewFacts readViewFacts(SchemaSource source, const Text& view) {
    ViewFacts facts;
    facts.name = view;
    if (!view) return facts;
    if (const std::optional<std::vector<ViewGeometry>> geometries =
            listViewGeometries(source, *view)) {
        // With two registrations spatial is false, yet geometryColumn is still set, from the
        // second. A column name here therefore does not mean the view is spatial.
        facts.spatial = geometries->size() == 1;
        if (!geometries->empty()) facts.geometryColumn = geometries->back().column;
    }
    std::optional<std::vector<std::string>> columns = listColumns(source, *view);
    // Tells a view whose columns could not be read from one that has none, as the list is empty in
    // both cases.
    facts.columnsRead = columns.has_value();
    if (columns) facts.columns = std::move(*columns);
    return facts;
}

VisibleViews listVisibleViews(const RequestContext& request) {
    VisibleViews visible;
    std::optional<std::vector<std::string>> views = listViews(schemaOf(request));
    // With ok true and no names, the views were read but every one is hidden or none exists.
    visible.ok = views.has_value();
    if (views)
        for (std::string& view : *views)
            if (!isHiddenView(request.settings, view)) visible.names.push_back(std::move(view));
    return visible;
}

bool hasViewChoice(const VisibleViews& views) {
    // A failed view query makes this false and onlyVisibleView none, so only ok tells that case
    // from having no visible view.
    return views.ok && views.names.size() >= 2;
}

Text onlyVisibleView(const VisibleViews& views) {
    if (!views.ok || views.names.size() != 1) return std::nullopt;
    return views.names.front();
}

bool sameName(std::string_view a, std::string_view b) {
    // "Roads " equals "roads", but " roads" does not, since leading blanks count.
    return equalsIgnoreCase(trimTrailingBlanks(a), trimTrailingBlanks(b));
}

// The name is compared with the listed views only, so a table's name fails even though SQLite
// could select from it. A missing connection, a missing name and a failed listing refuse too.
bool isQueryableView(SchemaSource source, const Text& view) {
    if (!source.db || !view) return false;
    const std::optional<std::vector<std::string>> views = listViews(source);
    if (!views) return false;
    for (const std::string& name : *views)
        if (sameName(name, *view)) return true;
    return false;
}

std::vector<std::string> splitSelectList(const std::string& select) {
    std::vector<std::string> names;
    size_t start = 0;
    // "a, b,,c " gives a, b and c. For the last part end is the text's size, so start becomes size
    // + 1 and the loop ends. Commas split wherever they stand, so a name containing one cannot be
    // listed.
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

bool namesOnlyColumnsOfView(SchemaSource source, const Text& view,
                            const std::vector<std::string>& names) {
    // The view is checked first because listColumns would describe a table just as well. With an
    // empty name list this check alone decides.
    if (!isQueryableView(source, view)) return false;
    const std::optional<std::vector<std::string>> columns = listColumns(source, *view);
    if (!columns) return false;
    for (const std::string& name : names) {
        bool known = false;
        for (const std::string& column : *columns) known = known || sameName(column, name);
        if (!known) return false;
    }
    return true;
}

bool requestNamesOnlyViewColumns(const RequestContext& request) {
    std::vector<std::string> names;
    // Rows without a column are left out, as they have no name to check.
    auto add = [&names](const Text& name) {
        if (name) names.push_back(*name);
    };
    // Only the columns of the current mode are collected, so an unknown name left over in the
    // other mode's rows does not refuse the request. A column newly used in a mode's SQL must be
    // added here, or it goes unchecked.
    if (isFilterMode(request)) {
        if (request.select) names = splitSelectList(*request.select);
        names.insert(names.end(), request.shownColumns.begin(), request.shownColumns.end());
        for (const FilterCondition& row : request.filterRows) add(row.column);
        for (const OrderItem& row : request.orderRows) add(row.column);
    } else {
        for (const GroupCondition& row : request.groupRows) add(row.column);
        for (const AggregateItem& row : request.aggregateRows) add(row.column);
    }
    return namesOnlyColumnsOfView(schemaOf(request), request.vw, names);
}

}  // namespace qp
