// Reading the DBF, Shapefile and SpatiaLite downloads back with independent
// tools: GDAL's ogrinfo for DBF tables and Shapefiles, the sqlite3 shell with
// mod_spatialite for SpatiaLite databases. Also the download requests these
// tests share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"
#include "support/zip_reader.h"

namespace qptest {

// One attribute field as ogrinfo describes it: "name: Type (width.precision)".
struct OgrField {
    std::string name;
    std::string type;  // "String", "Integer64", "Real", ...
    int width = 0;
    int precision = 0;
};

// One feature: its values in field order ("(null)" for a null value) and
// its geometry as WKT (empty for a null shape or a table without geometry).
struct OgrFeature {
    std::vector<std::pair<std::string, std::string>> values;
    std::string geometry;
    // The value of a field; "<missing>" when the feature has no such field.
    std::string operator[](const std::string& field) const;
};

struct OgrLayer {
    bool opened = false;       // ogrinfo could open the file
    std::string geometryType;  // "None", "Point", "Line String", ...
    long long featureCount = -1;
    std::string srs;  // the layer's SRS WKT, "(unknown)" without one
    std::vector<OgrField> fields;
    std::vector<OgrFeature> features;
    std::string output;  // ogrinfo's whole output, for failure messages
};

// Runs `ogrinfo -ro -al` on a DBF or Shapefile and parses what it prints.
OgrLayer readOgrLayer(const std::string& path);

// Writes every entry of the archive whose name ends in one of the suffixes
// into `dir` as "layer<suffix>"; returns the path of "layer<first suffix>".
std::string extractLayer(const ZipArchive& archive, const std::string& dir,
                         const std::vector<std::string>& suffixes);

// Runs SQL with the sqlite3 shell on a database with mod_spatialite loaded;
// the rows as lines of "|"-separated values.
std::vector<std::string> spatialiteRows(const std::string& dbPath, const std::string& sql);

// The query string of a download of the view in a mode (filter or aggregate).
std::string downloadQuery(const std::string& view, const std::string& format,
                          const std::string& extra = "", const std::string& mode = "filter");

// Lays a regular file and a symlink (to a file outside TempDir) at the
// temporary names of a request run as `pid`, for the clock readings of the
// next few seconds: "<tempDir>/tmp_<clock>_<pid><suffix>". Returns the
// paths laid; `target` is the symlinks' target, which must stay untouched.
std::vector<std::string> layTemporaryNames(const std::string& tempDir, int pid,
                                           const std::string& suffix, const std::string& target,
                                           bool symlinks);

}  // namespace qptest
