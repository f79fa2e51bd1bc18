// The field-value help pop-up end to end: the conditions it applies, the
// values it lists (limit, NULL rows, order, storage classes) and how it
// writes hostile request fields and stored texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "support/fixture.h"
#include "support/harness.h"

using namespace qptest;

namespace {

const std::string kNbsp = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";

// The page up to the opening of the condition list, for the target id as
// it stands in the script.
std::string pageStart(const std::string& scriptTarget, const std::string& heading) {
    return "Content-type: text/html\r\n\r\n"
           "<!DOCTYPE html PUBLIC '-//W3C//DTD HTML 4.01 Transitional//EN'>\n"
           "<html>\n<head>\n"
           "<meta http-equiv='content-type' content='text/html; charset=UTF-8'>\n"
           "<title>queryPump Field Help</title>\n"
           "<link rel=\"stylesheet\" type=\"text/css\" href=\"/qp/style.css\">\n"
           "<script language=\"javascript\">\n\n"
           "function setFieldValue(value)\n"
           "{\n// setting a Filed Value\n"
           "\topener.document.getElementById('" +
           scriptTarget +
           "').value = value;\n"
           "\twindow.close();\n"
           "}\n\n"
           "</script>\n"
           "</head>\n<body>\n"
           "<h1>" +
           heading + "</h1>\n<ul>\n";
}

std::string tableStart() {
    return "</ul>\n<h2>Values</h2>\n<table class=\"results_table\">\n";
}

const std::string kPageEnd = "</table>\n</body>\n</html>\n";
const std::string kTruncated = "<h1>More values exist</h1>\n";

// One listed value; k counts the listed rows from 0.
std::string numberRow(int k, int count, const std::string& value) {
    const char* parity = k % 2 == 0 ? "even" : "odd";
    return std::string("<tr><td class=\"result_num_") + parity + "_row\">(" +
           std::to_string(count) + ")</td><td class=\"result_" + parity +
           "_row\"><a href=\"#\" onClick=\"setFieldValue(" + value + ");return true;\">" + value +
           "</a></td></tr>\n";
}

std::string textRow(int k, int count, const std::string& script, const std::string& text) {
    const char* parity = k % 2 == 0 ? "even" : "odd";
    return std::string("<tr><td class=\"result_num_") + parity + "_row\">(" +
           std::to_string(count) + ")</td><td class=\"result_" + parity +
           "_row\"><a href=\"#\" onClick=\"setFieldValue('" + script + "');return true;\">" + text +
           "</a></td></tr>\n";
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(HelpPage, ListsTheValuesOfTheColumnWithTheirCounts) {
    Installation install;
    CgiResult r = install.get("in=main&f=v0&vw=roads&c=lanes&cnt=0");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, pageStart("v0", "roads" + kNbsp + "lanes") + tableStart() +
                         numberRow(0, 6, "1") + numberRow(1, 7, "2") + numberRow(2, 6, "3") +
                         numberRow(3, 6, "4") + kPageEnd);
}

// Applicable conditions are listed and joined with AND; a condition on the
// help column, with operator any, or without the value its operator needs is
// neither listed nor applied.
TEST(HelpPage, ComposesTheWhereTextOfTheApplicableConditions) {
    Installation install;
    CgiResult r = install.get(
        "in=main&f=v3&vw=roads&c=ref&cnt=7"
        "&c0=name&x0=sw&v0=Via"
        "&c1=lanes&x1=ge&v1=3"
        "&c2=REF&x2=eq&v2=R3"
        "&c3=km&x3=any&v3=1"
        "&c4=id&x4=inn"
        "&c5=name&x5=eq"
        "&x6=eq&v6=1");
    EXPECT_EQ(r.err, "");
    // Via roads (ids 3, 6, ..., 24) with at least 3 lanes: 3, 6, 15, 18;
    // road 15 has no ref.
    EXPECT_EQ(r.out, pageStart("v3", "roads" + kNbsp + "ref") +
                         "<li>name starts with Via</li>\n"
                         "<li>lanes greater or equal 3</li>\n"
                         "<li>id is not null</li>\n" +
                         tableStart() + textRow(0, 1, "R18", "R18") + textRow(1, 1, "R3", "R3") +
                         textRow(2, 1, "R6", "R6") + kPageEnd);
}

// A condition column is written as the identifier it is: a view column whose
// name ends in a blank keeps its blank and restricts the list.
TEST(HelpPage, ConditionOnAColumnWhoseNameEndsInABlank) {
    const std::string dbPath = "/tmp/qp-help-padded-" + std::to_string(getpid()) + ".sqlite";
    createSpatialDatabase(dbPath,
                          "CREATE TABLE p (tag TEXT, kind INTEGER);"
                          "INSERT INTO p VALUES ('red', 1), ('red', 2), ('blue', 3);"
                          "CREATE VIEW padded AS SELECT tag AS \"tag \", kind FROM p;");
    {
        InstallationOptions options;
        options.dbPath = dbPath;
        Installation install(options);
        CgiResult r = install.get("f=v1&vw=padded&c=kind&cnt=1&c0=tag+&x0=eq&v0=red");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, pageStart("v1", "padded" + kNbsp + "kind") +
                             "<li>tag  equal to red</li>\n" + tableStart() + numberRow(0, 1, "1") +
                             numberRow(1, 1, "2") + kPageEnd);
    }
    std::remove(dbPath.c_str());
}

