// Result column metadata in scan and declared modes, the fallback record,
// the timestamp and the hexadecimal text of BLOBs.
#include "query/column_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "query/query_sql.h"
#include "query/timestamp.h"
#include "support/fixture.h"
#include "support/query_context.h"

using namespace qp;
using qptest::QueryContext;

namespace {

// A database whose columns hold every mix of storage classes.
class ColumnInfoTest : public ::testing::Test {
  protected:
    // The database is built once for the suite and the tests only read it. The process number in
    // the path keeps test processes running at the same time apart.
    static void SetUpTestSuite() {
        path_ = "/tmp/qp-columns-" + std::to_string(getpid()) + ".sqlite";
        qptest::createSpatialDatabase(path_, R"SQL(
CREATE TABLE mix_t (ints INTEGER, nums, mixed, nulls, texts TEXT, empties TEXT, blobs BLOB,
                    untyped, required TEXT NOT NULL);
INSERT INTO mix_t VALUES (1, 1, 1, NULL, 'abc', '', x'00', 1, 'r');
INSERT INTO mix_t VALUES (2, 2.5, 'x', NULL, 'twelve bytes', '', x'0102', NULL, 'r');
INSERT INTO mix_t VALUES (3, 3, 3, NULL, NULL, '', x'03', 2.5, 'r');
CREATE VIEW mix AS SELECT * FROM mix_t;
)SQL");
    }
    static void TearDownTestSuite() { std::remove(path_.c_str()); }

    // A function that returns a value cannot use ASSERT, so a failed prepare is recorded and the
    // empty statement is still returned. Callers declare the context before the statement, so the
    // statement is destroyed first, while the connection is still there.
    static Statement prepare(QueryContext& ctx, const std::string& sql) {
        Statement statement = prepareStatement(ctx.request.db, sql);
        EXPECT_TRUE(statement) << sql;
        return statement;
    }

