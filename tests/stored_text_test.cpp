// Texts read from the database on the pages: as they are by default (stored
// markup stays markup), escaped and linked only to safe addresses with
// EscapeStoredText.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cgi/output.h"
#include "support/fixture.h"
#include "support/harness.h"

using namespace qptest;

namespace {

// In these cases an address passes when its scheme is http, https or mailto in either letter case,
// or when it has no scheme, as with a path, a query, a fragment or the empty string. A control
// character fails it wherever it stands: browsers strip tabs and newlines from a URL, so
// "java\tscript:" would otherwise run as "javascript:", and 0x7F fails even behind https.
TEST(StoredText, SafeLinkAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a?b=1&c=2", true},
        {"HTTP://example.org", true},
        {"mailto:someone@example.org", true},
        {"docs/readme.txt", true},
        {"/data/file.pdf", true},
        {"?in=demo", true},
        {"#top", true},
        {"//example.org/x", true},
        {"a/b:c", true},  // the ":" comes after the first "/": a relative path
        {"", true},
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"vbscript:x", false},
        {"java\tscript:alert(1)", false},
        {"java\nscript:alert(1)", false},
        {" javascript:alert(1)", false},
        {"\x01javascript:alert(1)", false},
        {"https:x\x7f", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org", false},
        {"java\\script:alert(1)", false},
    };
    // The brackets keep an empty address or a leading blank visible in the failure message.
    for (auto [url, safe] : cases) EXPECT_EQ(qp::isSafeLinkUrl(url), safe) << "[" << url << "]";
}

// Each text goes through appendStoredText twice, with only the flag changed. With it on, a Link
// text whose address is refused must come out as escaped text without an anchor, so
// "javascript:alert(1)" reads the same as Link and as Plain; with it off, the same text still
// becomes an anchor.
TEST(StoredText, OneRuleForValuesTitlesAndLinks) {
    using qp::StoredText;
    // A Link text that already is an anchor passes through unwrapped with the flag off, and shows
    // as escaped text with it on. In an accepted address, ampersands and quotes are escaped both
    // in the href and in the visible text.
    const struct {
        const char* text;
        StoredText kind;
        const char* plain;    // EscapeStoredText off
        const char* escaped;  // on
    } cases[] = {
        {"Pont d'Arvel", StoredText::Plain, "Pont d'Arvel", "Pont d&#39;Arvel"},
        {"<script>alert(1)</script>", StoredText::Plain, "<script>alert(1)</script>",
         "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"plain", StoredText::Link, "<a href=\"plain\" target=\"_blank\">plain</a>",
         "<a href=\"plain\" target=\"_blank\">plain</a>"},
        {"https://x.org/?a=1&b=\"2\"", StoredText::Link,
         "<a href=\"https://x.org/?a=1&b=\"2\"\" target=\"_blank\">https://x.org/?a=1&b=\"2\"</a>",
         "<a href=\"https://x.org/?a=1&amp;b=&quot;2&quot;\" "
         "target=\"_blank\">https://x.org/?a=1&amp;b=&quot;2&quot;</a>"},
        {"javascript:alert(1)", StoredText::Link,
         "<a href=\"javascript:alert(1)\" target=\"_blank\">javascript:alert(1)</a>",
         "javascript:alert(1)"},
        {"<a href=\"x\">x</a>", StoredText::Link, "<a href=\"x\">x</a>",
         "&lt;a href=&quot;x&quot;&gt;x&lt;/a&gt;"},
        {"javascript:alert(1)", StoredText::Plain, "javascript:alert(1)", "javascript:alert(1)"},
    };
    for (const auto& c : cases) {
        // Both strings start with "[" so that a function that assigned to its output instead of
        // appending would lose the bracket and fail the comparison.
        std::string plain = "[", escaped = "[";
        qp::appendStoredText(plain, c.text, c.kind, false);
        qp::appendStoredText(escaped, c.text, c.kind, true);
        EXPECT_EQ(plain, std::string("[") + c.plain) << c.text;
        EXPECT_EQ(escaped, std::string("[") + c.escaped) << c.text;
    }
}

// A view whose texts a hostile data source chose, a column title among them.
const std::string& storedDatabase() {
    // The initializer runs on the first call only, so the tests of one process share a single
    // database and must leave it unchanged. The process id keeps the files of test processes
    // running side by side apart.
    static const std::string path = [] {
        std::string p = "/tmp/qp-stored-" + std::to_string(getpid()) + ".sqlite";
        // The column names matter as much as the rows: the values of hl_site are the ones the
        // result page turns into links, and the fourth column's name is itself markup, which ends
        // up in a title.
        createSpatialDatabase(p, R"SQL(
CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT, hl_site TEXT, "<i>t</i>" TEXT);
INSERT INTO t VALUES (1, '<script>alert(1)</script>', 'javascript:alert(2)', 'x');
INSERT INTO t VALUES (2, 'a & b', 'https://example.org/?a=1&b=2', 'y');
INSERT INTO t VALUES (3, '<b>bold</b>', 'data:text/html,<script>alert(3)</script>', 'z');
CREATE VIEW stored AS SELECT id, note, hl_site, "<i>t</i>" FROM t;
)SQL");
        // atexit takes a plain function pointer, so the lambda can't capture p and builds the name
        // again from the process id; both places must spell it alike.
        std::atexit([] {
            std::remove(("/tmp/qp-stored-" + std::to_string(getpid()) + ".sqlite").c_str());
        });
        return p;
    }();
    return path;
}