TEST(HelpPage, OperatorsApplyTheirPatterns) {
    Installation install;
    struct Case {
        std::string conditions;
        std::string values;  // the ids listed, comma-separated
    };
    const Case cases[] = {
        {"c0=name&x0=eq&v0=Road 1", "1"},
        {"c0=id&x0=ne&v0=2&c1=id&x1=lt&v1=4", "1,3"},
        {"c0=id&x0=gt&v0=23", "24,25"},
        {"c0=id&x0=le&v0=2", "1,2"},
        {"c0=name&x0=lk&v0=ad 2", "2,20,22,23,25"},
        {"c0=name&x0=nlk&v0=oad&c1=id&x1=lt&v1=10", "3,6,9"},
        {"c0=name&x0=ew&v0=5", "5,15,25"},
        {"c0=name&x0=new&v0=1&c1=id&x1=lt&v1=13", "2,3,4,5,6,7,8,9,10,12"},
        {"c0=name&x0=nsw&v0=Road&c1=id&x1=lt&v1=10", "3,6,9"},
        {"c0=ref&x0=in&c1=id&x1=ge&v1=16", "20,25"},
        {"c0=name&x0=sw&v0=Via_2", "21,24"},  // _ stays a wildcard
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conditions);
        // km is 1.5 times the id, so the listed values name the rows.
        CgiResult r = install.get("f=v9&vw=roads&c=km&cnt=2&" + c.conditions);
        std::string listed;
        const std::string marker = "onClick=\"setFieldValue(";
        for (size_t at = r.out.find(marker); at != std::string::npos;
             at = r.out.find(marker, at + 1)) {
            if (!listed.empty()) listed += ",";
            listed +=
                std::to_string(std::lround(std::stod(r.out.substr(at + marker.size())) / 1.5));
        }
        EXPECT_EQ(listed, c.values);
    }
}

// With a limit L the page lists L + 1 values and writes the truncation
// heading only when a further row exists; unset, zero or negative limits
// mean no limit. NULL values are skipped and neither count nor shift the
// row classes.
TEST(HelpPage, LimitListsOneValueMoreThanTheSetting) {
    struct Case {
        std::string limit;
        std::string column;
        size_t listed;
        bool truncated;
    };
    const Case cases[] = {
        {"3", "name", 4, true},   {"3", "lanes", 4, false},  {"4", "lanes", 4, false},
        {"0", "name", 25, false}, {"-2", "name", 25, false}, {"", "name", 25, false},
        {"3", "ref", 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit + " " + c.column);
        InstallationOptions options;
        options.settings["MaxHelpResultSetRows"] = c.limit;
        Installation install(options);
        CgiResult r = install.get("f=v0&vw=roads&c=" + c.column);
        EXPECT_EQ(countOf(r.out, "<tr>"), c.listed);
        EXPECT_EQ(r.out.find(kTruncated) != std::string::npos, c.truncated);
        EXPECT_TRUE(
            r.out.ends_with("</table>\n" + (c.truncated ? kTruncated : "") + "</body>\n</html>\n"));
    }
    // ref: the NULL group comes first and is skipped; R1 is the first, even,
    // row (R10 has no ref).
    InstallationOptions options;
    options.settings["MaxHelpResultSetRows"] = "3";
    Installation install(options);
    CgiResult r = install.get("f=v0&vw=roads&c=ref");
    EXPECT_NE(r.out.find(tableStart() + textRow(0, 1, "R1", "R1") + textRow(1, 1, "R11", "R11") +
                         textRow(2, 1, "R12", "R12") + textRow(3, 1, "R13", "R13") + "</table>\n" +
                         kTruncated),
              std::string::npos);
}

TEST(HelpPage, SkipsNullRowsAndWritesRealsWithFiveDecimals) {
    Installation install;
    CgiResult ages = install.get("f=v0&vw=people&c=age");
    EXPECT_EQ(ages.out, pageStart("v0", "people" + kNbsp + "age") + tableStart() +
                            numberRow(0, 1, "22") + numberRow(1, 2, "34") + numberRow(2, 1, "51") +
                            kPageEnd);
    CgiResult km = install.get("f=v1&vw=roads&c=km&cnt=1&c0=id&x0=le&v0=2");
    EXPECT_EQ(km.out, pageStart("v1", "roads" + kNbsp + "km") + "<li>id less or equal 2</li>\n" +
                          tableStart() + numberRow(0, 1, "1.50000") + numberRow(1, 1, "3.00000") +
                          kPageEnd);
}