    static std::string path_;
};
std::string ColumnInfoTest::path_;

// A maxLength of -1 means that no text length is known, while 0 means that texts were seen and all
// were empty.
struct Expected {
    const char* name;
    const char* type;
    int nullable;
    int maxLength;
};

// A failed ASSERT leaves only this helper, and the calling test goes on. Columns are looked up by
// name, so their order in the list is not checked.
void expectInfos(const ColumnInfoList& list, const std::vector<Expected>& expected) {
    ASSERT_EQ(list.columns.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const ColumnInfo* info = findColumnInfo(&list, expected[i].name);
        ASSERT_NE(info, nullptr);
        // A name without a record yields the fallback, not null, so the check above does not
        // notice a missing column. The fallback has no name, and this comparison is what fails for
        // it.
        EXPECT_EQ(info->name, std::string(expected[i].name));
        EXPECT_EQ(info->type, expected[i].type) << expected[i].name;
        EXPECT_EQ(info->nullable, expected[i].nullable) << expected[i].name;
        EXPECT_EQ(info->maxLength, expected[i].maxLength) << expected[i].name;
    }
}

// In scan mode the records come from the stored values, not from the declarations. The column nums
// holds 1, 2.5 and 3, so two integers and one float make it DOUBLE. In mixed a text joins the
// integers, which gives UNKNOWN but keeps the text's length of 1. A column is nullable only if a
// NULL was met, so ints gets 0 here and 1 in declared mode.
TEST_F(ColumnInfoTest, ScanModeTypeWords) {
    QueryContext ctx(path_);
    ctx.request.vw = "mix";
    Statement statement = prepare(ctx, "SELECT * FROM mix");
    auto list = buildColumnInfos(ctx.request, statement.get());
    expectInfos(*list, {
                           {"ints", "INTEGER", 0, -1},
                           {"nums", "DOUBLE", 0, -1},    // integers and floats
                           {"mixed", "UNKNOWN", 0, 1},   // integers and a text
                           {"nulls", "UNKNOWN", 1, -1},  // only NULL
                           {"texts", "TEXT", 1, 12},     // 3 and 12 bytes, one NULL
                           {"empties", "TEXT", 0, 0},    // only empty texts
                           {"blobs", "BLOB", 0, -1},
                           {"untyped", "DOUBLE", 1, -1},  // integer, NULL, float
                           {"required", "TEXT", 0, 1},
                       });
    const ColumnInfo* blobs = findColumnInfo(list.get(), "BLOBS");
    EXPECT_EQ(blobs->blobCount, 3);
    EXPECT_EQ(findColumnInfo(list.get(), "nums")->integerCount, 2);
    EXPECT_EQ(findColumnInfo(list.get(), "nums")->doubleCount, 1);
    // The statement is left at its start.
    ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
    // The scan has stepped through the rows, so it must reset the statement; otherwise the caller
    // would miss rows when writing the result.
    EXPECT_EQ(sqlite3_column_int(statement.get(), 0), 1);
}

TEST_F(ColumnInfoTest, ScanModeSharesOneRecordForNamesDifferingInCase) {
    QueryContext ctx(path_);
    ctx.request.vw = "mix";
    Statement statement = prepare(ctx, "SELECT ints AS a, ints AS A FROM mix_t");
    auto list = buildColumnInfos(ctx.request, statement.get());
    ASSERT_EQ(list->columns.size(), 1u);
    // Both columns count into the one record: three rows times two columns make 6.
    EXPECT_EQ(list->columns[0].integerCount, 6);
}

TEST_F(ColumnInfoTest, ScanModeReadsAtMostMaxResultSetRowsPlusOne) {
    QueryContext ctx;
    ctx.request.vw = "roads";
    ctx.request.settings.MaxResultSetRows = 10;
    Statement statement = prepare(ctx, "SELECT id, ref FROM roads ORDER BY id");
    auto list = buildColumnInfos(ctx.request, statement.get());
    // With a limit of 10 the scan reads 11 of the 25 rows. Two of those 11 have a NULL ref, which
    // leaves the 9 texts counted below.
    EXPECT_EQ(findColumnInfo(list.get(), "id")->integerCount, 11);
    EXPECT_EQ(findColumnInfo(list.get(), "ref")->nullable, 1);  // ids 5 and 10
    EXPECT_EQ(findColumnInfo(list.get(), "ref")->textCount, 9);

    // Zero lifts the limit, so all 25 rows are counted. The same statement is scanned again, which
    // works only because the first scan left it at its start.
    ctx.request.settings.MaxResultSetRows = 0;
    list = buildColumnInfos(ctx.request, statement.get());
    EXPECT_EQ(findColumnInfo(list.get(), "id")->integerCount, 25);
}

TEST_F(ColumnInfoTest, EmptyResultGivesTheFallback) {
    QueryContext ctx(path_);
    ctx.request.vw = "mix";
    Statement statement = prepare(ctx, "SELECT * FROM mix WHERE 0");
    auto list = buildColumnInfos(ctx.request, statement.get());
    EXPECT_TRUE(list->columns.empty());
    const ColumnInfo* info = findColumnInfo(list.get(), "ints");
    ASSERT_NE(info, nullptr);
    // The pointer leads into the list itself, so it is valid only as long as the list lives.
    // Without rows not even the names of the result columns are recorded.
    EXPECT_EQ(info, &list->fallback);
    EXPECT_FALSE(info->name);
    EXPECT_EQ(info->type, "UNKNOWN");
    EXPECT_EQ(info->nullable, 1);
    EXPECT_EQ(info->maxLength, -1);
    // Without a list there is no fallback to point to, so a caller that may have no list must
    // check for null.
    EXPECT_EQ(findColumnInfo(nullptr, "ints"), nullptr);
}

TEST_F(ColumnInfoTest, DeclaredModeReadsTheViewDeclaration) {
    QueryContext ctx(path_);
    // Zero selects declared mode, in which the rows are not read. Nothing is then known about text
    // lengths, so maxLength is -1 even for texts.
    ctx.request.settings.FullXmlColumnInfos = 0;
    ctx.request.vw = "mix";
    Statement statement = prepare(ctx, "SELECT ints, untyped, texts, 1 + 1 AS expr FROM mix");
    auto list = buildColumnInfos(ctx.request, statement.get());
    // The list holds the result columns that the view declares, not all of the view's columns. The
    // computed expr is no column of the view and gets only the fallback.
    expectInfos(
        *list,
        {{"ints", "INTEGER", 1, -1}, {"untyped", "UNKNOWN", 1, -1}, {"texts", "TEXT", 1, -1}});
    EXPECT_EQ(findColumnInfo(list.get(), "expr"), &list->fallback);
    // Not stepped: the first step gives the first row.
    ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);

