// An R-tree filled as a packed tree: SQLite's own check accepts it at every
// depth and its windows find what a scan of the entries finds; a failure is
// given back as SQLite's reason, and nothing is written to the log by the
// filling itself (each download tells it in its own words).
#include "download/packed_rtree.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "support/sqlite_handles.h"

using namespace qp;

namespace {

Database memoryDatabase() {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    return Database(db);
}

std::string single(sqlite3* db, const std::string& sql) {
    TableResult result(db, sql);
    return result.ok() && result.rows() == 1 && result.cell(0, 0) ? result.cell(0, 0) : "?";
}

// A square of n entries: entry i a box of 0.5 x 0.5 at (i % 100, i / 100).
const char* kEntries =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
    "SELECT i AS id, i %% 100 AS x0, i %% 100 + 0.5 AS x1, i / 100 AS y0, i / 100 + 0.5 AS y1 "
    "FROM n WHERE i <= %d ORDER BY i";

TEST(PackedRtree, TreesOfEveryDepthPassSqlitesCheckAndAnswerWindows) {
    // A node of the default 4096-byte page holds 167 cells: one leaf, two
    // leaves under a root, and three levels.
    for (int count : {0, 1, 167, 168, 30000}) {
        SCOPED_TRACE(count);
        Database db = memoryDatabase();
        ASSERT_EQ(sqlite3_exec(db.get(), "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1, y0, y1)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        Statement entries = prepareStatement(db.get(), sqlFormat(kEntries, count, count));
        ASSERT_TRUE(entries);
        std::string reason;
        ASSERT_TRUE(fillPackedRtree(db.get(), "r", entries.get(), reason)) << reason;
        entries.reset();
        EXPECT_EQ(single(db.get(), "SELECT rtreecheck('r')"), "ok");
        EXPECT_EQ(single(db.get(), "SELECT count(*) FROM r"), std::to_string(count));
        for (const char* window : {"x1 >= 10 AND x0 <= 20 AND y1 >= 3 AND y0 <= 9",
                                   "x1 >= 99.6 AND x0 <= 200", "y0 >= 250"}) {
            const std::string inTree =
                single(db.get(), std::string("SELECT count(*) FROM r WHERE ") + window);
            const std::string scanned =
                single(db.get(), "SELECT count(*) FROM (" + sqlFormat(kEntries, count, count) +
                                     ") WHERE " + window);
            EXPECT_EQ(inTree, scanned) << window;
        }
    }
}

TEST(PackedRtree, AFailureIsSqlitesReasonAndNoMessage) {
    struct Case {
        const char* rtree;
        const char* entries;
        const char* reason;
    };
    for (const Case& c : {
             // An entry that fails while the tree is being written.
             Case{"r", "SELECT 1, 0, 1, 0, 1 UNION ALL SELECT 2, json('no json'), 1, 0, 1",
                  "malformed JSON"},
             // No tree of that name.
             Case{"missing", "SELECT 1, 0, 1, 0, 1", "no such table: missing_node"},
         }) {
        SCOPED_TRACE(c.rtree);
        Database db = memoryDatabase();
        ASSERT_EQ(sqlite3_exec(db.get(), "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1, y0, y1)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        Statement entries = prepareStatement(db.get(), c.entries);
        ASSERT_TRUE(entries);
        std::string reason;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(fillPackedRtree(db.get(), c.rtree, entries.get(), reason));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(reason, c.reason);
    }
}

}  // namespace
