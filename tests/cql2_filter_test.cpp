// CQL2 text filters compiled to SQL conditions: the SQL each text gives and
// the rows it selects from a small table, literals bound as values and
// properties quoted, and the texts refused with the construct named.
#include "query/cql2_filter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/spatialite_api.h"
#include "support/sqlite_handles.h"

using namespace qp;

namespace {

// Compiles CQL2 texts with compileCql2Text and checks the outcome at three levels: the SQL
// produced, the rows that SQL keeps in an in-memory SpatiaLite table, and the message of a refused
// text. SetUp builds the table and a schema with the same column names, so rows() can put a
// compiled condition straight into a WHERE clause and bind its values to the numbered parameters.
// The number given to rows() has to equal the first parameter number used in compiling. Tests that
// need another schema change a copy of schema_.
class Cql2Filter : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        cache_ = spatialite_alloc_connection();
        // The INSERTs below already call MakePoint, so the spatial functions have to be registered
        // on this connection first.
        spatialite_init_ex(db_, cache_, 0);
        // The rows are chosen to tell near misses apart: 'Alpha' and 'alpha' differ in case only,
        // 'Gamma%' and 'Delta_x' hold the wildcards of LIKE, 'a*b?[c]' those of GLOB. NULLs in
        // pop, score, note and geom show which conditions drop a row because the comparison is
        // unknown.
        const char* sql = R"(
CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, pop INTEGER, score REAL, note TEXT,
                "odd ""col""" TEXT, geom BLOB);
INSERT INTO t VALUES (1, 'Alpha', 100, 1.5, NULL, 'x', MakePoint(0, 0, 4326));
INSERT INTO t VALUES (2, 'beta', 250, 2.5, 'it''s', 'y', MakePoint(5, 5, 4326));
INSERT INTO t VALUES (3, 'Gamma%', 400, NULL, 'n', 'z', MakePoint(10, 10, 4326));
INSERT INTO t VALUES (4, 'Delta_x', NULL, 3.0, 'ok', NULL, MakePoint(-5, 2, 4326));
INSERT INTO t VALUES (5, 'alpha', 50, 0.5, 'a*b?[c]', NULL, NULL);
)";
        ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db_);
        // Names are given raw, without SQL quoting: the sixth is odd "col" here and becomes "odd
        // ""col""" only in the generated SQL. They have to match the CREATE TABLE above, or rows()
        // cannot prepare its statement.
        schema_.columns = {"id", "name", "pop", "score", "note", "odd \"col\"", "geom"};
        schema_.geometryColumn = "geom";
    }
    void TearDown() override {
        // The connection goes first because its registered functions still refer to the cache.
        // sqlite3_close refuses while a statement is open, so rows() keeps its statement local.
        sqlite3_close(db_);
        spatialite_cleanup_ex(cache_);
    }

    // The ids of the rows the condition keeps, or "error: ..." when the
    // statement cannot run.
    std::string rows(const SqlCondition& condition, int first = 1) {
        // The fixed order by id lets a test compare the result with a plain string such as
        // "1,2,5", whatever order the scan takes.
        Statement statement =
            prepareStatement(db_, "SELECT id FROM t WHERE " + condition.sql + " ORDER BY id");
        // SQL that SQLite rejects yields a text no id list can equal, so the failing comparison
        // prints SQLite's own message.
        if (!statement) return "error: " + std::string(sqlite3_errmsg(db_));
        // Binding starts at parameter number first: values compiled as ?3, ?4 and ?5 need first =
        // 3.
        if (!bindSqlValues(statement.get(), first, condition.values)) return "error: bind";
        std::string ids;
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            if (!ids.empty()) ids += ",";
            ids += std::to_string(sqlite3_column_int(statement.get(), 0));
        }
        return ids;
    }

    sqlite3* db_ = nullptr;
    // SpatiaLite's state for this one connection; it has to outlive db_.
    void* cache_ = nullptr;
    Cql2Schema schema_;
};

