// The bounding-box condition over views with and without a spatial index,
// in the view's CRS and in another: the rows equal those of a direct
// ST_Intersects over the whole view, the index is what SQLite reads when
// there is one, and malformed boxes are refused with their reason.
#include "query/bbox_sql.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/spatial_connection.h"
#include "support/spatialite_api.h"
#include "support/sqlite_handles.h"

using namespace qp;

namespace {

class BboxSql : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        cache_ = spatialite_alloc_connection();
        spatialite_init_ex(db_, cache_, 0);
        ASSERT_TRUE(registerMbrWithin(db_));
        // Points on a grid, lines whose MBR covers more than they do, one
        // NULL geometry; the same in UTM 32N; each table with and without
        // an index.
        std::string sql = R"(
SELECT InitSpatialMetadata(1);
CREATE TABLE pts (id INTEGER PRIMARY KEY);
SELECT AddGeometryColumn('pts', 'geom', 4326, 'GEOMETRY', 'XY');
CREATE TABLE pts_noidx (id INTEGER PRIMARY KEY);
SELECT AddGeometryColumn('pts_noidx', 'geom', 4326, 'GEOMETRY', 'XY');
CREATE TABLE utm (id INTEGER PRIMARY KEY);
SELECT AddGeometryColumn('utm', 'geom', 32632, 'GEOMETRY', 'XY');
WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 399)
INSERT INTO pts SELECT i + 1, MakePoint(10 + (i % 20) * 0.1, 44 + (i / 20) * 0.1, 4326) FROM s;
INSERT INTO pts VALUES (1000, GeomFromText('LINESTRING(10 44, 12 46)', 4326));
INSERT INTO pts VALUES (1001, GeomFromText('LINESTRING(10 46, 10.2 45.8, 12 44)', 4326));
INSERT INTO pts VALUES (1002, NULL);
INSERT INTO pts VALUES (1003, GeomFromText('POLYGON((9 43, 13 43, 13 47, 9 47, 9 43), (10.5 44.5, 11.5 44.5, 11.5 45.5, 10.5 45.5, 10.5 44.5))', 4326));
INSERT INTO pts_noidx SELECT id, geom FROM pts;
INSERT INTO utm SELECT id, Transform(geom, 32632) FROM pts;
SELECT CreateSpatialIndex('pts', 'geom');
SELECT CreateSpatialIndex('utm', 'geom');
CREATE VIEW v_pts AS SELECT id AS fid, geom AS shape FROM pts;
CREATE VIEW v_noidx AS SELECT id AS fid, geom AS shape FROM pts_noidx;
CREATE VIEW v_utm AS SELECT id AS fid, geom AS shape FROM utm;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name, f_geometry_column, read_only)
  VALUES ('v_pts', 'shape', 'fid', 'pts', 'geom', 1), ('v_noidx', 'shape', 'fid', 'pts_noidx', 'geom', 1),
         ('v_utm', 'shape', 'fid', 'utm', 'geom', 1);
)";
        char* message = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message;
    }
    void TearDown() override {
        sqlite3_close(db_);
        spatialite_cleanup_ex(cache_);
    }

    std::string ids(const std::string& sql) {
        Statement statement = prepareStatement(db_, sql);
        if (!statement) return "error: " + sqliteReason(db_);
        std::string out;
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            if (!out.empty()) out += ",";
            out += std::to_string(sqlite3_column_int(statement.get(), 0));
        }
        return out;
    }

    sqlite3* db_ = nullptr;
    void* cache_ = nullptr;
};

