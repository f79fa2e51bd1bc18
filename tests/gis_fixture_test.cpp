// The shared fixture of the reader tests holds what its header promises:
// the registered geometry types and CRSs and the awkward values, read back
// with the sqlite3 shell and mod_spatialite.
#include "support/gis_fixture.h"

#include <gtest/gtest.h>

#include "support/layer_reader.h"

namespace qptest {
namespace {

// Queries the fixture database through spatialiteRows, which returns each row as one text with its
// values separated by |, and compares it with literals. Geometry type and CRS are registered for
// base tables, so the first test joins each view to its table's entry; the second looks at single
// values of one table.
TEST(GisFixture, RegistersEveryViewWithItsTypeAndCrs) {
    EXPECT_EQ(spatialiteRows(gisFixtureDatabase(),
                             "SELECT v.view_name, g.geometry_type, g.srid FROM "
                             "views_geometry_columns AS v JOIN geometry_columns AS g ON "
                             "(g.f_table_name = v.f_table_name AND g.f_geometry_column = "
                             "v.f_geometry_column) ORDER BY v.view_name"),
              (std::vector<std::string>{"anelli|3|4326", "anelli_casi|1|4326", "anelli_utm|6|32632",
                                        "città_punti|1|4326", "misto|0|4326", "pozzi|1001|32632",
                                        "strade|2|32632", "πόλεις|6|32632"}));
}

TEST(GisFixture, HoldsTheValuesOfItsTable) {
    // Texts are compared inside SQL, giving 1 or 0, so only the row with id 2 matches. The cast to
    // BLOB makes length count bytes instead of characters.
    const std::vector<std::string> rows = spatialiteRows(
        gisFixtureDatabase(),
        "SELECT id, nome = " + sqlText(gisPlaces()[1].nome) +
            ", length(CAST(descrizione AS BLOB)), typeof(valore), conteggio, \"a&b\" = " +
            sqlText(gisPlaces()[1].ab) + ", AsText(geom) FROM \"città_punti\" WHERE id IN (1, 2)");
    EXPECT_EQ(rows, (std::vector<std::string>{"1|0|285|real|42|0|POINT(12.0406 44.2227)",
                                              "2|1|42|real|9223372036854775807|1|POINT(23.7275 "
                                              "37.9838)"}));
    // The smallest 64-bit integer and a very small real are what number fields have to be wide
    // enough for.
    EXPECT_EQ(spatialiteRows(gisFixtureDatabase(),
                             "SELECT conteggio, valore FROM \"città_punti\" WHERE id = 3"),
              (std::vector<std::string>{"-9223372036854775808|1.0e-10"}));
}

}  // namespace
}  // namespace qptest
