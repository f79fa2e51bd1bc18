// The GeoPackage download: the result set copied into a new OGC GeoPackage
// (1.2) of one feature table named after the view, which then goes into the
// archive. The file is plain SQLite: its header values, the three required
// metadata tables and the R-tree extension are written here; the geometries
// become GeoPackage blobs through SpatiaLite's AsGPB on the instance
// database. The rows, the extent and the spatial index go in within one
// transaction; the index is filled after the rows.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/kit/blob_text.h"
#include "download/kit/declared_types.h"
#include "download/kit/packaging.h"
#include "download/kit/temporary_files.h"
#include "download/kit/view_geometry.h"
#include "download/packed_rtree.h"
#include "download/producers.h"
#include "query/column_info.h"
#include "query/column_profile.h"
#include "request/decode.h"
#include "support/diagnostics.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

// 'GPKG' as the big-endian application_id, and GeoPackage 1.2.0.
constexpr int kApplicationId = 0x47504B47;
constexpr int kUserVersion = 10200;

// The definition of EPSG:4326 when the instance database holds none.
constexpr const char* kWgs84Wkt =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
    "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
    "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\","
    "\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]]";

// The geometry column as gpkg_geometry_columns describes it.
struct GpkgGeometry {
    std::string column;
    std::string typeName;  // POINT ... GEOMETRYCOLLECTION, GEOMETRY for mixed views
    int z = 0;
    int m = 0;
    int srid = 0;
};

std::optional<GpkgGeometry> gpkgGeometryOf(const RegisteredGeometry& registered) {
    const std::optional<GeometryType> type = registered.type();
    if (!type) return std::nullopt;
    GpkgGeometry geometry;
    geometry.column = registered.column;
    geometry.typeName = type->name();
    geometry.z = type->hasZ() ? 1 : 0;
    geometry.m = type->hasM() ? 1 : 0;
    geometry.srid = registered.srid;
    return geometry;
}

// The declared type of a column from what it holds over the rows written:
// INTEGER, DOUBLE, TEXT or BLOB; columns with several kinds of value (or
// none) are TEXT and get their values as text.
const char* gpkgColumnType(const ColumnProfile& column) {
    const bool integers = column.integers > 0, reals = column.reals > 0, texts = column.texts > 0,
               blobs = column.blobs > 0;
    if (blobs && !integers && !reals && !texts) return "BLOB";
    if (texts || blobs || (!integers && !reals)) return "TEXT";
    return reals ? "DOUBLE" : "INTEGER";
}

// Whether a WKB geometry type code is a point's (any dimensions).
bool isPointType(uint32_t code) {
    const std::optional<GeometryType> type = geometryTypeOf(code);
    return type && type->base == 1;
}

bool execute(sqlite3* db, const std::string& sql, const char* step) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        reportError("queryPump: GeoPackage %s error: %s\n", step, error ? error : "");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Reads a double of the GeoPackage blob header's envelope.
double envelopeValue(const unsigned char* bytes, bool littleEndian) {
    unsigned char ordered[8];
    for (int i = 0; i < 8; ++i) ordered[i] = bytes[littleEndian ? i : 7 - i];
    double value;
    std::memcpy(&value, ordered, sizeof value);
    return value;
}

// The envelope (minx, maxx, miny, maxy) of a GeoPackage geometry blob;
// false for an empty geometry or a blob without an envelope.
// The WKB geometry type at `wkb` (its byte order first).
uint32_t wkbType(const unsigned char* wkb) {
    const bool little = wkb[0] == 1;
    uint32_t type = 0;
    for (int i = 0; i < 4; ++i)
        type |= static_cast<uint32_t>(wkb[1 + i]) << (little ? 8 * i : 24 - 8 * i);
    return type;
}

// The envelope (minx, maxx, miny, maxy) of a GeoPackage geometry blob: its
// header's, or a point's coordinates when the header has none; false for an
// empty geometry or another geometry without an envelope.
bool gpbEnvelope(const unsigned char* blob, int length, double envelope[4]) {
    if (!blob || length < 8 || blob[0] != 'G' || blob[1] != 'P') return false;
    const unsigned char flags = blob[3];
    const int kind = (flags >> 1) & 7;
    if (flags & 0x10) return false;
    if (kind == 0) {
        if (length < 8 + 5 + 16 || !isPointType(wkbType(blob + 8))) return false;
        const bool little = blob[8] == 1;
        envelope[0] = envelope[1] = envelopeValue(blob + 13, little);
        envelope[2] = envelope[3] = envelopeValue(blob + 21, little);
        return !std::isnan(envelope[0]) && !std::isnan(envelope[2]);
    }
    if (length < 8 + 32) return false;
    const bool little = flags & 1;
    for (int i = 0; i < 4; ++i) envelope[i] = envelopeValue(blob + 8 + 8 * i, little);
    return true;
}

