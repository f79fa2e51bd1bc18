// The SpatiaLite download: the result set copied into a new SpatiaLite
// database of one table (with a registered, indexed geometry column when
// the view has one), which then goes into the archive.
#include "download/spatialite_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "download/kit/declared_types.h"
#include "download/kit/packaging.h"
#include "download/kit/temporary_files.h"
#include "download/kit/view_geometry.h"
#include "download/packed_rtree.h"
#include "download/producers.h"
#include "query/column_info.h"
#include "support/diagnostics.h"
#include "support/request_guard.h"
#include "support/spatial_connection.h"
#include "support/spatialite_api.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

// SpatiaLite writes its own complaints to standard error while it builds a
// database; while the owner lives they go nowhere, and the failure is told in
// one line of ours with the library's reason.
class LibraryOutputMuted {
  public:
    LibraryOutputMuted() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~LibraryOutputMuted() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    LibraryOutputMuted(const LibraryOutputMuted&) = delete;
    LibraryOutputMuted& operator=(const LibraryOutputMuted&) = delete;

  private:
    int saved_ = -1;
};

// SQLite's reason for the connection's last error, with the system's when a
// file operation failed (a full disk reads as "disk I/O error" otherwise).
std::string failureReason(sqlite3* db, const char* error) {
    std::string reason = error ? error : sqlite3_errmsg(db);
    const int system = sqlite3_system_errno(db);
    if (system != 0) reason += std::string(" (") + std::strerror(system) + ")";
    return reason;
}

// Runs one statement on the new database; on an error sets the reason (the
// step's name and SQLite's error text) and returns false.
bool execute(sqlite3* db, const std::string& sql, const char* step, std::string& reason) {
    LibraryOutputMuted muted;
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        reason = std::string(step) + ": " + failureReason(db, error);
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Rows to one INSERT while copying.
constexpr int kBatchRows = 64;

// The deflate level of the database entry with PackedSpatialIndex. On the
// pages of a SpatiaLite database zlib's level 5 gives an entry within about
// half a percent of the default level 6 in half the time: level 6 follows
// chains four times as long through the pages' many alike records for
// little gain. (Level 5 carries the same zip flags as 6.)
constexpr int kPackedDatabaseLevel = 5;

// Switches the connection's triggers on or off (statements prepared
// before are prepared again when they next run).
void setTriggers(sqlite3* db, bool on) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, on ? 1 : 0, nullptr);
}

