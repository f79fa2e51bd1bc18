// Which queries a server-mode deep page continues from a key, as a table of
// view shapes and requests: only those whose rows provably follow the
// registered row-id column, one row per key, in its order. (That the pages
// then read as OFFSET pages do is tested through the server.)
#include "query/keyset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "query/schema_memo.h"
#include "support/fixture.h"
#include "support/query_context.h"

using namespace qp;
using qptest::createSpatialDatabase;
using qptest::QueryContext;

namespace {

// A registration of `view` with `rowid` as its row-id column.
std::string registered(const std::string& view, const std::string& rowid,
                       const std::string& table = "t") {
    // The arguments go between single quotes unchanged, so they must contain none. The table stays
    // t even for the views over r, w, d or c, as no case passes another.
    return "INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, "
           "f_table_name, f_geometry_column, read_only) VALUES ('" +
           view + "', 'geom', '" + rowid + "', '" + table + "', 'geom', 1);";
}

// One row of the table: the view is created, registered if rowid is given, and asked with query
// appended to the common parameters. A query that is not empty starts with an ampersand, as it is
// added straight after go=1.
struct ShapeCase {
    const char* label;
    std::string view;   // CREATE VIEW text (may be empty: one of the fixture's)
    std::string rowid;  // the registered row-id column; empty: not registered
    std::string query;  // after "in=main&vw=v&go=1"
    bool continues;
};

}  // namespace