// The blob of a point without the header's envelope (as GDAL writes
// points: the envelope only repeats the coordinates); other blobs as
// they are. `scratch` holds the shortened copy.
std::string_view withoutPointEnvelope(const unsigned char* blob, int length, std::string& scratch) {
    std::string_view whole(reinterpret_cast<const char*>(blob), static_cast<size_t>(length));
    if (length < 8 || ((blob[3] >> 1) & 7) != 1 || (blob[3] & 0x10) || length < 8 + 32 + 5 ||
        !isPointType(wkbType(blob + 40)))
        return whole;
    scratch.assign(whole.substr(0, 8));
    scratch[3] = static_cast<char>(blob[3] & ~0x0E);
    scratch.append(whole.substr(40));
    return scratch;
}

// SQL function gpb_bound(blob, i): the i-th envelope value (minx, maxx,
// miny, maxy) of a GeoPackage blob, NULL without one. Fills the R-tree.
void gpbBound(sqlite3_context* context, int, sqlite3_value** args) {
    double envelope[4];
    const int i = sqlite3_value_int(args[1]);
    if (i < 0 || i > 3 || sqlite3_value_type(args[0]) != SQLITE_BLOB ||
        !gpbEnvelope(static_cast<const unsigned char*>(sqlite3_value_blob(args[0])),
                     sqlite3_value_bytes(args[0]), envelope)) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_double(context, envelope[i]);
}

// The row of gpkg_spatial_ref_sys for an SRID, from the instance
// database's spatial_ref_sys; "undefined" when it holds none.
bool insertSpatialRefSys(sqlite3* target, sqlite3* source, int srid) {
    std::string name = sqlFormat("SRID %d", srid), organization = "NONE", definition = "undefined";
    int organizationId = srid;
    TableResult row(source, sqlFormat("SELECT ref_sys_name, auth_name, auth_srid, srtext FROM "
                                      "spatial_ref_sys WHERE srid = %d",
                                      srid));
    if (row.ok() && row.rows() == 1 && row.columns() == 4) {
        if (row.cell(0, 0)) name = row.cell(0, 0);
        if (row.cell(0, 1) && row.cell(0, 2)) {
            organization = row.cell(0, 1);
            for (char& c : organization)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            organizationId = parseInt(row.cell(0, 2));
        }
        if (row.cell(0, 3) && std::strcmp(row.cell(0, 3), "Undefined") != 0)
            definition = row.cell(0, 3);
    }
    if (srid == 4326 && definition == "undefined") {
        name = "WGS 84";
        organization = "EPSG";
        organizationId = 4326;
        definition = kWgs84Wkt;
    }
    return execute(
        target,
        sqlFormat("INSERT INTO gpkg_spatial_ref_sys VALUES (%Q, %d, %Q, %d, %Q, NULL)",
                  name.c_str(), srid, organization.c_str(), organizationId, definition.c_str()),
        "gpkg_spatial_ref_sys");
}

// The metadata tables of GeoPackage 1.2 and their required rows.
bool createMetadata(sqlite3* target, sqlite3* source, int srid) {
    if (!execute(target,
                 "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER NOT "
                 "NULL PRIMARY KEY, organization TEXT NOT NULL, organization_coordsys_id "
                 "INTEGER NOT NULL, definition TEXT NOT NULL, description TEXT);"
                 "INSERT INTO gpkg_spatial_ref_sys VALUES ('Undefined Cartesian SRS', -1, "
                 "'NONE', -1, 'undefined', 'undefined Cartesian coordinate reference system');"
                 "INSERT INTO gpkg_spatial_ref_sys VALUES ('Undefined geographic SRS', 0, "
                 "'NONE', 0, 'undefined', 'undefined geographic coordinate reference system');"
                 "CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type "
                 "TEXT NOT NULL, identifier TEXT UNIQUE, description TEXT DEFAULT '', "
                 "last_change DATETIME NOT NULL DEFAULT "
                 "(strftime('%Y-%m-%dT%H:%M:%fZ','now')), min_x DOUBLE, min_y DOUBLE, max_x "
                 "DOUBLE, max_y DOUBLE, srs_id INTEGER, CONSTRAINT fk_gc_r_srs_id FOREIGN KEY "
                 "(srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id));"
                 "CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name "
                 "TEXT NOT NULL, geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z "
                 "TINYINT NOT NULL, m TINYINT NOT NULL, CONSTRAINT pk_geom_cols PRIMARY KEY "
                 "(table_name, column_name), CONSTRAINT uk_gc_table_name UNIQUE (table_name), "
                 "CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES "
                 "gpkg_contents(table_name), CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) "
                 "REFERENCES gpkg_spatial_ref_sys (srs_id));"
                 "CREATE TABLE gpkg_extensions (table_name TEXT, column_name TEXT, "
                 "extension_name TEXT NOT NULL, definition TEXT NOT NULL, scope TEXT NOT NULL, "
                 "CONSTRAINT ge_tce UNIQUE (table_name, column_name, extension_name));",
                 "metadata"))
        return false;
    if (!insertSpatialRefSys(target, source, 4326)) return false;
    return srid <= 0 || srid == 4326 || insertSpatialRefSys(target, source, srid);
}