TEST_F(BboxSql, RowsEqualAnExactIntersectionWithAndWithoutIndexAndAcrossCrs) {
    const std::optional<SpatialAccess> indexed = lookupSpatialAccess(db_, "V_PTS");
    const std::optional<SpatialAccess> plain = lookupSpatialAccess(db_, "v_noidx");
    const std::optional<SpatialAccess> utm = lookupSpatialAccess(db_, "v_utm");
    ASSERT_TRUE(indexed && plain && utm);
    EXPECT_EQ(indexed->indexTable, "idx_pts_geom");
    EXPECT_EQ(indexed->rowidColumn, "fid");
    EXPECT_EQ(indexed->geometryColumn, "shape");
    EXPECT_EQ(plain->indexTable, "");
    EXPECT_EQ(utm->srid, 32632);
    EXPECT_FALSE(lookupSpatialAccess(db_, "pts"));

    const BoundingBox boxes[] = {
        {10.25, 44.25, 10.55, 44.65},  // a few points, both lines' MBRs, the polygon
        {10.6, 44.6, 11.4, 45.4},      // inside the polygon's hole, crossed by both lines
        {11.75, 44.05, 11.95, 44.35},  // crossed by line 1001 only, its MBR holds line 1000 too
        {10.0, 44.0, 10.0, 44.0},      // a single point, a corner of line 1000
        {20, 20, 21, 21},              // nothing
    };
    for (const BoundingBox& box : boxes) {
        // (SQLite's printf keeps 16 digits: the corners are written exactly.)
        const std::string corners = shortestDouble(box.minX) + ", " + shortestDouble(box.minY) +
                                    ", " + shortestDouble(box.maxX) + ", " +
                                    shortestDouble(box.maxY);
        const std::string expected = ids("SELECT id FROM pts WHERE ST_Intersects(geom, BuildMbr(" +
                                         corners + ", 4326)) = 1 ORDER BY id");
        SCOPED_TRACE(corners);
        for (const auto& [view, access] :
             {std::pair{"v_pts", *indexed}, std::pair{"v_noidx", *plain}}) {
            std::string error;
            std::optional<SearchArea> area = resolveSearchArea(db_, box, 4326, access, &error);
            ASSERT_TRUE(area) << error;
            EXPECT_EQ(ids(std::string("SELECT fid FROM ") + view + " WHERE " +
                          buildBboxCondition(access, *area) + " ORDER BY fid"),
                      expected)
                << view;
        }
        // The same box in longitude/latitude over the UTM view: a
        // transformed box is no longer a rectangle, so its rows are those
        // of the transformed area.
        std::string error;
        std::optional<SearchArea> area = resolveSearchArea(db_, box, 4326, *utm, &error);
        ASSERT_TRUE(area) << error;
        EXPECT_EQ(
            ids("SELECT fid FROM v_utm WHERE " + buildBboxCondition(*utm, *area) + " ORDER BY fid"),
            ids("SELECT id FROM utm WHERE ST_Intersects(geom, Transform(BuildMbr(" + corners +
                ", 4326), 32632)) = 1 ORDER BY id"));
    }
    // An empty box keeps nothing but is no error.
    std::string error;
    std::optional<SearchArea> none =
        resolveSearchArea(db_, BoundingBox{20, 20, 21, 21}, 4326, *indexed, &error);
    ASSERT_TRUE(none);
    EXPECT_EQ(ids("SELECT fid FROM v_pts WHERE " + buildBboxCondition(*indexed, *none)), "");
}

// qp_mbr_within reads the box a SpatiaLite geometry's header stores, in
// either byte order; whatever is no such geometry is not within.
TEST_F(BboxSql, MbrWithinReadsTheGeometrysHeader) {
    // A line from (10, 44) to (12, 46).
    const std::string line = "GeomFromText('LINESTRING(10 44, 12 46)', 4326)";
    struct Case {
        std::string value, box;
        int within;
    };
    const Case cases[] = {
        {line, "10, 44, 12, 46", 1},  // edges included
        {line, "9, 43, 13, 47", 1},
        {line, "10.5, 44, 12, 46", 0},  // its MBR sticks out on the west
        {line, "10, 44, 12, 45.9", 0},
        {"MakePoint(1, 2, 4326)", "1, 2, 1, 2", 1},
        {"MakePoint(1, 2, 4326)", "1.5, 2, 3, 3", 0},
        {"NULL", "0, 0, 1, 1", 0},
        {"'text'", "0, 0, 1, 1", 0},
        {"X'0001'", "0, 0, 1, 1", 0},
        {"zeroblob(60)", "-1, -1, 1, 1", 0},  // 0x00 first but no 0x7C and 0xFE
        {"AsGPB(MakePoint(1, 2, 4326))", "0, 0, 3, 3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value + " within " + c.box);
        EXPECT_EQ(ids("SELECT qp_mbr_within(" + c.value + ", " + c.box + ")"),
                  std::to_string(c.within));
    }
    // The same line big endian: the header's SRID and four numbers each
    // turned, its byte-order marker 0x00 (the rest is no business of the
    // function's).
    Statement blob = prepareStatement(db_, "SELECT " + line);
    ASSERT_TRUE(blob && sqlite3_step(blob.get()) == SQLITE_ROW);
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(blob.get(), 0));
    std::vector<unsigned char> big(bytes, bytes + sqlite3_column_bytes(blob.get(), 0));
    ASSERT_EQ(big[1], 0x01);
    big[1] = 0x00;
    std::reverse(big.begin() + 2, big.begin() + 6);
    for (int i = 0; i < 4; ++i) std::reverse(big.begin() + 6 + 8 * i, big.begin() + 14 + 8 * i);
    for (const auto& [box, within] :
         {std::pair{"10, 44, 12, 46", 1}, std::pair{"10.5, 44, 12, 46", 0},
          std::pair{"10, 44, 12, 45.9", 0}}) {
        Statement check =
            prepareStatement(db_, std::string("SELECT qp_mbr_within(?1, ") + box + ")");
        ASSERT_TRUE(check);
        sqlite3_bind_blob(check.get(), 1, big.data(), static_cast<int>(big.size()), SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(check.get()), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(check.get(), 0), within) << box;
    }
}