// SQL function qp_hilbert(x, y): the position of a point along a Hilbert
// curve over the extent (the user data: minx, maxx, miny, maxy).
void spatialiteHilbert(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite3_value_type(values[0]) == SQLITE_NULL ||
        sqlite3_value_type(values[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const double* extent = static_cast<const double*>(sqlite3_user_data(context));
    sqlite3_result_int64(context, hilbertKey(sqlite3_value_double(values[0]),
                                             sqlite3_value_double(values[1]), extent));
}

// Fills the spatial index that CreateSpatialIndex made over the still empty
// table (its R-tree, triggers and registration) as a packed tree: the same
// entries that CreateSpatialIndex inserts one by one (every row's MBR, by
// its rowid), sorted along a Hilbert curve over the table's extent.
bool fillPackedSpatialIndex(sqlite3* db, const std::string& table, const std::string& column,
                            std::string& reason) {
    const std::string t = quotedName(table), c = quotedName(column);
    double extent[4] = {0, 0, 0, 0};
    {
        TableResult bounds(db, sqlFormat("SELECT Min(MbrMinX(\"%s\")), Max(MbrMaxX(\"%s\")), "
                                         "Min(MbrMinY(\"%s\")), Max(MbrMaxY(\"%s\")) FROM \"%s\"",
                                         c.c_str(), c.c_str(), c.c_str(), c.c_str(), t.c_str()));
        if (!bounds.ok() || bounds.rows() != 1) {
            if (!mustStop()) reason = "CreateSpatialIndex(): " + failureReason(db, nullptr);
            return false;
        }
        if (!bounds.cell(0, 0)) return true;  // no geometry: the index stays empty
        for (int k = 0; k < 4; ++k) extent[k] = std::strtod(bounds.cell(0, k), nullptr);
    }
    sqlite3_create_function(db, "qp_hilbert", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, extent,
                            spatialiteHilbert, nullptr, nullptr);
    Statement entries = prepareStatement(
        db, sqlFormat("SELECT k, MbrMinX(g), MbrMaxX(g), MbrMinY(g), MbrMaxY(g) FROM "
                      "(SELECT ROWID AS k, \"%s\" AS g FROM \"%s\") WHERE MbrMinX(g) IS NOT NULL "
                      "ORDER BY qp_hilbert((MbrMinX(g) + MbrMaxX(g)) / 2, "
                      "(MbrMinY(g) + MbrMaxY(g)) / 2)",
                      c.c_str(), t.c_str()));
    std::string failure;
    const bool filled =
        entries && fillPackedRtree(db, "idx_" + table + "_" + column, entries.get(), failure);
    if (!filled && !mustStop())
        reason = "CreateSpatialIndex(): " + failureReason(db, entries ? failure.c_str() : nullptr);
    entries.reset();
    sqlite3_create_function(db, "qp_hilbert", 2, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
    return filled;
}

// What AddGeometryColumn's triggers do for every inserted row, done once for
// the rows copied without them, then the spatial index over those rows
// (CreateSpatialIndex fills it in rowid order, the order the rows were
// inserted, so it is the index that per-row insertion builds; with
// PackedSpatialIndex the index was made before the rows came and is now
// filled as a packed tree):
//  - the geometry constraint: a row whose geometry does not match the
//    registered type and SRID fails the download with the message the
//    trigger raises;
//  - the time of the last insert in geometry_columns_time, when rows were
//    inserted.
bool finishGeometry(sqlite3* db, const std::string& table, const std::string& column, bool inserted,
                    bool packed, std::string& reason) {
    const std::string check = sqlFormat(
        "SELECT 1 FROM \"%s\" WHERE (SELECT geometry_type FROM geometry_columns "
        "WHERE Lower(f_table_name) = Lower(%Q) AND Lower(f_geometry_column) = Lower(%Q) "
        "AND GeometryConstraints(\"%s\", geometry_type, srid) = 1) IS NULL LIMIT 1",
        quotedName(table).c_str(), table.c_str(), column.c_str(), quotedName(column).c_str());
    Statement violation = prepareStatement(db, check);
    if (!violation) {
        reason = "INSERT: " + failureReason(db, nullptr);
        return false;
    }
    const Step step = stepRow(violation.get());
    if (step == Step::Row) {
        reason =
            sqlFormat("INSERT: %s.%s violates Geometry constraint [geom-type or SRID not allowed]",
                      table.c_str(), column.c_str());
        return false;
    }
    if (step == Step::Error) {
        if (!mustStop()) reason = "INSERT: " + failureReason(db, nullptr);
        return false;
    }
    violation.reset();
    if (inserted &&
        !execute(db,
                 sqlFormat("UPDATE geometry_columns_time SET last_insert = "
                           "strftime('%%Y-%%m-%%dT%%H:%%M:%%fZ', 'now') WHERE Lower(f_table_name) "
                           "= Lower(%Q) AND Lower(f_geometry_column) = Lower(%Q)",
                           table.c_str(), column.c_str()),
                 "INSERT", reason))
        return false;
    if (packed) return fillPackedSpatialIndex(db, table, column, reason);
    return execute(db,
                   sqlFormat("SELECT CreateSpatialIndex(%Q, %Q)", table.c_str(), column.c_str()),
                   "CreateSpatialIndex()", reason);
}

// Builds the new database at `path` (created by the request) and copies the
// rows into it; false on any error, with the failed step and its reason in
// `reason` (empty when the administrator was told already, or the request
// was stopped).
bool writeDatabase(ZipDownload& download, const std::optional<SpatialiteGeometry>& geometry,
                   const std::string& path, std::string& reason) {
    RequestContext& request = download.request;
    sqlite3_stmt* query = download.query.get();
    const std::string view = download.view();
    SpatialConnection target;
    if (!target.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, reason)) return false;
    sqlite3* db = target.get();

    std::unique_ptr<ColumnInfoList> infos = buildColumnInfos(request, query);
    if (!infos) return false;
    const int count = sqlite3_column_count(query);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(query, i);
        names.emplace_back(name ? name : "");
    }
    const std::string key = primaryKeyName(query);
    // Declared dates, date-times and booleans that every value fits keep
    // their type (their values are copied as they are).
    std::vector<DeclaredKind> kinds = declaredKinds(request, query);
    if (!checkDeclaredKinds(request, query, kinds)) return false;
    const bool packed = request.settings.PackedSpatialIndex != 0;

    // The database is a scratch file: its rollback journal stays in memory,
    // so SQLite makes no second file in TempDir. (Should the pragma fail, the
    // default journal serves as well.)
    sqlite3_exec(db, "PRAGMA journal_mode=MEMORY", nullptr, nullptr, nullptr);
    if (!execute(db, "SELECT InitSpatialMetadata(1)", "InitSpatialMetadata()", reason))
        return false;

    const std::string table = quotedName(view);
    std::string create = sqlFormat("CREATE TABLE \"%s\" (%s INTEGER PRIMARY KEY AUTOINCREMENT",
                                   table.c_str(), key.c_str());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (geometry && equalsIgnoreCase(name, geometry->column)) continue;
        const ColumnInfo* info = findColumnInfo(infos.get(), name);
        const char* type =
            kinds[i] != DeclaredKind::None ? declaredTypeWord(kinds[i]) : info->type.c_str();
        create += sqlFormat(info->nullable ? ", \"%s\" %s" : ", \"%s\" %s NOT NULL",
                            quotedName(name).c_str(), type);
    }
    create += ")";
    if (!execute(db, create, "CREATE TABLE", reason)) return false;

    if (geometry) {
        if (!execute(db,
                     sqlFormat("SELECT AddGeometryColumn(%Q, %Q, %d, %Q, %Q)", view.c_str(),
                               geometry->column.c_str(), geometry->srid, geometry->type.c_str(),
                               geometry->dimension.c_str()),
                     "AddGeometryColumn()", reason))
            return false;
        // The packed index is made while the table is empty, so SpatiaLite
        // inserts nothing into it; the rows' entries go in once they are all in.
        if (packed && !execute(db,
                               sqlFormat("SELECT CreateSpatialIndex(%Q, %Q)", view.c_str(),
                                         geometry->column.c_str()),
                               "CreateSpatialIndex()", reason))
            return false;
    }

    // The rows go in a batch at a time, several rows to one INSERT, so the
    // cost of a statement is paid once a batch. The batch's rows are the
    // VALUES rows whose key is set: a short last batch leaves the key of its
    // unused rows NULL and they are skipped.
    const int perRow = count + 1;
    const int variables = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    const int batch = std::max(1, std::min(kBatchRows, variables / perRow));
    std::string sql = sqlFormat("INSERT INTO \"%s\" (\"%s\"", table.c_str(), key.c_str());
    for (const std::string& name : names) sql += sqlFormat(", \"%s\"", quotedName(name).c_str());
    sql += ") SELECT * FROM (VALUES ";
    for (int r = 0; r < batch; ++r) {
        sql += r > 0 ? ", (?" : "(?";
        for (int i = 0; i < count; ++i) sql += ", ?";
        sql += ")";
    }
    sql += ") WHERE column1 IS NOT NULL";
    Statement insert = prepareStatement(db, sql);
    if (!insert) {
        reason = "INSERT INTO: " + failureReason(db, nullptr);
        return false;
    }
    if (!execute(db, "BEGIN", "BEGIN", reason)) return false;

    // The rows are copied with the table's triggers switched off on this
    // connection; what SpatiaLite's triggers do for each row is then done
    // once for all of them, in the same transaction, before the spatial index
    // is built over the copied rows: the file holds exactly what copying row
    // by row into an indexed table gives, far faster.
    setTriggers(db, false);
    // SpatiaLite's functions inside the inserts complain on standard error.
    auto run = [&] {
        LibraryOutputMuted muted;
        if (stepRow(insert.get()) == Step::Error) {
            if (!mustStop()) reason = "INSERT: " + failureReason(db, nullptr);
            return false;
        }
        sqlite3_reset(insert.get());
        return true;
    };
    long long copied = 0;
    int pending = 0;
    if (download.writeRows([&](long long index) {
            const int base = pending * perRow;
            sqlite3_bind_int64(insert.get(), base + 1, index);
            for (int i = 0; i < count; ++i)
                sqlite3_bind_value(insert.get(), base + i + 2, sqlite3_column_value(query, i));
            copied = index + 1;
            if (++pending < batch) return true;
            pending = 0;
            return run();
        }) == RowsEnd::Failed)
        return false;
    if (pending > 0) {
        for (int r = pending; r < batch; ++r) sqlite3_bind_null(insert.get(), r * perRow + 1);
        if (!run()) return false;
    }
    download.query.reset();
    insert.reset();
    setTriggers(db, true);
    if (geometry && !finishGeometry(db, view, geometry->column, copied > 0, packed, reason))
        return false;
    if (!execute(db, "COMMIT", "COMMIT", reason)) return false;
    target.close();
    return true;
}

}  // namespace

