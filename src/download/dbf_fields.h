// The attribute table shared by the DBF and Shapefile downloads: the fields
// derived from a first pass over the result, the lookup of a column's field
// in a record (after the writer shortened long names), and the filling of a
// record from the current row.
//
// Every value goes through guards before it reaches SpatiaLite's writers,
// which fail or abort on input they cannot hold: texts are made valid UTF-8
// and cut to their field at a character boundary, numbers whose text would
// not fit their field become null, and a table whose record length or field
// names the writers cannot hold is refused.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "request/request_context.h"
#include "support/spatialite_api.h"

namespace qp {

class ZipDownload;

struct DbfListFree {
    void operator()(gaiaDbfListPtr list) const { gaiaFreeDbfList(list); }
};
// A DBF field list or record, freed (with its geometry) when the owner goes.
using DbfList = std::unique_ptr<gaiaDbfList, DbfListFree>;

// The attribute table of a result set.
struct DbfFields {
    DbfList list;         // one field per column that held a number or a text
    int columnCount = 0;  // result columns, fields or not
    // Per result column, whether it got a field. fillDbfRecord skips the
    // others: looked up by their first 9 bytes they could take the field of
    // a later column whose long name the writer shortened.
    std::vector<bool> columnHasField;
    std::vector<std::string> columnNames;  // per result column
    // Per result column, the values the table cannot keep as they are:
    // texts cut to 255 bytes, numbers too large or too small for the widest
    // field (see deriveDbfFields). lostNumbers counts the numbers alone.
    std::vector<long long> changedValues;
    std::vector<long long> lostNumbers;
};

// The code page entry (.cpg) beside every DBF table: its texts are UTF-8.
// GDAL and QGIS read it before the header's language-driver byte, which
// stays 0 as GDAL writes it beside a .cpg.
inline constexpr char kDbfCodePage[] = "UTF-8";

// A DBF field length is one byte; a longer text column gets this length.
constexpr int MaxDbfFieldLength = 255;
// The writers keep the record length (1 + the field lengths) in a signed
// 16-bit integer.
constexpr int MaxDbfRecordLength = 32767;
// The writers copy a field name they could not shorten into a buffer of
// this size (terminator included).
constexpr size_t DbfNameBufferSize = 2048;

// First pass: steps the statement up to the row limit (setting *truncated)
// and derives one field per column: "C" as wide as its longest text (at
// least 18 with integers, 24 with reals, at most 255), "N" 19.6 for reals,
// "N" 18.0 for integers, none for columns of only NULL or BLOB values.
// Where a number would not survive the default field, its column's field
// grows, so no value is lost that a field can hold: integers of 19 or 20
// characters get N 19.0 or N 20.0; reals of 1e11 or more (whose text
// outgrows 19 characters) widen the integer part, non-zero reals below
// 1e-6 get the decimals that show their significant digits, within 127
// characters (the integer part first). What even that cannot hold is
// counted in changedValues and lostNumbers.
// Nothing when the query gives no row, fails, or the table is one the
// writers cannot hold.
std::optional<DbfFields> deriveDbfFields(const RequestContext& request, sqlite3_stmt* statement,
                                         int* truncated);

// Whether SpatiaLite's writers can hold the table: its record length fits
// their 16-bit count and no field name stays too long for their buffer
// (a name is left unshortened when 36 others share its first 9 bytes).
bool dbfWriterCanHold(const gaiaDbfList& fields);

// The field of a column in a record: the first field named like the column
// (ASCII case ignored), else the first unmarked field whose first 9 bytes
// match the column's; the field found is marked. `marks` holds one flag per
// field of the record, all false for a fresh record.
gaiaDbfFieldPtr findDbfField(gaiaDbfListPtr record, std::vector<bool>& marks,
                             std::string_view columnName);

// Sets the record's values from the statement's current row, column by
// column, by storage class and field type (see the .cpp for the table).
// With `columnHasField` (DbfFields::columnHasField), columns without a field
// are skipped before any lookup; without it every column is looked up.
void fillDbfRecord(gaiaDbfListPtr record, sqlite3_stmt* statement,
                   const std::vector<bool>* columnHasField = nullptr);

// Tells the administrator, per column, how many numbers no field could
// keep ("queryPump: DBF table of <view>: <n> value(s) of column <c> ...").
void reportLostNumbers(const RequestContext& request, const DbfFields& fields);

// The metainfo lines of a table (FullMetainfo): the columns whose field got
// another name (column -> field, from `fieldNames`, the names the finished
// file holds), the columns left out (only NULL or BLOB values; the
// Shapefile's `geometryColumn` is not one of them) and, per column, the
// values changed (texts cut, numbers no field holds).
std::vector<std::string> dbfMetainfoLines(const DbfFields& fields,
                                          const std::vector<std::string>& fieldNames,
                                          std::string_view geometryColumn = {});

// The table of a DBF or Shapefile download before its file is written: the
// fields derived from the download's query (deriveDbfFields, the numbers no
// field keeps reported) and the query reset for the writing pass. Nothing
// when there are no fields or the pass failed.
std::optional<DbfFields> prepareDbfTable(ZipDownload& download);

// The writing pass: for every row of the download's query within the row
// limit, a fresh record laid out like `layout` (the writer's field list),
// filled from the row, then handed to `write` (false: the writer failed,
// told by `write`, and the pass goes on). False when stepping failed. The
// query is finalized after.
bool writeDbfRecords(ZipDownload& download, gaiaDbfList& layout, const DbfFields& fields,
                     const std::function<void(gaiaDbfListPtr record)>& write);

// After the writer closed the table at `path`: its numbers aligned and its
// date set from the download's stamp (finishDbfFile), and the table's
// metainfo lines kept for the download. False when the pass failed.
bool finishDbfTable(ZipDownload& download, const DbfFields& fields, const std::string& path,
                    std::string_view geometryColumn = {});

// A text as a field of `fieldLength` bytes holds it: invalid UTF-8 bytes
// replaced by "?", cut at the last character boundary within the length,
// ending at a NUL byte.
std::string dbfFieldText(const char* text, size_t length, int fieldLength);

}  // namespace qp
