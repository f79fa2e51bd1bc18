// The shared fixture database, built through the C API with SpatiaLite:
//   roads   spatial view (LINESTRING, SRID 4326) over roads_t, 25 rows:
//           id 1..25, name "Road N"/"Via N" (i % 3 == 0 gives "Via"),
//           lanes i % 4 + 1, km i * 1.5, ref "R<i>" or NULL when i % 5 == 0
//   towns   spatial view (POINT, SRID 4326) over towns_t, 6 rows:
//           id, name (one "O'Brien Town"), population (one NULL), region,
//           hl_url (links, one markup text, one NULL)
//   people  plain view over people_t, 5 rows: id, name (one O'Brien, one
//           NULL), age (one NULL), note (one "<i>quiet</i>")
//   secret  plain view, hidden by the default installation
//   plain_table  a table, not a view
// SpatiaLite's own system views exist too; fixtureSystemViews() names them.
#pragma once

#include <string>
#include <vector>

namespace qptest {

// Builds the fixture database at `path`.
void buildFixtureDatabase(const std::string& path);

// The views that SpatiaLite's metadata creates (hidden by the default
// installation so the form offers only the data views).
const std::vector<std::string>& fixtureSystemViews();

// Runs SQL on a database file with SpatiaLite loaded; fails the test on error.
void execSql(const std::string& dbPath, const std::string& sql);

// Creates a new SpatiaLite database (metadata initialised) and runs the SQL.
void createSpatialDatabase(const std::string& dbPath, const std::string& sql);

}  // namespace qptest