TEST_F(BboxSql, TheIndexIsWhatSqliteReads) {
    const std::optional<SpatialAccess> indexed = lookupSpatialAccess(db_, "v_pts");
    ASSERT_TRUE(indexed);
    std::string error;
    std::optional<SearchArea> area =
        resolveSearchArea(db_, BoundingBox{10, 44, 10.3, 44.3}, 4326, *indexed, &error);
    ASSERT_TRUE(area);
    Statement plan = prepareStatement(
        db_, "EXPLAIN QUERY PLAN SELECT * FROM v_pts WHERE " + buildBboxCondition(*indexed, *area));
    ASSERT_TRUE(plan);
    std::string steps;
    while (sqlite3_step(plan.get()) == SQLITE_ROW)
        steps +=
            reinterpret_cast<const char*>(sqlite3_column_text(plan.get(), 3)) + std::string("\n");
    EXPECT_NE(steps.find("idx_pts_geom VIRTUAL TABLE"), std::string::npos) << steps;
    EXPECT_NE(steps.find("INTEGER PRIMARY KEY"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("SCAN pts"), std::string::npos) << steps;
}

TEST(BoundingBoxText, ParsedOrRefusedWithTheReason) {
    struct Case {
        const char* text;
        bool lonLat;
        const char* result;  // "minx miny maxx maxy" or the message's start
    };
    const Case cases[] = {
        {"10,44,11,45", true, "10 44 11 45"},
        {" 10.5 , 44 ,+11,45.25 ", true, "10.5 44 11 45.25"},
        {"-180,-90,180,90", true, "-180 -90 180 90"},
        {"1,2,-100,3,4,100", true, "1 2 3 4"},
        {"500000.5,4900000,510000.5,4910000", false, "500000.5 4900000 510000.5 4910000"},
        {"10,44,11", true, "bbox must be four"},
        {"10,44,11,45,1", true, "bbox must be four"},
        {"10,44,11,", true, "bbox must be four"},
        {"10,44,11,x", true, "bbox must be four"},
        {"10,44,11,inf", true, "bbox must be four"},
        {"10,44,11,nan", true, "bbox must be four"},
        {"", true, "bbox must be four"},
        {"10,-91,11,45", true, "bbox in longitude and latitude must lie"},
        {"10,44,181,45", true, "bbox in longitude and latitude must lie"},
        {"10,46,11,45", true, "bbox: miny is greater than maxy"},
        {"170,44,-170,45", true, "bbox crossing the antimeridian"},
        {"510000,4900000,500000,4910000", false, "bbox: minx is greater than maxx"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<BoundingBox> box = parseBoundingBox(c.text, c.lonLat, &error);
        const std::string got = box ? shortestDouble(box->minX) + " " + shortestDouble(box->minY) +
                                          " " + shortestDouble(box->maxX) + " " +
                                          shortestDouble(box->maxY)
                                    : error;
        EXPECT_EQ(got.substr(0, std::string(c.result).size()), c.result) << c.text;
    }
}

}  // namespace