TEST_F(Cql2Filter, ValidTextsGiveTheirSqlAndRows) {
    struct Case {
        const char* text;
        // Null leaves the SQL uncompared, for cases where only the selected rows matter.
        const char* sql;
        // An empty string still runs the query and expects no row, whereas null would skip the
        // run.
        const char* ids;
    };
    // NULL explains several lists: NOT (pop > 100) keeps 1 and 5 but not 4, whose pop is NULL,
    // since NOT of unknown stays unknown. Property names match without regard to case but values
    // do not, so NAME = 'alpha' finds row 5 alone. BBOX(-6,0,0,3) keeps row 4 at (-5, 2) and row 1
    // at (0, 0), which lies on the edge. In the six-number box the third and sixth numbers are
    // heights and do not affect the result.
    const Case cases[] = {
        {"pop > 100", R"(("pop" > ?1))", "2,3"},
        {"name = 'Alpha'", R"(("name" = ?1))", "1"},
        {"NAME = 'alpha'", R"(("name" = ?1))", "5"},
        {"\"name\" <> 'beta'", R"(("name" <> ?1))", "1,3,4,5"},
        {R"("odd ""col""" = 'x')", R"(("odd ""col""" = ?1))", "1"},
        {"pop >= 100 and score < 3", R"((("pop" >= ?1) AND ("score" < ?2)))", "1,2"},
        {"pop < 100 OR pop IS NULL", R"((("pop" < ?1) OR ("pop" IS NULL)))", "4,5"},
        {"NOT (pop > 100)", R"((NOT ("pop" > ?1)))", "1,5"},
        {"note IS NOT NULL", R"(("note" IS NOT NULL))", "2,3,4,5"},
        {"100 <= pop", R"((?1 <= "pop"))", "1,2,3"},
        {"pop>=100 AND(pop<=250)", nullptr, "1,2"},
        // LIKE is case-sensitive; \ escapes a wildcard; GLOB's own wildcards
        // are plain characters.
        {"name LIKE 'A%'", R"(("name" GLOB ?1))", "1"},
        {"name LIKE '%a'", nullptr, "1,2,5"},
        {"name LIKE 'Gamma\\%'", nullptr, "3"},
        {"name LIKE '_elta\\_x'", nullptr, "4"},
        {"note LIKE 'a*b?[c]'", nullptr, "5"},
        {"note LIKE 'a%'", nullptr, "5"},
        {"name NOT LIKE '%l%'", R"(("name" NOT GLOB ?1))", "2,3"},
        {"pop BETWEEN 50 AND 250", R"(("pop" BETWEEN ?1 AND ?2))", "1,2,5"},
        {"pop NOT BETWEEN 50 AND 250", nullptr, "3"},
        {"name IN ('Alpha', 'beta')", R"(("name" IN (?1, ?2)))", "1,2"},
        {"pop NOT IN (100, 400)", R"(("pop" NOT IN (?1, ?2)))", "2,5"},
        {"score = 2.5", nullptr, "2"},
        {"score > -1e1", nullptr, "1,2,4,5"},
        {"score < +.6", nullptr, "5"},
        {"note = DATE('2024-06-01')", nullptr, ""},
        {"TRUE", "(?1)", "1,2,3,4,5"},
        {"FALSE OR id = 3", nullptr, "3"},
        {"((id = 1))", nullptr, "1"},
        {"S_INTERSECTS(geom, BBOX(-1, -1, 6, 6))",
         R"((ST_Intersects("geom", BuildMbr(?1, ?2, ?3, ?4, 4326)) = 1))", "1,2"},
        {"s_intersects(BBOX(-6,0,0,3), geom)", nullptr, "1,4"},
        {"S_INTERSECTS(geom, BBOX(-1, -1, 0, 6, 6, 0))", nullptr, "1,2"},
        {"S_INTERSECTS(geom, POLYGON((4 4, 11 4, 11 11, 4 11, 4 4)))",
         R"((ST_Intersects("geom", GeomFromText(?1, 4326)) = 1))", "2,3"},
        {"S_INTERSECTS(geom, POINT(5 5)) AND NOT name = 'x'", nullptr, "2"},
        // Attempts to reach SQL through a literal or a name stay values.
        {"name = 'x'' OR 1=1 --'", nullptr, ""},
        {"name = 'Alpha'' --'", nullptr, ""},
        {"note = 'it''s'", nullptr, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Cql2Result result = compileCql2Text(c.text, schema_);
        // Stops at the first refused text, since a failed result has no condition worth comparing
        // or running.
        ASSERT_TRUE(result.ok) << result.error;
        // The check is needed because comparing a std::string with a null pointer is undefined.
        if (c.sql) {
            EXPECT_EQ(result.condition.sql, c.sql);
        }
        if (c.ids) {
            EXPECT_EQ(rows(result.condition), c.ids);
        }
    }
    // AND binds tighter than OR.
    Cql2Schema abc = schema_;
    // Table t has no such columns, so this condition is compared as text and never run.
    abc.columns = {"a", "b", "c"};
    EXPECT_EQ(compileCql2Text("a = 1 OR b = 2 AND c = 3", abc).condition.sql,
              R"((("a" = ?1) OR (("b" = ?2) AND ("c" = ?3))))");
}