// SQL function gpb_hilbert(blob): the Hilbert key of the centre of a
// GeoPackage blob's envelope over the layer's extent (the user data).
void gpbHilbert(sqlite3_context* context, int, sqlite3_value** args) {
    double envelope[4];
    if (sqlite3_value_type(args[0]) != SQLITE_BLOB ||
        !gpbEnvelope(static_cast<const unsigned char*>(sqlite3_value_blob(args[0])),
                     sqlite3_value_bytes(args[0]), envelope)) {
        sqlite3_result_null(context);
        return;
    }
    const double* extent = static_cast<const double*>(sqlite3_user_data(context));
    sqlite3_result_int64(context, hilbertKey((envelope[0] + envelope[1]) / 2,
                                             (envelope[2] + envelope[3]) / 2, extent));
}

// The R-tree of the geometry column, packed from the rows already in (in
// Hilbert order over the extent), and the triggers of the R-tree extension
// that keep it current.
bool createSpatialIndex(sqlite3* target, const std::string& table, const std::string& column,
                        const std::string& key, const double extent[4]) {
    const std::string name = "rtree_" + table + "_" + column;
    const std::string rtree = quotedName(name);
    const std::string t = quotedName(table), c = quotedName(column), i = quotedName(key);
    if (!execute(target,
                 sqlFormat("CREATE VIRTUAL TABLE \"%s\" USING rtree(id, minx, maxx, miny, maxy)",
                           rtree.c_str()),
                 "spatial index"))
        return false;
    sqlite3_create_function(target, "gpb_hilbert", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                            const_cast<double*>(extent), gpbHilbert, nullptr, nullptr);
    Statement entries = prepareStatement(
        target, sqlFormat("SELECT \"%s\", gpb_bound(g, 0), gpb_bound(g, 1), gpb_bound(g, 2), "
                          "gpb_bound(g, 3) FROM (SELECT \"%s\", \"%s\" AS g FROM \"%s\") WHERE "
                          "gpb_bound(g, 0) IS NOT NULL ORDER BY gpb_hilbert(g)",
                          i.c_str(), i.c_str(), c.c_str(), t.c_str()));
    if (!entries) {
        reportError("queryPump: GeoPackage spatial index error: %s\n", sqlite3_errmsg(target));
        return false;
    }
    std::string reason;
    if (!fillPackedRtree(target, name, entries.get(), reason)) {
        reportError("queryPump: GeoPackage spatial index error: %s\n", reason.c_str());
        return false;
    }
    entries.reset();
    std::string sql;
    const std::string values = sqlFormat(
        "INSERT OR REPLACE INTO \"%s\" VALUES (NEW.\"%s\", ST_MinX(NEW.\"%s\"), "
        "ST_MaxX(NEW.\"%s\"), ST_MinY(NEW.\"%s\"), ST_MaxY(NEW.\"%s\"));",
        rtree.c_str(), i.c_str(), c.c_str(), c.c_str(), c.c_str(), c.c_str());
    const char* r = rtree.c_str();
    sql += sqlFormat(
        "CREATE TRIGGER \"%s_insert\" AFTER INSERT ON \"%s\" WHEN (new.\"%s\" NOT NULL AND NOT "
        "ST_IsEmpty(NEW.\"%s\")) BEGIN %s END;",
        r, t.c_str(), c.c_str(), c.c_str(), values.c_str());
    sql += sqlFormat(
        "CREATE TRIGGER \"%s_update1\" AFTER UPDATE OF \"%s\" ON \"%s\" WHEN OLD.\"%s\" = "
        "NEW.\"%s\" AND (NEW.\"%s\" NOTNULL AND NOT ST_IsEmpty(NEW.\"%s\")) BEGIN %s END;",
        r, c.c_str(), t.c_str(), i.c_str(), i.c_str(), c.c_str(), c.c_str(), values.c_str());
    sql += sqlFormat(
        "CREATE TRIGGER \"%s_update2\" AFTER UPDATE OF \"%s\" ON \"%s\" WHEN OLD.\"%s\" = "
        "NEW.\"%s\" AND (NEW.\"%s\" ISNULL OR ST_IsEmpty(NEW.\"%s\")) BEGIN DELETE FROM \"%s\" "
        "WHERE id = OLD.\"%s\"; END;",
        r, c.c_str(), t.c_str(), i.c_str(), i.c_str(), c.c_str(), c.c_str(), r, i.c_str());
    sql += sqlFormat(
        "CREATE TRIGGER \"%s_update3\" AFTER UPDATE ON \"%s\" WHEN OLD.\"%s\" != NEW.\"%s\" AND "
        "(NEW.\"%s\" NOTNULL AND NOT ST_IsEmpty(NEW.\"%s\")) BEGIN DELETE FROM \"%s\" WHERE id = "
        "OLD.\"%s\"; %s END;",
        r, t.c_str(), i.c_str(), i.c_str(), c.c_str(), c.c_str(), r, i.c_str(), values.c_str());
    sql += sqlFormat(
        "CREATE TRIGGER \"%s_update4\" AFTER UPDATE ON \"%s\" WHEN OLD.\"%s\" != NEW.\"%s\" AND "
        "(NEW.\"%s\" ISNULL OR ST_IsEmpty(NEW.\"%s\")) BEGIN DELETE FROM \"%s\" WHERE id IN "
        "(OLD.\"%s\", NEW.\"%s\"); END;",
        r, t.c_str(), i.c_str(), i.c_str(), c.c_str(), c.c_str(), r, i.c_str(), i.c_str());
    sql += sqlFormat(
        "CREATE TRIGGER \"%s_delete\" AFTER DELETE ON \"%s\" WHEN old.\"%s\" NOT NULL BEGIN "
        "DELETE FROM \"%s\" WHERE id = OLD.\"%s\"; END;",
        r, t.c_str(), c.c_str(), r, i.c_str());
    sql += sqlFormat(
        "INSERT INTO gpkg_extensions VALUES (%Q, %Q, 'gpkg_rtree_index', "
        "'http://www.geopackage.org/spec120/#extension_rtree', 'write-only');",
        table.c_str(), column.c_str());
    return execute(target, sql, "spatial index");
}

