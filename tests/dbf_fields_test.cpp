// The attribute table of the DBF and Shapefile downloads, in process: the
// fields derived from the values, the lookup of shortened names, the values
// a record gets, and the limits of SpatiaLite's writers that the guards keep
// (checked against the installed writer itself).
#include "download/dbf_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/layer_reader.h"
#include "support/query_context.h"
#include "support/sqlite_handles.h"

using namespace qp;
using qptest::QueryContext;

namespace {

// The parts of a field that the tests compare. The order of the members matters because the cases
// use plain brace lists: {"c", 'N', 0, 19, 6} means name c, type N, offset 0, length 19 and 6
// decimals.
struct FieldShape {
    std::string name;
    char type;
    int offset;
    int length;
    int decimals;
    bool operator==(const FieldShape&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FieldShape& f) {
    return out << f.name << " " << f.type << " @" << f.offset << " " << f.length << "."
               << f.decimals;
}

std::vector<FieldShape> shapes(const gaiaDbfList& list) {
    std::vector<FieldShape> out;
    for (gaiaDbfFieldPtr f = list.First; f; f = f->Next)
        out.push_back({f->Name, static_cast<char>(f->Type), f->Offset, f->Length, f->Decimals});
    return out;
}

// A field list built by hand: one "C" field per length, named f0, f1, ...
DbfList textFields(const std::vector<int>& lengths, const std::vector<std::string>& names = {}) {
    DbfList list(gaiaAllocDbfList());
    int offset = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        std::string name = i < names.size() ? names[i] : "f" + std::to_string(i);
        // The length is passed as one byte, so lengths must stay within 0 to 255: 256 would become
        // 0 while the offset below still grew by 256.
        gaiaAddDbfField(list.get(), name.data(), 'C', offset,
                        static_cast<unsigned char>(lengths[i]), 0);
        offset += lengths[i];
    }
    return list;
}

// Opens the installed DBF writer on the fields and writes one record with a
// text in every field; true when the writer took both. (Handing it a table
// beyond its limits crashes the process: that is what the guards prevent.)
bool writerTakes(DbfList fields, const std::string& path) {
    // The list is released into the gaiaDbf, which frees it in gaiaFreeDbf. A caller that also
    // wants to ask dbfWriterCanHold about the same table has to build a second list.
    gaiaDbfPtr dbf = gaiaAllocDbf();
    dbf->Dbf = fields.release();
    gaiaOpenDbfWrite(dbf, path.c_str(), "UTF-8", "UTF-8");
    bool ok = dbf->Valid != 0;
    if (ok) {
        // The record is cloned after the open, because opening for writing may shorten the names
        // in dbf->Dbf and the record must match the fields as written.
        DbfList record(gaiaCloneDbfEntity(dbf->Dbf));
        for (gaiaDbfFieldPtr f = record->First; f; f = f->Next) gaiaSetStrValue(f, (char*)"v");
        ok = gaiaWriteDbfEntity(dbf, record.get()) != 0;
        // Stores the final number of records in the header, which a reader such as OGR relies on.
        gaiaFlushDbfHeader(dbf);
    }
    gaiaFreeDbf(dbf);
    return ok;
}

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

// --- deriveDbfFields -----------------------------------------------------------

struct DeriveCase {
    const char* label;
    const char* values;  // SQL values of one column, one per row
    std::vector<FieldShape> fields;
};

// Integers take 18 characters; a real among them turns the field into 19 with 6 decimals. A text
// makes the field C, as wide as the longest text or the room for a number, whichever is more: 'ab'
// beside 7 gives 18, beside 1.5 gives 24. NULLs do not influence the choice, and a column without
// numbers or texts gets no field.
TEST(DeriveDbfFields, ChoosesEachColumnsFieldFromItsValues) {
    // The long text is built in SQL: hex writes two digits for each byte, so 150 zero bytes give
    // 300 characters, and the field stops at 255.
    const std::vector<DeriveCase> cases = {
        {"integers and reals are real", "(1), (2.5), (NULL)", {{"c", 'N', 0, 19, 6}}},
        {"integers only", "(1), (-7)", {{"c", 'N', 0, 18, 0}}},
        {"a text with an integer", "('ab'), (7)", {{"c", 'C', 0, 18, 0}}},
        {"a text with a real", "('ab'), (1.5)", {{"c", 'C', 0, 24, 0}}},
        {"the longest text", "('ab'), ('abcd'), (NULL)", {{"c", 'C', 0, 4, 0}}},
        {"texts counted in bytes", "('\xC3\xA9\xC3\xA9')", {{"c", 'C', 0, 4, 0}}},
        {"empty texts only", "(''), ('')", {{"c", 'C', 0, 0, 0}}},
        {"NULL only", "(NULL), (NULL)", {}},
        {"BLOBs and NULL", "(x'0001'), (NULL)", {}},
        {"a text beyond 255 bytes",
         "(replace(hex(zeroblob(150)), '0', 'a'))",
         {{"c", 'C', 0, 255, 0}}},
    };
    QueryContext ctx(":memory:");
    for (const DeriveCase& c : cases) {
        SCOPED_TRACE(c.label);
        Statement st = prepareStatement(
            ctx.request.db, std::string("SELECT column1 AS c FROM (VALUES ") + c.values + ")");
        ASSERT_TRUE(st);
        int truncated = 0;
        std::optional<DbfFields> fields = deriveDbfFields(ctx.request, st.get(), &truncated);
        ASSERT_TRUE(fields);
        // columnCount counts the result columns, not the fields: it stays 1 for the NULL and BLOB
        // cases, whose list is empty.
        EXPECT_EQ(fields->columnCount, 1);
        EXPECT_EQ(shapes(*fields->list), c.fields);
        EXPECT_EQ(truncated, 0);
    }
}

TEST(DeriveDbfFields, OffsetsAreTheRunningSumOfTheLengthsGiven) {
    // The 300-byte text gets 255; the fields after it start at 255 and 273,
    // and the NULL-only column in between takes no room.
    QueryContext ctx(":memory:");
    Statement st = prepareStatement(ctx.request.db,
                                    "SELECT replace(hex(zeroblob(150)), '0', 'a') AS long_text, "
                                    "NULL AS empty_col, 42 AS number, 'end' AS tail, 1.5 AS r");
    int truncated = 0;
    std::optional<DbfFields> fields = deriveDbfFields(ctx.request, st.get(), &truncated);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->columnCount, 5);
    // The last offset is 273 + 3 = 276, from the three bytes of 'end'. A DBF record has no
    // separators between its fields, so an offset that ignored the cut to 255 would misplace the
    // fields behind it.
    EXPECT_EQ(shapes(*fields->list), (std::vector<FieldShape>{{"long_text", 'C', 0, 255, 0},
                                                              {"number", 'N', 255, 18, 0},
                                                              {"tail", 'C', 273, 3, 0},
                                                              {"r", 'N', 276, 19, 6}}));
}

