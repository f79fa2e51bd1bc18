// A database of the kind real GIS and spreadsheet users download from:
// non-ASCII view, column and text names (accented, Greek, Chinese, emoji),
// texts longer than a DBF field, extreme reals and integers, long column
// names that collide when shortened to 10 bytes, column names that are no
// XML names, control characters, a mixed-geometry view, a Z view and two
// CRSs (EPSG:4326 and EPSG:32632). The values are also given here as data,
// so tests compare what a reader shows with what the database holds.
//
// Views (spatial ones registered in views_geometry_columns):
//   città_punti  POINT XY, 4326    the texts, numbers and awkward names
//   πόλεις       MULTIPOLYGON XY, 32632, one part with a hole, one of two parts
//   strade       LINESTRING XY, 32632
//   misto        GEOMETRY XY, 4326: a point, a line and a polygon with a hole
//   pozzi        POINT XYZ, 32632 (boreholes with a depth as Z)
//   anelli       POLYGON XY, 4326: one stored clockwise (its hole counter-
//                clockwise), one counter-clockwise
//   anelli_utm   MULTIPOLYGON XY, 32632: both parts stored clockwise
//   anelli_casi  POINT XY, 4326: casi's dates and booleans, with "storta"
//                (DATE, one value no date) and "dubbio" (BOOL, one value 2)
// Plain views: letture (1000 readings), casi (see GisCase).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qptest {

// One row of città_punti. Optional numbers are NULL when empty.
struct GisPlace {
    int id;
    std::string nome;
    std::string descrizione;
    std::optional<double> valore;
    std::optional<long long> conteggio;
    long long popolazione2020;  // column popolazione_2020
    long long popolazione2021;  // column popolazione_2021
    long long population;       // column "Population 2020"
    std::string code;           // column "1st code"
    std::string ab;             // column "a&b"
    double x, y;                // the point, EPSG:4326
};

// The rows of città_punti in id order.
const std::vector<GisPlace>& gisPlaces();

// One row of casi, the values each text format must carry back as stored:
// texts with CR, LF, quotes and formula-like starts, reals in a column
// without a declared type (so -0.0 keeps its sign), integers beyond 2^53,
// and columns declared DATE, DATETIME and BOOLEAN.
struct GisCase {
    int id;
    std::string testo;
    double reale;
    long long intero;
    std::string giorno;   // column giorno DATE, "YYYY-MM-DD"
    std::string momento;  // column momento DATETIME
    int attivo;           // column attivo BOOLEAN, 0 or 1
};

// The rows of casi in id order.
const std::vector<GisCase>& gisCases();

// The view letture holds 1000 readings of two decimals, lettura = id / 100
// (0.01 to 10.00), inserted as the SQL literals 0.01 ... 10.00.
constexpr int kGisReadings = 1000;

// The columns of città_punti in order, the geometry "geom" last.
const std::vector<std::string>& gisPlaceColumns();

// The SQL text of a value as the fixture inserts it ('' doubled).
std::string sqlText(const std::string& text);

// The path of the database, built once per test process (removed at exit
// unless QP_KEEP_INSTALL is set).
const std::string& gisFixtureDatabase();

// Builds the database at `path`.
void buildGisFixtureDatabase(const std::string& path);

}  // namespace qptest
