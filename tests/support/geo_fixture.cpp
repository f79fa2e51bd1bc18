/*
 * Builds a SpatiaLite test database in /tmp the first time its path is asked for, and hands out
 * the same path afterwards. One SQL script makes the whole content: a base table gets its geometry
 * column from AddGeometryColumn, then its rows, then a view over it that is registered in
 * views_geometry_columns. The column has to be added before the inserts, which give their values
 * by position with the geometry last. An exit handler registered during the build deletes the
 * file.
 */
#include "support/geo_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/fixture.h"

namespace qptest {

const std::string& geoFixtureDatabase() {
    // The initialiser of a local static runs once, even when several threads call, so the script
    // runs a single time in a process.
    static const std::string path = [] {
        // The process id keeps test programs that run side by side from writing to the same file.
        std::string p = "/tmp/qp-geo-" + std::to_string(getpid()) + ".sqlite";
        // The SQL delimiter is needed because the third row of punti_t holds a closing parenthesis
        // followed by a double quote, which would end a plain raw string. The spatial_ref_sys row
        // for 990001 comes before the column that uses it, as SpatiaLite accepts a column's SRID
        // only when that table knows it.
        createSpatialDatabase(p, R"SQL(
CREATE TABLE punti_t (id INTEGER PRIMARY KEY, "località" TEXT, "名前" TEXT, misura REAL,
    grande INTEGER, dati BLOB, nota TEXT);
SELECT AddGeometryColumn('punti_t', 'geom', 4326, 'POINT', 'XY');
INSERT INTO punti_t VALUES (1, 'Città di Forlì', '東京', 1.5, 4611686018427387904, x'00FF10',
    'plain', MakePoint(12.0406, 44.2227, 4326));
INSERT INTO punti_t VALUES (2, 'Αθήνα', '北京', 1e300, -7, NULL,
    'tab	and' || char(1) || 'ctl' || char(27), MakePoint(23.7275, 37.9838, 4326));
INSERT INTO punti_t VALUES (3, 'Smile 😀', 'emoji', -0.5, 0, NULL,
    '<img src=x onerror="alert(1)">&amp;', MakePoint(-0.1276, 51.5072, 4326));
INSERT INTO punti_t VALUES (4, 'Quote "q" \ back', NULL, 2.0, NULL, NULL,
    'line' || char(10) || 'break', MakePoint(2.3522, 48.8566, 4326));
INSERT INTO punti_t VALUES (5, 'Nowhere', 'none', NULL, 5, NULL, NULL, NULL);
INSERT INTO punti_t VALUES (6, 'Oslo', 'ø', 0.25, 6, NULL, 'last',
    MakePoint(10.7522, 59.9139, 4326));
CREATE VIEW "punti" AS SELECT id, "località", "名前", misura, grande, dati, nota, geom
    FROM punti_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('punti', 'geom', 'id', 'punti_t', 'geom', 1);

CREATE TABLE bore_t (id INTEGER PRIMARY KEY, depth REAL);
SELECT AddGeometryColumn('bore_t', 'geom', 32632, 'POINT', 'XYZ');
INSERT INTO bore_t VALUES (1, 120.5, MakePointZ(500000, 4649776, 35.5, 32632));
INSERT INTO bore_t VALUES (2, 80.0, MakePointZ(600000, 4700000, 12.25, 32632));
INSERT INTO bore_t VALUES (3, 15.0, MakePointZ(450000, 5000000, -3, 32632));
CREATE VIEW boreholes_z AS SELECT id, depth, geom FROM bore_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('boreholes_z', 'geom', 'id', 'bore_t', 'geom', 1);

CREATE TABLE mixed_t (id INTEGER PRIMARY KEY, kind TEXT);
SELECT AddGeometryColumn('mixed_t', 'geom', 4326, 'GEOMETRY', 'XY');
INSERT INTO mixed_t VALUES (1, 'point', GeomFromText('POINT(1 2)', 4326));
INSERT INTO mixed_t VALUES (2, 'line', GeomFromText('LINESTRING(0 0, 3 4, 6 0)', 4326));
INSERT INTO mixed_t VALUES (3, 'holed', GeomFromText(
    'POLYGON((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 4 2, 2 2))', 4326));
INSERT INTO mixed_t VALUES (4, 'multi', GeomFromText(
    'MULTIPOLYGON(((20 20, 21 20, 21 21, 20 20)), ((30 30, 31 30, 31 31, 30 30)))', 4326));
CREATE VIEW mixed_shapes AS SELECT id, kind, geom FROM mixed_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('mixed_shapes', 'geom', 'id', 'mixed_t', 'geom', 1);

CREATE TABLE zero_t (id INTEGER PRIMARY KEY);
SELECT AddGeometryColumn('zero_t', 'geom', 0, 'POINT', 'XY');
INSERT INTO zero_t VALUES (1, MakePoint(5, 5, 0));
CREATE VIEW srid_zero AS SELECT id, geom FROM zero_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('srid_zero', 'geom', 'id', 'zero_t', 'geom', 1);

INSERT INTO spatial_ref_sys (srid, auth_name, auth_srid, ref_sys_name, proj4text, srtext)
    VALUES (990001, 'qp', 990001, 'Nowhere grid', '+proj=nowhere', 'LOCAL_CS["Nowhere"]');
CREATE TABLE unknown_t (id INTEGER PRIMARY KEY);
SELECT AddGeometryColumn('unknown_t', 'geom', 990001, 'POINT', 'XY');
INSERT INTO unknown_t VALUES (1, MakePoint(5, 5, 990001));
CREATE VIEW srid_unknown AS SELECT id, geom FROM unknown_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('srid_unknown', 'geom', 'id', 'unknown_t', 'geom', 1);

CREATE VIEW plain_notes AS SELECT 1 AS id, 'note' AS word;
)SQL");
        // The handler works the name out again because atexit takes a plain function, so the
        // lambda cannot capture p. It must not use path either: it is registered before path is
        // complete, so at exit path is destroyed first.
        std::atexit(
            [] { std::remove(("/tmp/qp-geo-" + std::to_string(getpid()) + ".sqlite").c_str()); });
        return p;
    }();
    return path;
}

}  // namespace qptest