TEST(DeriveDbfFields, StopsAtTheRowLimitAndFlagsOnlyAFurtherRow) {
    // Row i (from 0) holds a text of i + 1 bytes, so the width tells how many
    // rows the pass used.
    struct Case {
        // The pass measures one row more than the limit and sets the flag when there is yet
        // another. With limit 10, 11 rows give width 11 and no flag, while 12 rows give the same
        // width and the flag. A limit of 0 or below means no limit, so the 25 or 3 rows are
        // measured in full.
        int limit, rows, width, truncated;
    } cases[] = {{10, 25, 11, 1}, {10, 11, 11, 0}, {10, 12, 11, 1}, {0, 25, 25, 0}, {-1, 3, 3, 0}};
    QueryContext ctx(":memory:");
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", rows " + std::to_string(c.rows));
        ctx.request.settings.MaxResultSetRows = c.limit;
        // The counter i cuts that many letters from a constant of 40, so the constant must be at
        // least as long as the largest row count, here 25.
        Statement st = prepareStatement(
            ctx.request.db,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(c.rows) + ") SELECT substr('" + repeat('x', 40) +
                "', 1, i) AS t FROM n");
        int truncated = 0;
        std::optional<DbfFields> fields = deriveDbfFields(ctx.request, st.get(), &truncated);
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->list->First->Length, c.width);
        EXPECT_EQ(truncated, c.truncated);
    }
}

// In the failing query the first row has already been read when the error comes, so a partly
// measured table must be thrown away. An empty result also gives nullopt, unlike a result of NULLs
// alone, which gives a table with no fields.
TEST(DeriveDbfFields, GivesNothingWithoutRowsOrOnAStepError) {
    QueryContext ctx(":memory:");
    for (const char* sql : {"SELECT 1 AS a WHERE 0",
                            // The second row overflows the integer: an error at step time.
                            "SELECT abs(column1) AS a FROM (VALUES (1), (-9223372036854775808))"}) {
        SCOPED_TRACE(sql);
        Statement st = prepareStatement(ctx.request.db, sql);
        ASSERT_TRUE(st);
        int truncated = 0;
        EXPECT_FALSE(deriveDbfFields(ctx.request, st.get(), &truncated));
    }
}