std::optional<SpatialiteGeometry> spatialiteGeometryWords(int typeCode) {
    const std::optional<GeometryType> type = geometryTypeOf(typeCode);
    if (!type) return std::nullopt;
    SpatialiteGeometry words;
    words.type = type->name();
    words.dimension = type->dimensionName();
    return words;
}

std::optional<SpatialiteGeometry> lookupSpatialiteGeometry(const RequestContext& request) {
    std::optional<RegisteredGeometry> registered = lookupRegisteredGeometry(request);
    if (!registered) return std::nullopt;
    std::optional<SpatialiteGeometry> geometry = spatialiteGeometryWords(registered->typeCode);
    if (!geometry) return std::nullopt;
    geometry->column = registered->column;
    geometry->srid = registered->srid;
    return geometry;
}

std::string primaryKeyName(sqlite3_stmt* statement) {
    return unusedColumnName(statement, "uid", "rowid_");
}

int writeSpatialiteDownload(RequestContext& request, int* truncated) {
    *truncated = 0;
    const std::optional<SpatialiteGeometry> geometry = lookupSpatialiteGeometry(request);
    return runZipDownload(request, truncated, [&geometry](ZipDownload& download) {
        const std::string path = temporaryPath(download.request, download.clock, ".sqlite");
        if (!download.createTemporaryFile(path)) {
            reportError("quryPump: cannot open '%s': %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        std::string reason;
        if (!writeDatabase(download, geometry, path, reason)) {
            if (!reason.empty() && !mustStop())
                reportError("queryPump: cannot build the SpatiaLite database '%s': %s\n",
                            path.c_str(), reason.c_str());
            return false;
        }
        download.takeStamp();
        return download.addTemporaryFileAsEntry(path, download.mainEntryName(".sqlite"),
                                                download.request.settings.PackedSpatialIndex
                                                    ? kPackedDatabaseLevel
                                                    : Z_DEFAULT_COMPRESSION);
    });
}

}  // namespace qp
