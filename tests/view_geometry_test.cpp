// The one lookup of a view's geometry registrations and the two rules read
// from it: a page calls a view spatial when exactly one views_geometry_columns
// row names it (its geometry column is that of the last row), a download
// takes the geometry only when exactly one of those rows has the table's
// geometry_columns row behind it.
#include "download/kit/view_geometry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "query/catalog.h"
#include "support/fixture.h"
#include "support/query_context.h"

using namespace qp;
using namespace qptest;

namespace {

TEST(ViewGeometry, PagesAndDownloadsReadTheSameRegistrations) {
    const std::string path = "/tmp/qp-view-geometry-" + std::to_string(getpid()) + ".sqlite";
    std::remove(path.c_str());
    createSpatialDatabase(
        path,
        "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER);"
        "SELECT AddGeometryColumn('t', 'g', 3857, 'LINESTRING', 'XY');"
        "CREATE TABLE u (id INTEGER PRIMARY KEY, geom BLOB);"
        "CREATE VIEW one AS SELECT id, a, g FROM t;"
        "CREATE VIEW unbacked AS SELECT id, geom FROM u;"
        "CREATE VIEW half AS SELECT id, a, g, g AS h FROM t;"
        "CREATE VIEW plain AS SELECT a FROM t;"
        "INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, "
        "f_table_name, f_geometry_column, read_only) VALUES "
        "('one', 'g', 'id', 't', 'g', 1), ('unbacked', 'geom', 'id', 'u', 'geom', 1), "
        "('half', 'g', 'id', 't', 'g', 1), ('half', 'h', 'id', 'u', 'geom', 1);");
    QueryContext ctx(path);
    struct Case {
        const char* view;
        bool spatial;              // the page's flag
        const char* pageGeometry;  // left out of the column lists; nullptr: none
        const char* download;      // the download's geometry column; nullptr: none
    };
    const Case cases[] = {
        {"ONE", true, "g", "g"},  // names compared ignoring case
        {"unbacked", true, "geom", nullptr},
        {"half", false, "h", "g"},
        {"plain", false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        const ViewFacts facts = readViewFacts(ctx.request.db, Text(c.view));
        EXPECT_EQ(facts.spatial, c.spatial);
        EXPECT_EQ(isSpatialView(ctx.request.db, Text(c.view)), c.spatial);
        EXPECT_EQ(facts.geometryColumn, c.pageGeometry ? Text(c.pageGeometry) : std::nullopt);
        ctx.request.vw = c.view;
        const std::optional<RegisteredGeometry> registered = lookupRegisteredGeometry(ctx.request);
        ASSERT_EQ(registered.has_value(), c.download != nullptr);
        if (registered) {
            EXPECT_EQ(registered->column, c.download);
            EXPECT_EQ(registered->srid, 3857);
            EXPECT_EQ(registered->typeCode, 2);  // LINESTRING
        }
    }
    std::remove(path.c_str());
}

}  // namespace