    // NOT NULL is declared on tables (a view's columns carry no constraint).
    ctx.request.vw = "mix_t";
    Statement table = prepare(ctx, "SELECT required, nums FROM mix_t");
    list = buildColumnInfos(ctx.request, table.get());
    expectInfos(*list, {{"required", "TEXT", 0, -1}, {"nums", "UNKNOWN", 1, -1}});
}

TEST_F(ColumnInfoTest, DeclaredModeOnAnAggregateResult) {
    QueryContext ctx;
    ctx.request.settings.FullXmlColumnInfos = 0;
    // The aggregate query is built from request fields as in a real request. Its group column
    // region keeps the view's declaration, while the sum is no column of the view and falls back.
    ctx.decode("vw=towns&q=aggregate&cntg=1&gc0=region&cnta=1&ac0=population&af0=sum");
    Statement statement = prepareRequestQuery(ctx.request);
    ASSERT_TRUE(statement);
    auto list = buildColumnInfos(ctx.request, statement.get());
    expectInfos(*list, {{"region", "TEXT", 1, -1}});
    EXPECT_EQ(findColumnInfo(list.get(), "sum(population)"), &list->fallback);
}

// The statement itself is valid and has a column, but the declarations are looked up under the
// requested name. An unknown name gives an empty list and no failure.
TEST_F(ColumnInfoTest, DeclaredModeWithoutSuchViewGivesOnlyTheFallback) {
    QueryContext ctx(path_);
    ctx.request.settings.FullXmlColumnInfos = 0;
    ctx.request.vw = "nosuch";
    Statement statement = prepare(ctx, "SELECT 1 AS ints");
    auto list = buildColumnInfos(ctx.request, statement.get());
    EXPECT_TRUE(list->columns.empty());
}

TEST(Timestamp, LocalOrUtcFromTheDatabase) {
    QueryContext ctx;
    const char* oldTz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the text that getenv returned. Afterwards
    // the old pointer only tells whether the variable was set at all.
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "XYZ-9", 1);  // nine hours east of UTC, no daylight saving
    tzset();
    ctx.request.settings.TimestampsLocalTime = 0;
    std::string utc = currentTimestamp(ctx.request);
    ctx.request.settings.TimestampsLocalTime = 1;
    std::string local = currentTimestamp(ctx.request);
    // The zone is restored before the first assertion, because a failed ASSERT would return early
    // and leave the changed zone to later tests.
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    for (const std::string& t : {utc, local}) {
        ASSERT_EQ(t.size(), 19u) << t;
        for (size_t i : {4, 7}) EXPECT_EQ(t[i], '-') << t;
        EXPECT_EQ(t[10], ' ') << t;
        for (size_t i : {13, 16}) EXPECT_EQ(t[i], ':') << t;
    }
    // Both texts are read as if they were UTC, so the difference between the two clock readings
    // remains: 9 hours, or 32400 seconds.
    auto seconds = [](const std::string& t) {
        std::tm tm = {};
        strptime(t.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
        return static_cast<long long>(timegm(&tm));
    };
    const long long difference = seconds(local) - seconds(utc);
    // The two timestamps are taken one after the other, so a second may change between them; two
    // seconds either way are allowed.
    EXPECT_GE(difference, 9 * 3600 - 2);
    EXPECT_LE(difference, 9 * 3600 + 2);
    const long long now = static_cast<long long>(std::time(nullptr));
    EXPECT_LE(std::llabs(seconds(utc) - now), 2);
}

// A failed query gives a fixed text of the usual 19 characters, so callers can write the result
// without checking for an error.
TEST(Timestamp, ZeroTimestampWhenTheQueryFails) {
    RequestContext request;  // no database
    EXPECT_EQ(currentTimestamp(request), "0000-00-00 00:00:00");
}

}  // namespace