// --- the writer's limits ---------------------------------------------------------

TEST(DbfWriterLimits, RecordLengthUpTo32767IsHeldAndWritten) {
    qptest::ScratchDir dir;
    // 128 fields of 255 bytes and one of 126: 1 + 32640 + 126 = 32767.
    std::vector<int> lengths(128, 255);
    lengths.push_back(126);
    // The guard and the writer are asked about equal tables, each built anew because writerTakes
    // consumes its list. The guard must not refuse a table that the writer can take.
    EXPECT_TRUE(dbfWriterCanHold(*textFields(lengths)));
    EXPECT_TRUE(writerTakes(textFields(lengths), dir.path + "/max.dbf"));
    qptest::OgrLayer layer = qptest::readOgrLayer(dir.path + "/max.dbf");
    EXPECT_TRUE(layer.opened) << layer.output.substr(0, 500);
    EXPECT_EQ(layer.featureCount, 1);
    EXPECT_EQ(layer.fields.size(), 129u);

    lengths.back() = 127;  // 32768: the writer's 16-bit length turns negative
    EXPECT_FALSE(dbfWriterCanHold(*textFields(lengths)));
    EXPECT_FALSE(dbfWriterCanHold(*textFields(std::vector<int>(130, 255))));
}

TEST(DbfWriterLimits, LongNamesAreRefusedOnlyWhenTheWriterCannotShortenThem) {
    qptest::ScratchDir dir;
    // Names sharing their first 9 bytes: the writer shortens 36 of them (suffixes
    // 0-9, A-Z); the 37th keeps its full name, which must fit a 2048-byte buffer.
    auto names = [](size_t count, size_t length) {
        // Builds names of exactly the given length: 9 bytes of common start, length - 12 fillers,
        // two counting letters and a z. The length must be at least 12, or the unsigned
        // subtraction wraps. Name 0 ends in aaz and name 36 in bkz, so the names differ just near
        // their end, in the part that shortening cuts off.
        std::vector<std::string> out;
        for (size_t i = 0; i < count; ++i) {
            std::string name = "shared_pr" + std::string(length - 12, 'x');
            name += static_cast<char>('a' + i / 26);
            name += static_cast<char>('a' + i % 26);
            name += 'z';
            out.push_back(name);
        }
        return out;
    };
    struct Case {
        // A name of 2048 bytes needs 2049 with its terminating NUL and does not fit the buffer,
        // while 2047 does. The 36 names and the single one of 5000 bytes pass at these lengths
        // because each gets a suffix and ends up at 10 bytes.
        size_t count, length;
        bool held;
    } cases[] = {{37, 2048, false}, {36, 2048, true}, {37, 2047, true}, {1, 5000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " names of " + std::to_string(c.length) + " bytes");
        std::vector<int> lengths(c.count, 5);
        EXPECT_EQ(dbfWriterCanHold(*textFields(lengths, names(c.count, c.length))), c.held);
        if (c.held) {
            EXPECT_TRUE(writerTakes(textFields(lengths, names(c.count, c.length)),
                                    dir.path + "/names.dbf"));
        }
    }
    // Names that differ in their first 9 bytes never stay long.
    std::vector<std::string> distinct;
    // The numbers have 10 digits, so the first 9 change after ten names: 0 to 9 share 100000000,
    // 10 to 19 share 100000001, and so on. That makes four groups of ten, each well below the 36
    // suffixes, so the 3010-byte names can be shortened.
    for (int i = 0; i < 40; ++i)
        distinct.push_back(std::to_string(1000000000 + i) + repeat('y', 3000));
    EXPECT_TRUE(dbfWriterCanHold(*textFields(std::vector<int>(40, 5), distinct)));
}

// --- findDbfField --------------------------------------------------------------