// The result table of the page (from its first <table class="results_table">
// to its end).
std::string resultTable(const CgiResult& result) {
    const size_t start = result.out.find("<table class=\"results_table\">");
    const size_t end = result.out.find("</table>", start);
    // If no table starts, the search for its end begins at npos and fails too. Returning the whole
    // output then makes the comparison fail with the page in its message.
    if (start == std::string::npos || end == std::string::npos) return result.out;
    // The 8 is the length of the closing table tag, which stays in the result.
    return result.out.substr(start, end + 8 - start);
}

// A cell of a row counted from 1: numbers have a class of their own.
std::string cell(int row, bool number, const std::string& text) {
    // cell(1, true, "1") gets the class result_num_odd_row, and cell(2, false, "y") gets
    // result_even_row. The parentheses are needed because + binds tighter than ?:.
    return std::string("<td class=\"result_") + (number ? "num_" : "") +
           (row % 2 ? "odd" : "even") + "_row\">" + text + "</td>\n";
}

TEST(StoredText, ResultPageWithAndWithoutEscaping) {
    for (bool escape : {false, true}) {
        InstallationOptions options;
        options.dbPath = storedDatabase();
        // The first pass leaves the setting out instead of writing "0", so it checks the default.
        if (escape) options.settings["EscapeStoredText"] = "1";
        Installation install(options);
        const CgiResult result = install.get("in=main&vw=stored&q=filter&fmt=html&go=go");
        const std::string title = escape ? "&lt;i&gt;t&lt;/i&gt;" : "<i>t</i>";
        std::string expected =
            "<table class=\"results_table\">\n<tr>\n<td class=\"results_title\">id</td>\n"
            "<td class=\"results_title\">note</td>\n<td class=\"results_title\">hl_site</td>\n"
            "<td class=\"results_title\">" +
            title + "</td>\n</tr>\n";
        const char* notes[] = {"<script>alert(1)</script>", "a & b", "<b>bold</b>"};
        const char* escapedNotes[] = {"&lt;script&gt;alert(1)&lt;/script&gt;", "a &amp; b",
                                      "&lt;b&gt;bold&lt;/b&gt;"};
        const char* sites[] = {"javascript:alert(2)", "https://example.org/?a=1&b=2",
                               "data:text/html,<script>alert(3)</script>"};
        // With escaping on, only the second address becomes a link; the other two are plain cell
        // text. Without it, all three are wrapped in anchors.
        const char* escapedSites[] = {"javascript:alert(2)",
                                      "<a href=\"https://example.org/?a=1&amp;b=2\" "
                                      "target=\"_blank\">https://example.org/?a=1&amp;b=2</a>",
                                      "data:text/html,&lt;script&gt;alert(3)&lt;/script&gt;"};
        for (int i = 0; i < 3; ++i) {
            // The row number is also the expected id, so the rows must arrive in id order.
            const int row = i + 1;
            const std::string site = sites[i];
            expected +=
                "<tr>\n" + cell(row, true, std::to_string(row)) +
                cell(row, false, escape ? escapedNotes[i] : notes[i]) +
                cell(row, false,
                     escape ? escapedSites[i]
                            : "<a href=\"" + site + "\" target=\"_blank\">" + site + "</a>") +
                cell(row, false, std::string(1, "xyz"[i])) + "</tr>\n";
        }
        expected += "</table>";
        EXPECT_EQ(resultTable(result), expected) << (escape ? "escaped" : "as stored");
    }
}

TEST(StoredText, AggregatePageEscapesGroupValues) {
    InstallationOptions options;
    options.dbPath = storedDatabase();
    options.settings["EscapeStoredText"] = "1";
    Installation install(options);
    const CgiResult result = install.get(
        "in=main&vw=stored&q=aggregate&cntg=1&gc0=note&cnta=1&ac0=id&af0=count&fmt=html&go=go");
    const std::string table = resultTable(result);
    // The leading ">" and the closing cell tag pin the escaped text as a cell's whole content
    // without fixing the cell's class.
    EXPECT_NE(table.find(">&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos)
        << table;
    // Searching the table alone keeps script elements elsewhere on the page out of this check.
    EXPECT_EQ(table.find("<script>"), std::string::npos) << table;
    EXPECT_EQ(table.find("<b>"), std::string::npos) << table;
}

}  // namespace
