/*
 * Builds a SpatiaLite database from one long SQL script and keeps part of its content as C++ data,
 * so that tests can hold a reader's output against the very values that were inserted. The script
 * starts with fixed tables, views and their registrations; rows generated from gisPlaces, gisCases
 * and a counter are appended to it, and the whole text is then run at once. The number and text
 * helpers turn C++ values into SQL literals without losing digits or quotes. gisFixtureDatabase
 * builds a shared copy on first use, while buildGisFixtureDatabase writes to a path of the
 * caller's choice.
 */
#include "support/gis_fixture.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "support/fixture.h"

namespace qptest {
namespace {

// A text over 255 bytes of two-byte characters: a DBF field must cut it
// between two of them.
std::string longText() {
    std::string text;
    // 140 characters of two bytes are 280 bytes, 285 with the ending. A cut at 255 bytes would
    // fall inside the 128th character, so a correct one steps back to 254.
    for (int i = 0; i < 140; ++i) text += "è";
    return text + " fine";
}

// Seventeen significant digits are enough for a double to read back as the same value, which is
// what lets tests compare with the C++ data. The value must be finite, since the text for infinity
// or NaN is no SQL number.
std::string sqlNumber(double value) {
    // The longest output, with sign, point, 17 digits and a three-digit exponent, takes 24
    // characters, so 64 leave ample room.
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A real as an SQL literal that SQLite reads as a real (-0.0 included).
std::string sqlReal(double value) {
    std::string text = sqlNumber(value);
    // %.17g drops a needless fraction: 9200.0 prints as 9200, which SQLite would store as an
    // integer in a column without a type. The added ".0" prevents that; a text with a point or an
    // exponent already reads as a real.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// The single source for the rows of punti_t: the build writes them from here, so a changed value
// reaches the database and the tests' expectations together.
const std::vector<GisPlace>& gisPlaces() {
    // The integers include both ends of the 64-bit range, and the fifth row has both optional
    // numbers empty. In the second row the hyphen after \x1b matters: an "e" directly behind it
    // would be read as a further hex digit of the escape.
    static const std::vector<GisPlace> places = {
        {1, "Città di Forlì", longText(), 1234.5, 42, 117000, 118000, 117000, "FC", "x<y & \"z\"",
         12.0406, 44.2227},
        {2, "Αθήνα", "Πρωτεύουσα της Ελλάδας", 1e15, LLONG_MAX, 664046, 665000, 664046, "ATH",
         "ctl\x01-\x1b-end", 23.7275, 37.9838},
        {3, "北京", "中国的首都", 1e-10, LLONG_MIN, 21540000, 21890000, 21540000, "BJ", "北&京",
         116.4074, 39.9042},
        {4, "🌍 Terra", "il pianeta 🌍", -1.5e12, 0, 0, 0, 0, "00", "", 0, 0},
        {5, "Pont d'Arvel \"alto\"", "apostrofo ' e virgolette \"", std::nullopt, std::nullopt, 350,
         352, 350, "PA", "a;b,c", 6.5, 45.5},
        {6, "Zürich", "Ä Ö Ü ß", 0.25, 7, 421878, 423000, 421878, "ZH", "ü", 8.54, 47.37},
    };
    return places;
}

// Must be kept in step with the select list of the view città_punti in the script below, since
// nothing derives one from the other.
const std::vector<std::string>& gisPlaceColumns() {
    // popolazione_2020 and popolazione_2021 both shorten to "popolazion" at 10 bytes, so a writer
    // of DBF names has to tell them apart.
    static const std::vector<std::string> columns = {"id",
                                                     "nome",
                                                     "descrizione",
                                                     "valore",
                                                     "conteggio",
                                                     "popolazione_2020",
                                                     "popolazione_2021",
                                                     "Population 2020",
                                                     "1st code",
                                                     "a&b",
                                                     "geom"};
    return columns;
}

// Feeds the rows of casi_t and, through a copy inside the database, the dates and booleans of
// anelli_casi_t. The row ids matter there, because ids 2 and 3 get their odd values by number.
const std::vector<GisCase>& gisCases() {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: a reader that goes through one
    // shows 9007199254740992. Likewise 0.30000000000000004 turns into 0.3 when fewer than 17
    // digits are written. The moments vary between a space and a T as separator, with a Z or a
    // fraction in some.
    static const std::vector<GisCase> cases = {
        {1, "a\r\nb", -0.0, 9007199254740993LL, "2024-02-29", "2024-02-29 13:45:00", 1},
        {2, "=HYPERLINK(\"http://example.com\",\"x\")", 0.30000000000000004, LLONG_MAX,
         "2023-12-31", "2023-12-31T23:59:59Z", 0},
        {3, "=cmd|' /c calc'!A1", 120.25, LLONG_MIN, "2000-01-01", "2000-01-01 00:00:00.500", 1},
        {4, "+41 44 668 18 00", 9200.0, -9007199254740993LL, "1999-12-31", "1999-12-31T08:00:00",
         0},
        {5, "-5", 1e-20, 42, "2020-06-15", "2020-06-15 12:00:00", 1},
        {6, "@SUM(A1:A2)", 254.1, 0, "2021-01-31", "2021-01-31 23:59:59", 0},
        {7, "\ttab first", 0.03, 1, "2022-03-01", "2022-03-01 00:00:00", 1},
        {8, "\rcr first", 1e300, 2, "2019-07-04", "2019-07-04 18:30:15", 0},
        {9, "-", -1.5e-7, 3, "2018-11-11", "2018-11-11 11:11:11", 1},
        {10, "line one\nline two, \"quoted\"", 123456789012345678.0, -1, "2017-05-05",
         "2017-05-05 05:05:05", 0},
        {11, "+41", -2.5, 4, "2016-02-29", "2016-02-29 06:00:00", 1},
    };
    return cases;
}

std::string sqlText(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Doubling is the one escape an SQL string needs: d'Arvel becomes 'd''Arvel'. Backslashes,
        // line breaks and control characters have no special meaning there and go in unchanged.
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Collects the complete script in memory first; the file is touched only by the call at the end.
void buildGisFixtureDatabase(const std::string& path) {
    // AddGeometryColumn appends geom behind the columns already declared, and the inserts rely on
    // that order because they name no columns. The views may be made before the rows, as a view
    // reads its table when queried. The column reale has no type on purpose: a REAL column would
    // not keep the sign of -0.0. The outer rings of anelli differ in direction, and each hole runs
    // opposite to its outer ring.
    std::string sql = R"SQL(
CREATE TABLE punti_t (id INTEGER PRIMARY KEY, nome TEXT, descrizione TEXT, valore REAL,
    conteggio INTEGER, popolazione_2020 INTEGER, popolazione_2021 INTEGER,
    "Population 2020" INTEGER, "1st code" TEXT, "a&b" TEXT);
SELECT AddGeometryColumn('punti_t', 'geom', 4326, 'POINT', 'XY');
CREATE VIEW "città_punti" AS SELECT id, nome, descrizione, valore, conteggio, popolazione_2020,
    popolazione_2021, "Population 2020", "1st code", "a&b", geom FROM punti_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('città_punti', 'geom', 'id', 'punti_t', 'geom', 1);

CREATE TABLE poleis_t (id INTEGER PRIMARY KEY, "όνομα" TEXT, area_km2 REAL);
SELECT AddGeometryColumn('poleis_t', 'geom', 32632, 'MULTIPOLYGON', 'XY');
INSERT INTO poleis_t VALUES (1, 'Κέντρο', 0.96, GeomFromText('MULTIPOLYGON(((500000 5000000,
    501000 5000000, 501000 5001000, 500000 5001000, 500000 5000000), (500200 5000200,
    500200 5000400, 500400 5000400, 500400 5000200, 500200 5000200)))', 32632));
INSERT INTO poleis_t VALUES (2, 'Δύο μέρη', 0.5, GeomFromText('MULTIPOLYGON(((502000 5000000,
    502500 5000000, 502500 5000500, 502000 5000500, 502000 5000000)), ((503000 5000000,
    503500 5000000, 503500 5000500, 503000 5000500, 503000 5000000)))', 32632));
CREATE VIEW "πόλεις" AS SELECT id, "όνομα", area_km2, geom FROM poleis_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('πόλεις', 'geom', 'id', 'poleis_t', 'geom', 1);

CREATE TABLE strade_t (id INTEGER PRIMARY KEY, nome TEXT, lunghezza REAL);
SELECT AddGeometryColumn('strade_t', 'geom', 32632, 'LINESTRING', 'XY');
INSERT INTO strade_t VALUES (1, 'Via Emilia', 1414.21, GeomFromText('LINESTRING(500000 5000000,
    501000 5001000)', 32632));
INSERT INTO strade_t VALUES (2, 'Strada Statale 9', 500, GeomFromText('LINESTRING(502000 5000000,
    502000 5000250, 502000 5000500)', 32632));
CREATE VIEW strade AS SELECT id, nome, lunghezza, geom FROM strade_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('strade', 'geom', 'id', 'strade_t', 'geom', 1);

CREATE TABLE misto_t (id INTEGER PRIMARY KEY, tipo TEXT);
SELECT AddGeometryColumn('misto_t', 'geom', 4326, 'GEOMETRY', 'XY');
INSERT INTO misto_t VALUES (1, 'punto', GeomFromText('POINT(11 44)', 4326));
INSERT INTO misto_t VALUES (2, 'linea', GeomFromText('LINESTRING(11 44, 12 45)', 4326));
INSERT INTO misto_t VALUES (3, 'poligono', GeomFromText('POLYGON((10 40, 14 40, 14 44, 10 44,
    10 40), (11 41, 11 42, 12 42, 12 41, 11 41))', 4326));
CREATE VIEW misto AS SELECT id, tipo, geom FROM misto_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('misto', 'geom', 'id', 'misto_t', 'geom', 1);

CREATE TABLE pozzi_t (id INTEGER PRIMARY KEY, nome TEXT, profondita REAL);
SELECT AddGeometryColumn('pozzi_t', 'geom', 32632, 'POINT', 'XYZ');
INSERT INTO pozzi_t VALUES (1, 'Pozzo Nord', 120.5,
    GeomFromText('POINT Z(500100 5000100 -120.5)', 32632));
INSERT INTO pozzi_t VALUES (2, 'Pozzo Sud', 80,
    GeomFromText('POINT Z(500300 4999900 -80)', 32632));
CREATE VIEW pozzi AS SELECT id, nome, profondita, geom FROM pozzi_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('pozzi', 'geom', 'id', 'pozzi_t', 'geom', 1);
CREATE TABLE letture_t (id INTEGER PRIMARY KEY, lettura REAL);
CREATE VIEW letture AS SELECT id, lettura FROM letture_t;

CREATE TABLE casi_t (id INTEGER PRIMARY KEY, testo TEXT, reale, intero INTEGER, giorno DATE,
    momento DATETIME, attivo BOOLEAN);
CREATE VIEW casi AS SELECT id, testo, reale, intero, giorno, momento, attivo FROM casi_t;

CREATE TABLE anelli_t (id INTEGER PRIMARY KEY, verso TEXT);
SELECT AddGeometryColumn('anelli_t', 'geom', 4326, 'POLYGON', 'XY');
INSERT INTO anelli_t VALUES (1, 'orario', GeomFromText('POLYGON((10 40, 10 44, 14 44, 14 40,
    10 40), (11 41, 12 41, 12 42, 11 42, 11 41))', 4326));
INSERT INTO anelli_t VALUES (2, 'antiorario', GeomFromText('POLYGON((20 40, 24 40, 24 44, 20 44,
    20 40), (21 41, 21 42, 22 42, 22 41, 21 41))', 4326));
CREATE VIEW anelli AS SELECT id, verso, geom FROM anelli_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('anelli', 'geom', 'id', 'anelli_t', 'geom', 1);

CREATE TABLE anelli_utm_t (id INTEGER PRIMARY KEY, verso TEXT);
SELECT AddGeometryColumn('anelli_utm_t', 'geom', 32632, 'MULTIPOLYGON', 'XY');
INSERT INTO anelli_utm_t VALUES (1, 'orario', GeomFromText('MULTIPOLYGON(((500000 5000000,
    500000 5001000, 501000 5001000, 501000 5000000, 500000 5000000), (500200 5000200,
    500400 5000200, 500400 5000400, 500200 5000400, 500200 5000200)), ((502000 5000000,
    502000 5000500, 502500 5000500, 502500 5000000, 502000 5000000)))', 32632));
CREATE VIEW anelli_utm AS SELECT id, verso, geom FROM anelli_utm_t;

CREATE TABLE anelli_casi_t (id INTEGER PRIMARY KEY, giorno DATE, momento DATETIME,
    attivo BOOLEAN, storta DATE, dubbio BOOL);
SELECT AddGeometryColumn('anelli_casi_t', 'geom', 4326, 'POINT', 'XY');
CREATE VIEW anelli_casi AS SELECT id, giorno, momento, attivo, storta, dubbio, geom
    FROM anelli_casi_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('anelli_casi', 'geom', 'id', 'anelli_casi_t', 'geom', 1);
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('anelli_utm', 'geom', 'id', 'anelli_utm_t', 'geom', 1);
)SQL";
    // An empty optional becomes the bare word NULL, not a quoted text. sqlNumber suffices for
    // valore although 1e15 prints without a point, because the REAL column turns an integer
    // literal into a real. The SRID given to MakePoint must equal the column's 4326, or
    // SpatiaLite's triggers refuse the row.
    for (const GisPlace& p : gisPlaces()) {
        sql += "INSERT INTO punti_t VALUES (" + std::to_string(p.id) + ", " + sqlText(p.nome) +
               ", " + sqlText(p.descrizione) + ", " +
               (p.valore ? sqlNumber(*p.valore) : std::string("NULL")) + ", " +
               (p.conteggio ? std::to_string(*p.conteggio) : std::string("NULL")) + ", " +
               std::to_string(p.popolazione2020) + ", " + std::to_string(p.popolazione2021) + ", " +
               std::to_string(p.population) + ", " + sqlText(p.code) + ", " + sqlText(p.ab) +
               ", MakePoint(" + sqlNumber(p.x) + ", " + sqlNumber(p.y) + ", 4326));\n";
    }
    // The literal is put together from whole numbers, so no rounding of a double can enter it. For
    // 7 the parts are "0", ".", "0" and "7", giving 0.07; 100 gives 1.00 and 1000 gives 10.00.
    for (int i = 1; i <= kGisReadings; ++i)
        sql += "INSERT INTO letture_t VALUES (" + std::to_string(i) + ", " +
               std::to_string(i / 100) + "." + (i % 100 < 10 ? "0" : "") + std::to_string(i % 100) +
               ");\n";
    // sqlReal is needed here, unlike above, because the literal's form alone decides how the
    // untyped column stores the value. These inserts must stay ahead of the statement for
    // anelli_casi_t, which selects from casi_t and would otherwise find it empty.
    for (const GisCase& c : gisCases())
        sql += "INSERT INTO casi_t VALUES (" + std::to_string(c.id) + ", " + sqlText(c.testo) +
               ", " + sqlReal(c.reale) + ", " + std::to_string(c.intero) + ", " +
               sqlText(c.giorno) + ", " + sqlText(c.momento) + ", " + std::to_string(c.attivo) +
               ");\n";
    // casi's dates and booleans again beside points; "storta" and "dubbio" are
    // declared DATE and BOOL but hold a value that is none.
    sql +=
        "INSERT INTO anelli_casi_t SELECT id, giorno, momento, attivo, CASE id WHEN 3 THEN "
        "'circa 2000' ELSE giorno END, CASE id WHEN 2 THEN 2 ELSE attivo END, "
        "MakePoint(id, id, 4326) FROM casi_t;\n";
    createSpatialDatabase(path, sql);
}

// Tests share this one file, so a test that changes it changes it for those that run later in the
// same process; buildGisFixtureDatabase gives a separate copy.
const std::string& gisFixtureDatabase() {
    static const std::string path = [] {
        std::string p = "/tmp/qp-gis-fixture-" + std::to_string(getpid()) + ".sqlite";
        buildGisFixtureDatabase(p);
        // The variable is looked up at exit, not at build time, and its mere presence keeps the
        // file, whatever its value. The name is built again since the handler can capture nothing
        // and path is already destroyed when it runs.
        std::atexit([] {
            if (!std::getenv("QP_KEEP_INSTALL"))
                std::remove(
                    ("/tmp/qp-gis-fixture-" + std::to_string(getpid()) + ".sqlite").c_str());
        });
        return p;
    }();
    return path;
}

}  // namespace qptest
