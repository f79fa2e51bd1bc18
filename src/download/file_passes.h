// Passes of our own over the files SpatiaLite's writers finished, for what
// the writers do not do the way readers expect:
//   - DBF numbers: the writer leaves a number left-aligned and NUL-padded
//     and a NULL number all NUL bytes; dBASE numeric fields are
//     right-aligned ASCII padded with blanks (dbfread, LibreOffice and
//     others refuse the NUL bytes), a NULL number all blanks. Its header
//     date of last update reads 1901-01-01.
//   - Shapefile Z shapes: the writer adds an M of 0 to every Z shape, so
//     readers report measures the data never had.
// The files must be regular files the request created; records have fixed
// sizes (DBF) or shrink only (Shapefile), so both passes work in place.
#pragma once

#include <string>
#include <vector>

namespace qp {

// The date a DBF header stores: years since 1900, month 1-12, day 1-31.
struct DbfDate {
    int yearsSince1900 = 0;
    int month = 1;
    int day = 1;
};

// The date of a "YYYY-MM-DD ..." timestamp; 1900-01-01 for any other text.
DbfDate dbfDateOf(const std::string& timestamp);

// Rewrites every N and F field of every record right-aligned and padded
// with blanks (blank when it held no digits), and sets the header's date.
// With `fieldNames`, gives the field names as the file holds them. False
// when the file cannot be read or written or is no DBF table.
bool finishDbfFile(const std::string& path, const DbfDate& date,
                   std::vector<std::string>* fieldNames = nullptr);

// Removes the M part of every Z shape of "<basePath>.shp" (PointZ,
// PolyLineZ, PolygonZ, MultiPointZ), rewrites the record offsets and
// lengths of "<basePath>.shx", the file length and the Z range of both
// headers. False on a read or write error or a file that is no Shapefile.
bool dropShapefileMeasures(const std::string& basePath);

}  // namespace qp
