// A filter in CQL2 text, compiled to an SQL condition over one view: the
// basic class (comparisons of properties and literals, IS NULL, AND / OR /
// NOT, TRUE / FALSE), the advanced comparisons (LIKE, BETWEEN, IN) and
// S_INTERSECTS of the view's geometry with a BBOX or a geometry literal.
// Every property must be one of the view's columns and is written as a
// quoted identifier with the column's own spelling; every literal becomes a
// bound value, never SQL text. Anything else is refused with a message
// naming the construct.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "query/bound_sql.h"

namespace qp {

// What a filter may name: the view's columns and its geometry.
struct Cql2Schema {
    std::vector<std::string> columns;  // the queryable columns, geometry included
    std::string geometryColumn;        // empty: the view is not spatial
    int srid = 4326;                   // the geometry's SRID
    // The SRID the filter's geometry literals are given in (4326 for CRS84).
    int literalSrid = 4326;
};

struct Cql2Result {
    bool ok = false;
    SqlCondition condition;  // when ok
    std::string error;       // when not: what is wrong, naming the construct
    // The WKT texts of the geometry literals (also among the values), for
    // the caller to check with the WKT reader before running the condition.
    std::vector<std::string> geometries;
};

// Compiles `text`; the condition's parameters are numbered from
// `firstParameter`. Keywords are case-insensitive; properties are compared
// with the columns as SQLite compares names (ASCII case ignored).
Cql2Result compileCql2Text(std::string_view text, const Cql2Schema& schema, int firstParameter = 1);

}  // namespace qp