TEST(FindDbfField, FindsFieldsAgainAfterTheWriterShortenedTheirNames) {
    qptest::ScratchDir dir;
    gaiaDbfPtr dbf = gaiaAllocDbf();
    // Names of up to 10 bytes, such as pop and population, are kept; the three longer ones are cut
    // to 9 bytes plus a suffix. Opening the file does this to the list itself, so the record must
    // be cloned after it.
    dbf->Dbf = textFields({5, 5, 5, 5, 5}, {"population_2010", "population_2020", "pop",
                                            "population", "Area_Total_km2"})
                   .release();
    gaiaOpenDbfWrite(dbf, (dir.path + "/short.dbf").c_str(), "UTF-8", "UTF-8");
    ASSERT_TRUE(dbf->Valid);
    DbfList record(gaiaCloneDbfEntity(dbf->Dbf));
    ASSERT_EQ(std::string(record->First->Name), "populatio0");  // what the writer made

    // One mark for each field, shared by the lookups below and changed by them: a shortened field
    // that has been taken is not given out again. The order of the calls therefore matters. Both
    // long population names start with populatio; the first to ask gets populatio0, the next
    // populatio1.
    std::vector<bool> marks(5, false);
    auto found = [&](const char* column) -> std::string {
        gaiaDbfFieldPtr f = findDbfField(record.get(), marks, column);
        return f ? f->Name : "<none>";
    };
    EXPECT_EQ(found("POPULATION_2010"), "populatio0");
    EXPECT_EQ(found("population_2020"), "populatio1");
    EXPECT_EQ(found("pop"), "pop");
    EXPECT_EQ(found("Population"), "population");  // exact names win, marked or not
    EXPECT_EQ(found("area_total_km2"), "Area_Tota0");
    EXPECT_EQ(found("popu"), "<none>");             // shorter than 9: matches only whole
    EXPECT_EQ(found("population_2030"), "<none>");  // every shortened field taken
    gaiaFreeDbf(dbf);
}

// --- fillDbfRecord ---------------------------------------------------------------

struct FillCase {
    const char* label;
    char type;
    int length;
    int decimals;
    const char* value;  // SQL
    int valueType;      // GAIA_*_VALUE
    std::string text;   // expected text, or the number's "%lld" / "%1.6f" text
};

// Lengths traced: 123456789012.5 with 6 decimals has 12 + 1 + 6 = 19 characters and fits; a minus
// sign makes it 20, and so null. -99999999999999999 has 17 digits and a sign, 18 in all. Texts are
// cut instead: 254 letters and b fill 255 bytes, so the 2-byte letter behind them is left out
// whole.
TEST(FillDbfRecord, SetsValuesByStorageClassAndKeepsThemWithinTheirField) {
    const std::string a255 = repeat('a', 255);
    const std::vector<FillCase> cases = {
        {"text into C", 'C', 10, 0, "'Road 1'", GAIA_TEXT_VALUE, "Road 1"},
        {"integer into C", 'C', 18, 0, "7", GAIA_TEXT_VALUE, "7"},
        {"real into C", 'C', 24, 0, "2.5", GAIA_TEXT_VALUE, "2.500000"},
        {"BLOB into C", 'C', 10, 0, "x'00'", GAIA_NULL_VALUE, ""},
        {"NULL into C", 'C', 10, 0, "NULL", GAIA_NULL_VALUE, ""},
        {"text into N", 'N', 18, 0, "'7'", GAIA_NULL_VALUE, ""},
        {"integer into N", 'N', 18, 0, "-42", GAIA_INT_VALUE, "-42"},
        {"real into N", 'N', 19, 6, "1.5", GAIA_DOUBLE_VALUE, "1.500000"},
        {"integer into a real N", 'N', 19, 6, "3", GAIA_INT_VALUE, "3"},
        // Numbers whose text would not fit their field become null, never cut.
        {"real of 19 characters", 'N', 19, 6, "123456789012.5", GAIA_DOUBLE_VALUE,
         "123456789012.500000"},
        {"real of 20 characters", 'N', 19, 6, "-123456789012.5", GAIA_NULL_VALUE, ""},
        {"real of 1e300 (aborts the writer)", 'N', 19, 6, "1e300", GAIA_NULL_VALUE, ""},
        {"integer of 18 characters", 'N', 18, 0, "-99999999999999999", GAIA_INT_VALUE,
         "-99999999999999999"},
        {"integer of 19 digits", 'N', 18, 0, "1000000000000000000", GAIA_NULL_VALUE, ""},
        {"integer text of 20 characters", 'C', 18, 0, "-9223372036854775808", GAIA_NULL_VALUE, ""},
        {"real text longer than its field", 'C', 24, 0, "1e30", GAIA_NULL_VALUE, ""},
        {"real text of 1e300", 'C', 255, 0, "1e300", GAIA_NULL_VALUE, ""},
        // Texts are cut to the field at a character boundary.
        {"text beyond its field", 'C', 255, 0, "replace(hex(zeroblob(150)), '0', 'a')",
         GAIA_TEXT_VALUE, a255},
        {"character across the field's end", 'C', 255, 0,
         "replace(hex(zeroblob(127)), '0', 'a') || 'b\xC3\xA9'", GAIA_TEXT_VALUE,
         repeat('a', 254) + "b"},
        {"character across the writer's 512-byte cut", 'C', 255, 0,
         "replace(hex(zeroblob(255)), '0', 'a') || 'b\xC3\xA9'", GAIA_TEXT_VALUE, a255},
        {"invalid UTF-8", 'C', 10, 0, "CAST(x'61ff62' AS TEXT)", GAIA_TEXT_VALUE, "a?b"},
    };
    QueryContext ctx(":memory:");
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The field is defined by hand, so a value can meet a field too narrow for it. Its name v
        // equals the column alias below, because fillDbfRecord matches columns to fields by name.
        DbfList list(gaiaAllocDbfList());
        gaiaAddDbfField(list.get(), (char*)"v", c.type, 0, static_cast<unsigned char>(c.length),
                        static_cast<unsigned char>(c.decimals));
        DbfList record(gaiaCloneDbfEntity(list.get()));
        Statement st = prepareStatement(ctx.request.db, std::string("SELECT ") + c.value + " AS v");
        ASSERT_TRUE(st);
        ASSERT_EQ(sqlite3_step(st.get()), SQLITE_ROW);
        fillDbfRecord(record.get(), st.get());
        gaiaValuePtr value = record->First->Value;
        // A null is stored as a value of type GAIA_NULL_VALUE, not as a missing value, so the
        // pointer must be set in each case. The text shown below then stays empty, as the null
        // cases expect.
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->Type, c.valueType);
        std::string shown;
        if (value->Type == GAIA_TEXT_VALUE) shown = value->TxtValue;
        if (value->Type == GAIA_INT_VALUE) shown = std::to_string(value->IntValue);
        if (value->Type == GAIA_DOUBLE_VALUE) shown = sqlFormat("%1.6f", value->DblValue);
        EXPECT_EQ(shown, c.text);
    }
}