// Binds one value of the current row; values of a TEXT column of mixed
// kinds go in as text (numbers by SQLite's conversion, BLOBs as hex).
void bindValue(sqlite3_stmt* insert, int parameter, sqlite3_stmt* query, int column,
               const char* columnType, std::string& scratch) {
    const bool asText = std::strcmp(columnType, "TEXT") == 0;
    switch (sqlite3_column_type(query, column)) {
        case SQLITE_INTEGER:
            sqlite3_bind_int64(insert, parameter, sqlite3_column_int64(query, column));
            break;
        case SQLITE_FLOAT:
            sqlite3_bind_double(insert, parameter, sqlite3_column_double(query, column));
            break;
        case SQLITE_TEXT:
            sqlite3_bind_text(insert, parameter,
                              reinterpret_cast<const char*>(sqlite3_column_text(query, column)),
                              sqlite3_column_bytes(query, column), SQLITE_STATIC);
            break;
        case SQLITE_BLOB:
            if (asText) {
                scratch =
                    hexEncode(static_cast<const unsigned char*>(sqlite3_column_blob(query, column)),
                              static_cast<size_t>(sqlite3_column_bytes(query, column)));
                sqlite3_bind_text(insert, parameter, scratch.data(),
                                  static_cast<int>(scratch.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_blob(insert, parameter, sqlite3_column_blob(query, column),
                                  sqlite3_column_bytes(query, column), SQLITE_STATIC);
            }
            break;
        default:
            sqlite3_bind_null(insert, parameter);
    }
}

// Builds the GeoPackage at `path` (created by the request) from the rows;
// false, after the failed step's message, on any error.
bool writeGeoPackage(ZipDownload& download, const GpkgGeometry& geometry, const std::string& path) {
    sqlite3* source = download.request.db;
    sqlite3_stmt* query = download.query.get();
    const std::string table = download.view();
    const int count = sqlite3_column_count(query);

    // First pass: what each column holds, over the rows that will be written,
    // and which declared dates, date-times and booleans every value fits.
    std::vector<DeclaredKind> kinds = declaredKinds(download.request, query);
    const bool declared = anyDeclaredKind(kinds);
    const ColumnScan scan =
        scanColumnProfiles(download.request, query, rowsOfView(table), [&](sqlite3_stmt* row) {
            if (declared) dropUnfitKinds(row, kinds);
        });
    if (scan.end == RowsEnd::Failed) return false;
    std::vector<const char*> types;
    int geometryColumn = -1;
    for (int i = 0; i < count; ++i) {
        const ColumnProfile& column = scan.columns[static_cast<size_t>(i)];
        const DeclaredKind kind = kinds[static_cast<size_t>(i)];
        types.push_back(kind != DeclaredKind::None ? declaredTypeWord(kind)
                                                   : gpkgColumnType(column));
        if (geometryColumn < 0 && equalsIgnoreCase(column.name, geometry.column))
            geometryColumn = i;
    }

    // A plain SQLite file: the GeoPackage encodes its geometries itself, so
    // the connection needs no SpatiaLite.
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &opened,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Database file(opened);
    if (rc != SQLITE_OK) {
        reportError("queryPump: cannot open '%s': %s\n", path.c_str(),
                    opened ? sqlite3_errmsg(opened) : "out of memory");
        return false;
    }
    sqlite3* target = file.get();
    sqlite3_create_function(target, "gpb_bound", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            gpbBound, nullptr, nullptr);
    // A scratch file: no journal on disk, no syncing.
    if (!execute(target,
                 sqlFormat("PRAGMA application_id = %d; PRAGMA user_version = %d; "
                           "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF",
                           kApplicationId, kUserVersion),
                 "header") ||
        !execute(target, "BEGIN", "BEGIN") || !createMetadata(target, source, geometry.srid))
        return false;

    const std::string key = unusedColumnName(query, "fid", "fid_");
    const std::string t = quotedName(table);
    std::string create = sqlFormat(
        "CREATE TABLE \"%s\" (\"%s\" INTEGER PRIMARY KEY AUTOINCREMENT "
        "NOT NULL",
        t.c_str(), quotedName(key).c_str());
    std::string insert = sqlFormat("INSERT INTO \"%s\" (", t.c_str());
    std::string parameters;
    for (int i = 0; i < count; ++i) {
        const std::string& name = scan.columns[static_cast<size_t>(i)].name;
        const char* type =
            i == geometryColumn ? geometry.typeName.c_str() : types[static_cast<size_t>(i)];
        create += sqlFormat(", \"%s\" %s", quotedName(name).c_str(), type);
        insert += sqlFormat(i == 0 ? "\"%s\"" : ", \"%s\"", quotedName(name).c_str());
        parameters += i == 0 ? "?" : ", ?";
    }
    // A select list without the geometry column still gives a feature table.
    if (geometryColumn < 0)
        create += sqlFormat(", \"%s\" %s", quotedName(geometry.column).c_str(),
                            geometry.typeName.c_str());
    create += ")";
    insert += ") VALUES (" + parameters + ")";
    if (!execute(target, create, "CREATE TABLE")) return false;
    if (!execute(target,
                 sqlFormat("INSERT INTO gpkg_contents (table_name, data_type, identifier, "
                           "srs_id) VALUES (%Q, 'features', %Q, %d);"
                           "INSERT INTO gpkg_geometry_columns VALUES (%Q, %Q, %Q, %d, %d, %d)",
                           table.c_str(), table.c_str(), geometry.srid, table.c_str(),
                           geometry.column.c_str(), geometry.typeName.c_str(), geometry.srid,
                           geometry.z, geometry.m),
                 "gpkg_contents"))
        return false;

    Statement insertRow = count > 0 ? prepareStatement(target, insert) : Statement();
    Statement toGpb = prepareStatement(source, "SELECT AsGPB(?1)");
    if ((count > 0 && !insertRow) || !toGpb) {
        reportError("queryPump: GeoPackage INSERT error: %s\n",
                    sqlite3_errmsg(toGpb ? target : source));
        return false;
    }
    double extent[4] = {0, 0, 0, 0};  // minx, maxx, miny, maxy
    bool anyExtent = false;
    std::string scratch, point;
    auto copyRow = [&](long long) {
        sqlite3_stmt* row = insertRow.get();
        for (int i = 0; i < count; ++i) {
            if (i != geometryColumn) {
                if (kinds[static_cast<size_t>(i)] == DeclaredKind::DateTime &&
                    sqlite3_column_type(query, i) == SQLITE_TEXT) {
                    scratch = geoPackageDateTime(
                        reinterpret_cast<const char*>(sqlite3_column_text(query, i)));
                    sqlite3_bind_text(row, i + 1, scratch.data(), static_cast<int>(scratch.size()),
                                      SQLITE_TRANSIENT);
                    continue;
                }
                bindValue(row, i + 1, query, i, types[static_cast<size_t>(i)], scratch);
                continue;
            }
            if (sqlite3_column_type(query, i) != SQLITE_BLOB) {
                sqlite3_bind_null(row, i + 1);
                continue;
            }
            sqlite3_stmt* gpb = toGpb.get();
            sqlite3_bind_blob(gpb, 1, sqlite3_column_blob(query, i), sqlite3_column_bytes(query, i),
                              SQLITE_STATIC);
            if (sqlite3_step(gpb) != SQLITE_ROW || sqlite3_column_type(gpb, 0) != SQLITE_BLOB) {
                reportError("queryPump: cannot write a geometry of view '%s' as GeoPackage: %s\n",
                            table.c_str(), sqlite3_errmsg(source));
                return false;
            }
            const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(gpb, 0));
            const int length = sqlite3_column_bytes(gpb, 0);
            double envelope[4];
            if (gpbEnvelope(blob, length, envelope)) {
                if (!anyExtent) {
                    std::memcpy(extent, envelope, sizeof extent);
                    anyExtent = true;
                } else {
                    extent[0] = std::min(extent[0], envelope[0]);
                    extent[1] = std::max(extent[1], envelope[1]);
                    extent[2] = std::min(extent[2], envelope[2]);
                    extent[3] = std::max(extent[3], envelope[3]);
                }
            }
            const std::string_view stored = withoutPointEnvelope(blob, length, point);
            sqlite3_bind_blob(row, i + 1, stored.data(), static_cast<int>(stored.size()),
                              SQLITE_TRANSIENT);
            sqlite3_reset(gpb);
        }
        const int rc = sqlite3_step(row);
        sqlite3_reset(row);
        if (rc != SQLITE_DONE) {
            reportError("queryPump: GeoPackage INSERT error: %s\n", sqlite3_errmsg(target));
            return false;
        }
        return true;
    };
    if (count > 0 && download.writeRows(copyRow) == RowsEnd::Failed) return false;
    download.query.reset();
    insertRow.reset();
    toGpb.reset();
    if (anyExtent && !execute(target,
                              sqlFormat("UPDATE gpkg_contents SET min_x = %!.17g, max_x = %!.17g, "
                                        "min_y = %!.17g, max_y = %!.17g",
                                        extent[0], extent[1], extent[2], extent[3]),
                              "extent"))
        return false;
    return createSpatialIndex(target, table, geometry.column, key, extent) &&
           execute(target, "COMMIT", "COMMIT");
}

}  // namespace

int writeGeoPackageDownload(RequestContext& request, int* truncated) {
    *truncated = 0;
    const char* view = cstr(request.vw) ? cstr(request.vw) : "";
    if (!isFilterMode(request)) {
        reportError("queryPump: GeoPackage is offered in filter mode only [vw=%s]\n", view);
        return 0;
    }
    const std::optional<RegisteredGeometry> registered = lookupRegisteredGeometry(request);
    const std::optional<GpkgGeometry> geometry =
        registered ? gpkgGeometryOf(*registered) : std::nullopt;
    if (!geometry) {
        reportError(
            "queryPump: GeoPackage needs a view with one registered geometry; '%s' has none\n",
            view);
        return 0;
    }
    return runZipDownload(request, truncated, [&geometry](ZipDownload& download) {
        const std::string path = temporaryPath(download.request, download.clock, ".gpkg");
        if (!download.createTemporaryFile(path)) {
            reportError("queryPump: cannot open '%s': %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        if (!writeGeoPackage(download, *geometry, path)) return false;
        download.takeStamp();
        return download.addTemporaryFileAsEntry(path, download.mainEntryName(".gpkg"));
    });
}

}  // namespace qp