TEST_F(Cql2Filter, ParametersNumberFromTheFirstGivenAndLiteralsAreTransformed) {
    // Numbering from 3 leaves ?1 and ?2 free for a surrounding statement; 1, 260 and 'x' become
    // ?3, ?4 and ?5 in reading order.
    Cql2Result result = compileCql2Text("pop BETWEEN 1 AND 260 AND name <> 'x'", schema_, 3);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.condition.sql, R"((("pop" BETWEEN ?3 AND ?4) AND ("name" <> ?5)))");
    // Rows 1, 2 and 5 have a pop of 100, 250 and 50; row 3 with 400 is out of range and row 4 has
    // none.
    EXPECT_EQ(rows(result.condition, 3), "1,2,5");

    Cql2Schema projected = schema_;
    // With a schema SRID other than 4326 the literal is converted and the column stays as it is.
    // The condition is compared only as text, because SetUp creates no spatial reference table for
    // Transform to look up.
    projected.srid = 32632;
    result = compileCql2Text("S_INTERSECTS(geom, POLYGON((0 0, 1 0, 1 1, 0 0)))", projected);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.condition.sql,
              R"((ST_Intersects("geom", Transform(GeomFromText(?1, 4326), 32632)) = 1))");
    ASSERT_EQ(result.geometries.size(), 1u);
    EXPECT_EQ(result.geometries[0], "POLYGON((0 0, 1 0, 1 1, 0 0))");
}

TEST_F(Cql2Filter, RefusedTextsNameWhatIsWrong) {
    struct Case {
        // A std::string rather than a pointer, because the last case is assembled at run time from
        // repeated parentheses.
        std::string text;
        // A fragment of the message, searched for below, so the wording around it may change
        // freely.
        const char* error;
    };
    // Positions in messages count from 1: in name = 'open the quote is the eighth character.
    const Case cases[] = {
        {"", "the filter is empty"},
        {"   ", "the filter is empty"},
        {"pop >", "expected a property or a value instead of the end"},
        {"pop", "expected a comparison instead of the end"},
        {"S_WITHIN(geom, BBOX(0,0,1,1))", "unsupported CQL2 construct: spatial operator S_WITHIN"},
        {"T_AFTER(note, TIMESTAMP('2020-01-01T00:00:00Z'))",
         "unsupported CQL2 construct: temporal operator T_AFTER"},
        {"A_CONTAINS(note, ['a'])", "unsupported CQL2 construct: array operator A_CONTAINS"},
        {"CASEI(name) = 'alpha'", "unsupported CQL2 construct: function CASEI"},
        {"name LIKE CASEI('a%')", "unsupported CQL2 construct: function CASEI"},
        {"pop + 1 > 3", "unsupported CQL2 construct: arithmetic expression ('+')"},
        {"pop > 3 * 2", "unsupported CQL2 construct: arithmetic expression ('*')"},
        {"S_INTERSECTS(geom, ENVELOPE(0,1,1,0))", "unsupported CQL2 construct: geometry ENVELOPE"},
        {"name = 'open", "a text literal is not closed (at character 8)"},
        {"\"name = 1", "a quoted property name is not closed"},
        {"pop != 3", "'!=' is no CQL2 operator"},
        {"foo = 1", "unknown property 'foo'"},
        {"sqlite_master = 1", "unknown property 'sqlite_master'"},
        {"\"name\"\" OR 1=1 --\" = 1", "unknown property 'name\" OR 1=1 --'"},
        {"name = 'x'; DROP TABLE t", "an unexpected character ';'"},
        {"id = 1) OR (1=1", "unexpected ')'"},
        {"pop = NULL", "NULL is compared only with IS NULL"},
        {"pop IS 3", "expected NULL after IS"},
        {"pop BETWEEN 1 OR 2", "expected AND in BETWEEN"},
        {"name LIKE pop", "LIKE needs a text pattern"},
        {"pop IN ()", "expected a property or a value instead of ')'"},
        {"S_INTERSECTS(name, BBOX(0,0,1,1))", "compares the geometry property 'geom', not 'name'"},
        {"S_INTERSECTS(geom, BBOX(0,0,1))", "BBOX takes 4 or 6 numbers"},
        {"S_INTERSECTS(geom, BBOX(0,0,1,'a'))", "BBOX takes numbers"},
        {"S_INTERSECTS(geom, POLYGON((0 0, 1 1)", "the geometry is not closed"},
        {"S_INTERSECTS(geom, POINT('1 2'))", "a geometry holds numbers only"},
        {"12abc = 1", "a malformed number"},
        {"pop > 1e999", "a number out of range"},
        {std::string(70, '(') + "id = 1" + std::string(70, ')'), "nested too deeply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Cql2Result result = compileCql2Text(c.text, schema_);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    }
    std::string nots;
    // A chain of NOT nests without any parenthesis, so the depth limit has to cover this path as
    // well as the 70 parentheses above.
    for (int i = 0; i < 100; ++i) nots += "NOT ";
    const Cql2Result deep = compileCql2Text(nots + "id = 1", schema_);
    EXPECT_FALSE(deep.ok);
    EXPECT_NE(deep.error.find("nested too deeply"), std::string::npos);
    // A view without a geometry has no spatial predicate.
    Cql2Schema plain = schema_;
    // geom stays in the column list, so the refusal comes from the missing geometry and not from
    // an unknown property.
    plain.geometryColumn.clear();
    EXPECT_NE(compileCql2Text("S_INTERSECTS(geom, BBOX(0,0,1,1))", plain)
                  .error.find("needs a view with a geometry"),
              std::string::npos);
}

}  // namespace