TEST(FillDbfRecord, LeavesColumnsWithoutFieldAndFillsDuplicateShortNames) {
    // Fields for a and the two long names; the geometry-like BLOB column g
    // has none and is skipped.
    QueryContext ctx(":memory:");
    DbfList list(gaiaAllocDbfList());
    gaiaAddDbfField(list.get(), (char*)"a", 'C', 0, 5, 0);
    gaiaAddDbfField(list.get(), (char*)"measureme0", 'N', 5, 18, 0);
    gaiaAddDbfField(list.get(), (char*)"measureme1", 'N', 23, 18, 0);
    DbfList record(gaiaCloneDbfEntity(list.get()));
    // No columnHasField is passed in this test, so the name alone decides. g matches nothing;
    // measurement_one and measurement_two share the start measureme and take the two shortened
    // fields in column order.
    Statement st = prepareStatement(ctx.request.db,
                                    "SELECT 'x' AS a, x'01' AS g, 1 AS measurement_one, "
                                    "2 AS measurement_two");
    ASSERT_EQ(sqlite3_step(st.get()), SQLITE_ROW);
    fillDbfRecord(record.get(), st.get());
    gaiaDbfFieldPtr f = record->First;
    EXPECT_EQ(std::string(f->Value->TxtValue), "x");
    EXPECT_EQ(f->Next->Value->IntValue, 1);
    EXPECT_EQ(f->Next->Next->Value->IntValue, 2);
}