TEST(Keyset, OnlyQueriesWhoseRowsFollowTheRowIdContinueFromAKey) {
    const std::string db = "/tmp/qp-keyset-" + std::to_string(getpid()) + ".sqlite";
    // Each table offers another kind of key. In t the id is an alias of SQLite's rowid; r has only
    // the implicit rowid; w has none; in d the DESC keeps id from being an alias, a quirk of
    // SQLite; in c id is one of two key columns. The 60 rows of t make three pages of 25, and cat
    // has no index while n has t_n, so conditions on the two are read differently.
    const std::string tables =
        "CREATE TABLE t (id INTEGER PRIMARY KEY, cat TEXT, n INTEGER);"
        "SELECT AddGeometryColumn('t', 'geom', 4326, 'POINT', 'XY');"
        "CREATE INDEX t_n ON t (n);"
        "CREATE TABLE r (cat TEXT);"
        "SELECT AddGeometryColumn('r', 'geom', 4326, 'POINT', 'XY');"
        "CREATE TABLE w (id INTEGER PRIMARY KEY, cat TEXT, geom BLOB) WITHOUT ROWID;"
        "CREATE TABLE d (id INTEGER PRIMARY KEY DESC, cat TEXT, geom BLOB);"
        "CREATE TABLE c (id INTEGER, k INTEGER, cat TEXT, geom BLOB, PRIMARY KEY (id, k));"
        "CREATE VIEW other AS SELECT id, cat, geom FROM t;"
        "WITH RECURSIVE s(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM s WHERE value < 60) "
        "INSERT INTO t SELECT value, 'c' || (value % 3), value % 5, MakePoint(value, 0, 4326) "
        "FROM s;";
    const std::string plain = "CREATE VIEW v AS SELECT id, cat, n, geom FROM t;";
    // The first seven cases continue, and the rest each break a requirement. For example, cat =
    // 'c1' is tested while t is scanned in rowid order, so the last id of a page tells where the
    // next begins, but n = 3 goes through t_n and is expected to be refused.
    const std::vector<ShapeCase> cases = {
        {"plain view, not ordered", plain, "id", "", true},
        {"ordered by the key", plain, "id", "&cnto=1&o0=id", true},
        {"ordered by the key downwards", plain, "id", "&cnto=1&o0=id&od0=1", true},
        {"a condition SQLite tests row by row", plain, "id", "&cnt=1&c0=cat&x0=eq&v0=c1", true},
        {"a condition on the key", plain, "id", "&cnt=1&c0=id&x0=le&v0=30", true},
        {"the view's own condition",
         "CREATE VIEW v AS SELECT id, cat, geom FROM t WHERE cat <> 'c2';", "id", "", true},
        {"the rowid of a table without a key",
         "CREATE VIEW v AS SELECT rowid AS rid, cat, geom FROM r;", "rid", "", true},
        {"a condition read through an index", plain, "id", "&cnt=1&c0=n&x0=eq&v0=3", false},
        {"ordered by another column", plain, "id", "&cnto=1&o0=cat", false},
        {"ordered by the key and another column", plain, "id", "&cnto=2&o0=id&o1=cat", false},
        {"the key not among the columns", plain, "id", "&select=cat,n", false},
        {"not registered", plain, "", "", false},
        {"registered with a column that is no rowid", plain, "n", "", false},
        {"the key computed", "CREATE VIEW v AS SELECT id + 0 AS id, cat, geom FROM t;", "id", "",
         false},
        {"the view ordered", "CREATE VIEW v AS SELECT id, cat, geom FROM t ORDER BY id DESC;", "id",
         "", false},
        {"the view ordered, asked in its key's order",
         "CREATE VIEW v AS SELECT id, cat, geom FROM t ORDER BY cat;", "id", "&cnto=1&o0=id",
         false},
        {"a join",
         "CREATE VIEW v AS SELECT a.id, b.cat, a.geom FROM t AS a JOIN t AS b ON b.n = a.n;", "id",
         "", false},
        {"a view of a view", "CREATE VIEW v AS SELECT id, cat, geom FROM other;", "id", "", false},
        {"grouped", "CREATE VIEW v AS SELECT id, cat, geom FROM t GROUP BY cat;", "id", "", false},
        {"distinct", "CREATE VIEW v AS SELECT DISTINCT id, cat, geom FROM t;", "id", "", false},
        {"a subquery", "CREATE VIEW v AS SELECT id, cat, geom FROM t WHERE n IN (SELECT n FROM t);",
         "id", "", false},
        {"an index forced", "CREATE VIEW v AS SELECT id, cat, geom FROM t INDEXED BY t_n;", "id",
         "", false},
        {"a compound",
         "CREATE VIEW v AS SELECT id, cat, geom FROM t UNION ALL SELECT id, cat, geom FROM t;",
         "id", "", false},
        {"a table without rowid", "CREATE VIEW v AS SELECT id, cat, geom FROM w;", "id", "", false},
        {"INTEGER PRIMARY KEY DESC (no rowid alias)",
         "CREATE VIEW v AS SELECT id, cat, geom FROM d;", "id", "", false},
        {"part of a composite key", "CREATE VIEW v AS SELECT id, cat, geom FROM c;", "id", "",
         false},
        {"aggregate mode", plain, "id", "&q=aggregate&cntg=1&gc0=id&gx0=none&gv0=", false},
    };
    // One database, a view v<i> for each case.
    std::string views;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "v" + std::to_string(i);
        std::string view = cases[i].view;
        // The seven characters replaced include the space after v, so in case 0 CREATE VIEW v AS
        // becomes CREATE VIEW v0 AS. A case's text must hold that exact spelling, because replace
        // throws when find returns npos.
        view.replace(view.find("VIEW v "), 7, "VIEW " + name + " ");
        views += view + (cases[i].rowid.empty() ? "" : registered(name, cases[i].rowid));
    }
    createSpatialDatabase(db, tables + views);
    QueryContext context(db);
    context.request.settings.MaxRowsPerHtmlPage = 25;
    for (size_t i = 0; i < cases.size(); ++i) {
        const ShapeCase& c = cases[i];
        context.decode("in=main&vw=v" + std::to_string(i) + "&go=1" + c.query);
        // Each case gets a fresh memo, so nothing remembered about one view reaches the next. The
        // request holds only its address.
        SchemaMemo memo;
        context.request.schemaMemo = &memo;
        {
            PageQueries queries = prepareRequestPageQueries(context.request, 0);
            // A failed ASSERT leaves the whole test, since PageRows works on these queries; a
            // wrong answer from continues is only recorded, and the remaining cases still run.
            ASSERT_TRUE(queries.rows) << c.label;
            EXPECT_EQ(PageRows(context.request, queries).continues(), c.continues) << c.label;
        }
        // The inner block has destroyed the queries by now, and the pointer is cleared before memo
        // goes out of scope, so the next decode on the shared context meets no dangling address.
        context.request.schemaMemo = nullptr;
    }
    std::remove(db.c_str());
}