// Numbers before texts, texts by bytes, BLOBs and NULLs left out; stored
// texts with quotes, markup and line breaks fill the form with their exact
// text and cannot end the script string, the attribute or the element.
TEST(HelpPage, OrdersByStorageClassAndEscapesStoredTexts) {
    const std::string dbPath = "/tmp/qp-help-mixed-" + std::to_string(getpid()) + ".sqlite";
    createSpatialDatabase(dbPath,
                          "CREATE TABLE m (val);"
                          "INSERT INTO m VALUES (10), (9), (2.5), ('Zed'), ('abc'), ('abc'),"
                          " ('O''Brien'), ('<b>x</b> & \"q\"'), ('line' || char(10) || 'break'),"
                          " ('</script>'), (X'00FF'), (NULL);"
                          "CREATE VIEW mixed AS SELECT val, val AS \"we\"\"ird\" FROM m;");
    InstallationOptions options;
    options.dbPath = dbPath;
    Installation install(options);
    CgiResult r = install.get("f=v0&vw=mixed&c=val");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, pageStart("v0", "mixed" + kNbsp + "val") + tableStart() +
                         numberRow(0, 1, "2.50000") + numberRow(1, 1, "9") + numberRow(2, 1, "10") +
                         textRow(3, 1, "\\x3C/script\\x3E", "&lt;/script&gt;") +
                         textRow(4, 1, "\\x3Cb\\x3Ex\\x3C/b\\x3E \\x26 \\x22q\\x22",
                                 "&lt;b&gt;x&lt;/b&gt; &amp; &quot;q&quot;") +
                         textRow(5, 1, "O\\x27Brien", "O&#39;Brien") + textRow(6, 1, "Zed", "Zed") +
                         textRow(7, 2, "abc", "abc") +
                         textRow(8, 1, "line\\nbreak", "line\nbreak") + kPageEnd);

    // A column whose name holds a double quote is quoted, not refused.
    CgiResult odd = install.get("f=v0&vw=mixed&c=we%22ird&cnt=1&c0=val&x0=eq&v0=Zed");
    EXPECT_EQ(odd.out, pageStart("v0", "mixed" + kNbsp + "we&quot;ird") +
                           "<li>val equal to Zed</li>\n" + tableStart() +
                           textRow(0, 1, "Zed", "Zed") + kPageEnd);
    std::remove(dbPath.c_str());
}

// Hostile request fields: escaped where they are shown, and never part of
// the SQL. A view, help column or condition column that the view does not
// have leaves the table empty.
TEST(HelpPage, HostileRequestFields) {
    Installation install;
    CgiResult target = install.get("f=x%27)%3Balert(1)%3B%2F%2F%3C%2Fscript%3E&vw=roads&c=lanes");
    EXPECT_TRUE(target.out.starts_with(
        pageStart("x\\x27);alert(1);//\\x3C/script\\x3E", "roads" + kNbsp + "lanes")));
    EXPECT_EQ(countOf(target.out, "<tr>"), 4u);

    struct Case {
        std::string query;
        std::string heading;
        std::string items;
    };
    const Case cases[] = {
        // not a view
        {"vw=roads%22%3Cb%3E&c=name", "roads&quot;&lt;b&gt;" + kNbsp + "name", ""},
        {"vw=plain_table&c=word", "plain_table" + kNbsp + "word", ""},
        {"vw=secret&c=nope", "secret" + kNbsp + "nope", ""},
        // not a column of the view
        {"vw=roads&c=name%22+FROM+roads_t%3B+--", "roads" + kNbsp + "name&quot; FROM roads_t; --",
         ""},
        {"vw=roads&c=lanes&cnt=1&c0=1%3D1+OR+%22name%22&x0=inn", "roads" + kNbsp + "lanes",
         "<li>1=1 OR &quot;name&quot; is not null</li>\n"},
        // no help column at all
        {"vw=roads", "roads" + kNbsp + "NULL", ""},
        // a value is an SQL literal: nothing matches it
        {"vw=roads&c=lanes&cnt=1&c0=name&x0=eq&v0=x%27+OR+%271%27%3D%271",
         "roads" + kNbsp + "lanes", "<li>name equal to x&#39; OR &#39;1&#39;=&#39;1</li>\n"},
        {"vw=roads&c=lanes&cnt=1&c0=name&x0=lk&v0=%3Cscript%3E%22", "roads" + kNbsp + "lanes",
         "<li>name contains &lt;script&gt;&quot;</li>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        CgiResult r = install.get("f=v0&" + c.query);
        EXPECT_EQ(r.out, pageStart("v0", c.heading) + c.items + tableStart() + kPageEnd);
    }
}

}  // namespace
