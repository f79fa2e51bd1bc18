// Columns a download keeps with their declared type (DeclaredColumnTypes):
// dates, date-times and booleans, which SQLite stores as texts and integers.
// A column qualifies when the view declares it DATE, DATETIME or TIMESTAMP,
// BOOLEAN or BOOL (ASCII case ignored) and every non-NULL value of the rows
// written fits: a DATE a "YYYY-MM-DD" text, a DATETIME an ISO 8601 text
// "YYYY-MM-DD", "T" or a blank, "HH:MM:SS", at most three decimals of the
// second, an optional "Z"; a BOOLEAN the integers 0 and 1.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "request/request_context.h"

namespace qp {

enum class DeclaredKind { None, Date, DateTime, Boolean };

// Per result column, the kind its declared type names in the view; every
// column None when DeclaredColumnTypes is off or no column is declared so.
std::vector<DeclaredKind> declaredKinds(const RequestContext& request, sqlite3_stmt* statement);

// Whether any column has a kind.
bool anyDeclaredKind(const std::vector<DeclaredKind>& kinds);

// Drops the kind of every column whose value at the statement's current row
// does not fit it (NULL fits every kind).
void dropUnfitKinds(sqlite3_stmt* statement, std::vector<DeclaredKind>& kinds);

// Steps the statement through the rows written (resultRowLimit) and drops the
// kinds a value does not fit; the statement is reset after. False (told as
// a failure over the view's rows) when a step failed.
bool checkDeclaredKinds(const RequestContext& request, sqlite3_stmt* statement,
                        std::vector<DeclaredKind>& kinds);

// The type word of a kind in a GeoPackage or SpatiaLite table: DATE,
// DATETIME, BOOLEAN.
const char* declaredTypeWord(DeclaredKind kind);

// A fitting date-time as GeoPackage writes it: "YYYY-MM-DDTHH:MM:SS" with
// ".SSS" when the value has decimals, and "Z"; any other text as it is.
std::string geoPackageDateTime(const char* text);

}  // namespace qp