TEST(FillDbfRecord, AColumnWithoutFieldNeverTakesTheShortenedFieldOfALaterColumn) {
    // measurement_geom (a BLOB, no field) shares its first 9 bytes with the
    // two shortened fields; looked up, it would take measureme0 and shift
    // measurement_one's value into measurement_two's field.
    QueryContext ctx(":memory:");
    Statement st = prepareStatement(ctx.request.db,
                                    "SELECT x'01' AS measurement_geom, 1 AS measurement_one, "
                                    "2 AS measurement_two");
    int truncated = 0;
    std::optional<DbfFields> fields = deriveDbfFields(ctx.request, st.get(), &truncated);
    ASSERT_TRUE(fields);
    // One entry for each result column, not for each field: three entries stand beside a list of
    // two fields.
    EXPECT_EQ(fields->columnHasField, (std::vector<bool>{false, true, true}));
    qptest::ScratchDir dir;
    gaiaDbfPtr dbf = gaiaAllocDbf();
    dbf->Dbf = fields->list.release();
    gaiaOpenDbfWrite(dbf, (dir.path + "/m.dbf").c_str(), "UTF-8", "UTF-8");
    ASSERT_TRUE(dbf->Valid);
    // deriveDbfFields has stepped through the rows to measure them, so the statement must be reset
    // and stepped to its first row before the values can be read.
    ASSERT_EQ(sqlite3_reset(st.get()), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st.get()), SQLITE_ROW);
    DbfList record(gaiaCloneDbfEntity(dbf->Dbf));
    fillDbfRecord(record.get(), st.get(), &fields->columnHasField);
    gaiaDbfFieldPtr f = record->First;
    EXPECT_EQ(std::string(f->Name), "measureme0");
    ASSERT_NE(f->Value, nullptr);
    EXPECT_EQ(f->Value->IntValue, 1);
    ASSERT_NE(f->Next->Value, nullptr);
    EXPECT_EQ(f->Next->Value->IntValue, 2);
    gaiaFreeDbf(dbf);
}

// --- dbfFieldText ---------------------------------------------------------------

TEST(DbfFieldText, KeepsValidUtf8AndCutsAtCharacterBoundaries) {
    struct Case {
        const char* label;
        std::string text;
        int length;
        std::string out;
    } cases[] = {
        {"fits", "abc", 5, "abc"},
        {"cut", "abcdef", 4, "abcd"},
        {"two-byte character kept whole", "ab\xC3\xA9", 4, "ab\xC3\xA9"},
        {"two-byte character across the end", "abc\xC3\xA9", 4, "abc"},
        {"four-byte character across the end", "a\xF0\x9F\x97\xBA", 4, "a"},
        {"length 0", "abc", 0, ""},
        {"a lone continuation byte", "a\x80z", 5, "a?z"},
        {"a truncated character", "a\xE2\x82", 5, "a??"},
        {"an overlong form", "\xC0\xAF", 5, "??"},
        {"a surrogate", "\xED\xA0\x80", 5, "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 5, "????"},
        {"the largest code point", "\xF4\x8F\xBF\xBF", 5, "\xF4\x8F\xBF\xBF"},
        {"a NUL byte ends the text", std::string("ab\0cd", 5), 5, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(dbfFieldText(c.text.data(), c.text.size(), c.length), c.out);
    }
}

TEST(DbfFieldText, EveryGuardedTextIsWrittenByTheInstalledWriter) {
    // The writer converts each text with iconv and drops the record when that
    // fails; every text the guard lets through must be written.
    qptest::ScratchDir dir;
    // Malformed texts, which the guard must repair, stand beside valid ones at an edge: the
    // noncharacter EF BF BE, the largest code point and texts longer than the field.
    const std::vector<std::string> texts = {"a\x80z",
                                            "a\xE2\x82",
                                            "\xC0\xAF",
                                            "\xED\xA0\x80",
                                            "\xF4\x90\x80\x80",
                                            "\xEF\xBF\xBE",
                                            "\xF4\x8F\xBF\xBF",
                                            std::string(300, 'a') + "\xC3\xA9",
                                            "\xE2\x82\xAC" + std::string(600, 'b')};
    gaiaDbfPtr dbf = gaiaAllocDbf();
    dbf->Dbf = textFields({255}).release();
    gaiaOpenDbfWrite(dbf, (dir.path + "/texts.dbf").c_str(), "UTF-8", "UTF-8");
    ASSERT_TRUE(dbf->Valid);
    for (const std::string& text : texts) {
        DbfList record(gaiaCloneDbfEntity(dbf->Dbf));
        std::string value = dbfFieldText(text.data(), text.size(), 255);
        gaiaSetStrValue(record->First, value.data());
        EXPECT_TRUE(gaiaWriteDbfEntity(dbf, record.get())) << value;
    }
    // The header must be flushed and the file closed before readOgrLayer opens it. The count it
    // reads then shows a dropped record independently of the return values above.
    gaiaFlushDbfHeader(dbf);
    gaiaFreeDbf(dbf);
    EXPECT_EQ(qptest::readOgrLayer(dir.path + "/texts.dbf").featureCount,
              static_cast<long long>(texts.size()));
}

}  // namespace
