// Reading GeoJSON and GeoPackage downloads back with the readers users
// have: Python's json (Debian's /usr/bin/python3), GDAL's ogrinfo and
// validate_gpkg.py, and the sqlite3 shell.
#pragma once

#include <string>
#include <vector>

#include "support/download_check.h"
#include "support/layer_reader.h"

namespace qptest {

// The features of a GeoJSON file as Python's json reads it (strictly: no
// NaN, valid UTF-8), one line each: "<geometry type or None> <coordinates as
// json, rounded to 6 decimals> <properties as json>"; a first line
// "collection <name> <feature count>"; "ERROR ..." when it does not load.
std::vector<std::string> geoJsonFeatureLines(const std::string& path);

// GDAL's validator on a GeoPackage: its output, empty when it finds nothing.
std::string validateGeoPackage(const std::string& path, int* status);

// The text with every "[YYYY-MM-DD HH:MM:SS]" page timestamp as "[T]", so
// two answers of different seconds compare.
std::string withoutTimestamps(const std::string& text);

// The query's value of the view name, percent-encoded.
std::string urlEncoded(const std::string& text);

}  // namespace qptest
