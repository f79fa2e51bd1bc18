// The XML result document in both deliveries: xml (the response itself,
// platform number formatting) and xmlzip (a zip entry, SQLite formatting).
// Documents are read back with Expat and unzip.
#include <expat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "download/kit/blob_text.h"
#include "download/xml_document.h"
#include "support/download_check.h"
#include "support/fixture.h"
#include "support/harness.h"
#include "support/readers.h"

using namespace qptest;

namespace {

// Row 1 has markup characters and a geometry, row 2 a fraction without a finite decimal form and a
// BLOB that is no geometry, row 3 NULLs, and row 4 an empty text to set against NULL. Row 5 is
// beyond `values_view` and makes `ids` long enough to be truncated. The expected texts below
// depend on these values, so a change here has to be carried over to them.
const std::string& xmlDatabase() {
    return cachedDatabase("xml", [] {
        return std::string(R"SQL(
CREATE TABLE x (id INTEGER PRIMARY KEY, ufid INTEGER, r REAL, t TEXT, b BLOB);
INSERT INTO x VALUES (1, 10, 0.5, 'a<b>&"c''', MakePoint(1.5, 2, 4326));
INSERT INTO x VALUES (2, 20, 1.0 / 3, 'seven77', X'89504E470D0A1A0A00');
INSERT INTO x VALUES (3, 30, -3, NULL, NULL);
INSERT INTO x VALUES (4, 40, NULL, '', X'00AB');
INSERT INTO x VALUES (5, 50, 2.0, 'x', NULL);
CREATE VIEW values_view AS SELECT id, r, t, b FROM x WHERE id <= 4;
CREATE VIEW ids AS SELECT id, ufid FROM x;
CREATE VIEW ufids AS SELECT ufid, id AS UFID_1 FROM x;
CREATE VIEW amp AS SELECT id AS "a&b" FROM x WHERE id = 1;
CREATE VIEW clash AS SELECT id AS "a b", id AS a_b, id AS "A&B", id AS "ufid 1", ufid FROM x
    WHERE id = 1;
CREATE VIEW three AS SELECT id FROM x WHERE id <= 3;
CREATE VIEW empty_view AS SELECT id, t FROM x WHERE 0;
)SQL");
    });
}

InstallationOptions xmlOptions(std::map<std::string, std::string> settings = {}) {
    return downloadOptions(std::move(settings), xmlDatabase());
}

// The document of an xml download, after checking its header block, its
// length, the log line and the empty TempDir.
std::string xmlDocument(const Installation& install, const std::string& view) {
    // Counted before the request, so the check below sees this request's own line even when a test
    // fetches several documents from one installation.
    size_t logged = logLines(install).size();
    CgiResult r = install.get("in=main&vw=" + view + "&go=1&fmt=xml");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    DownloadResponse response = splitDownload(r.out);
    EXPECT_EQ(response.headers, "Content-Type: text/xml\r\nContent-Length: " +
                                    std::to_string(response.body.size()) + "\r\n\r\n");
    EXPECT_EQ(install.tempFiles(), std::vector<std::string>());
    std::vector<std::string> lines = logLines(install);
    EXPECT_EQ(lines.size(), logged + 1);
    // EXPECT_EQ goes on after a failure, so this guard keeps back() away from an empty log.
    if (lines.size() == logged + 1) {
        // The logged size is that of the body alone: a document of 1234 bytes ends its line in
        // ",200,1234".
        const std::string tail = ",200," + std::to_string(response.body.size());
        EXPECT_EQ(lines.back().substr(lines.back().size() - tail.size()), tail);
    }
    return response.body;
}

// The document of an xmlzip download, after the packaging checks.
std::string xmlZipDocument(const Installation& install, const std::string& view) {
    ZipDownloadResult r =
        fetchZipDownload(install, "in=main&vw=" + view + "&go=1&fmt=xmlzip", view);
    ZipArchive archive(r.response.body);
    // The whole list is compared, so an additional entry or another order fails too.
    EXPECT_EQ(archive.names(), (std::vector<std::string>{r.folder + "/" + r.folder + ".xml",
                                                         r.folder + "/download_metainfo.txt"}));
    return archive.entry(r.folder + "/" + r.folder + ".xml");
}

// The document with its timestamp replaced by "T", after checking its form.
std::string withoutTimestamp(const std::string& document) {
    std::regex stamp("<timestamp>\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d</timestamp>");
    // The replacement leaves a timestamp of any other form as it is, so the search reports that
    // here, with the head of the document, before a long comparison fails.
    EXPECT_TRUE(std::regex_search(document, stamp)) << document.substr(0, 200);
    return std::regex_replace(document, stamp, "<timestamp>T</timestamp>");
}

// Whether Expat reads the document as well-formed XML.
bool wellFormed(const std::string& document) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    // The final argument 1 tells Expat that the input ends here. Without it a document cut off
    // inside an element would pass as one with more to come.
    bool ok =
        XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

// The expected text ahead of the column list. The request URL is not the query as sent: `go=1`
// comes back as `go=go`, and an empty `q` and `cnt=0` are added. The view name is put in
// unescaped, so it must hold no markup characters.
std::string header(const std::string& view, const std::string& fmt) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<queryPumpResultSet>\n"
           "<dataset>" +
           view +
           "</dataset>\n"
           "<timestamp>T</timestamp>\n"
           "<requestURL>/cgi-bin/queryPump?in=main&amp;vw=" +
           view + "&amp;q=&amp;cnt=0&amp;fmt=" + fmt + "&amp;go=go</requestURL>\n";
}

// The column list as measured from the four rows of the view: `id` holds no NULL and so gets
// nullable 0, the other three do. The maxLength 8 comes from the text of row 1, a<b>&"c', which
// has eight characters before escaping against seven in "seven77".
const char* const kValuesColumns =
    "<columnNames>\n"
    "<column name=\"id\" type=\"INTEGER\" nullable=\"0\" />\n"
    "<column name=\"r\" type=\"DOUBLE\" nullable=\"1\" />\n"
    "<column name=\"t\" type=\"TEXT\" nullable=\"1\" maxLength=\"8\" />\n"
    "<column name=\"b\" type=\"BLOB\" nullable=\"1\" />\n"
    "</columnNames>\n";

// The parameters are the texts that change with the delivery or with FullBlobXml; the BLOB of row
// 3 is NULL and needs none. NULL is an empty-element tag with isNull="1", while the empty text of
// row 4 is a start and end tag with isNull="0". The leading `ufid` element is the row number,
// counted from 1.
std::string valuesRows(const std::string& third, const std::string& blob1, const std::string& blob2,
                       const std::string& blob4) {
    return "<resultSetRows>\n"
           "<dataRow>\n<ufid isNull=\"0\">1</ufid>\n<id isNull=\"0\">1</id>\n"
           "<r isNull=\"0\">0.500000000000000000</r>\n"
           "<t isNull=\"0\">a&lt;b&gt;&amp;&quot;c'</t>\n"
           "<b isNull=\"0\">" +
           blob1 +
           "</b>\n</dataRow>\n"
           "<dataRow>\n<ufid isNull=\"0\">2</ufid>\n<id isNull=\"0\">2</id>\n"
           "<r isNull=\"0\">" +
           third +
           "</r>\n"
           "<t isNull=\"0\">seven77</t>\n"
           "<b isNull=\"0\">" +
           blob2 +
           "</b>\n</dataRow>\n"
           "<dataRow>\n<ufid isNull=\"0\">3</ufid>\n<id isNull=\"0\">3</id>\n"
           "<r isNull=\"0\">-3.000000000000000000</r>\n"
           "<t isNull=\"1\" />\n<b isNull=\"1\" />\n</dataRow>\n"
           "<dataRow>\n<ufid isNull=\"0\">4</ufid>\n<id isNull=\"0\">4</id>\n"
           "<r isNull=\"1\" />\n<t isNull=\"0\"></t>\n"
           "<b isNull=\"0\">" +
           blob4 +
           "</b>\n</dataRow>\n"
           "</resultSetRows>\n"
           "</queryPumpResultSet>\n";
}

TEST(XmlDocument, BothDeliveriesByteForByte) {
    Installation install(xmlOptions());
    std::string xml = xmlDocument(install, "values_view");
    // The platform's formatter writes the stored double to 18 decimals: the double nearest to a
    // third is 0.3333333333333333148..., which rounds to ...315. The zipped document differs in
    // this number and in the `fmt` of its URL.
    EXPECT_EQ(withoutTimestamp(xml),
              header("values_view", "xml") + kValuesColumns +
                  valuesRows("0.333333333333333315", "BLOB", "BLOB", "BLOB"));
    EXPECT_TRUE(wellFormed(xml));
    // SQLite's formatter keeps 16 significant digits and pads with zeros.
    std::string zipped = xmlZipDocument(install, "values_view");
    EXPECT_EQ(withoutTimestamp(zipped),
              header("values_view", "xmlzip") + kValuesColumns +
                  valuesRows("0.333333333333333300", "BLOB", "BLOB", "BLOB"));
    EXPECT_TRUE(wellFormed(zipped));
}

TEST(XmlDocument, FullBlobXmlGivesWktForGeometriesAndHexOtherwise) {
    Installation install(xmlOptions({{"FullBlobXml", "1"}}));
    // The point appears without its SRID. The nine bytes of row 2 give 18 hexadecimal digits, and
    // 00AB keeps its leading zeros.
    const std::string rows =
        valuesRows("0.333333333333333300", "POINT(1.5 2)", "89504E470D0A1A0A00", "00AB");
    EXPECT_EQ(withoutTimestamp(xmlZipDocument(install, "values_view")),
              header("values_view", "xmlzip") + kValuesColumns + rows);
}

TEST(XmlDocument, DeclaredColumnInfosWithoutScan) {
    Installation install(xmlOptions({{"FullXmlColumnInfos", "0"}}));
    std::string xml = xmlDocument(install, "values_view");
    // With the setting at 0 the list shows the declared types and nothing measured: REAL where the
    // scan gives DOUBLE, nullable 1 even for `id`, and no maxLength.
    EXPECT_NE(xml.find("<columnNames>\n"
                       "<column name=\"id\" type=\"INTEGER\" nullable=\"1\" />\n"
                       "<column name=\"r\" type=\"REAL\" nullable=\"1\" />\n"
                       "<column name=\"t\" type=\"TEXT\" nullable=\"1\" />\n"
                       "<column name=\"b\" type=\"BLOB\" nullable=\"1\" />\n"
                       "</columnNames>\n"),
              std::string::npos)
        << xml;
}

TEST(XmlDocument, RowNumberElementAvoidsResultColumnNames) {
    Installation install(xmlOptions());
    std::string ids = xmlDocument(install, "ids");
    // The result has a `ufid` column of its own, which keeps its name, so the row number moves to
    // `ufid_1`.
    EXPECT_NE(ids.find("<dataRow>\n<ufid_1 isNull=\"0\">1</ufid_1>\n<id isNull=\"0\">1</id>\n"
                       "<ufid isNull=\"0\">10</ufid>\n</dataRow>\n"),
              std::string::npos)
        << ids;
    std::string ufids = xmlZipDocument(install, "ufids");
    // Here `ufid` and `UFID_1` are both taken. Names are compared ignoring case, so `ufid_1` is
    // refused as well and the row number becomes `ufid_2`.
    EXPECT_NE(
        ufids.find("<dataRow>\n<ufid_2 isNull=\"0\">1</ufid_2>\n<ufid isNull=\"0\">10</ufid>\n"),
        std::string::npos)
        << ufids;
}

TEST(XmlDocument, ColumnNamesThatAreNoXmlNamesGetAnElementNameAndKeepTheirName) {
    Installation install(xmlOptions());
    std::string xml = xmlDocument(install, "amp");
    EXPECT_NE(xml.find("<column name=\"a&amp;b\" type=\"INTEGER\" nullable=\"0\" />\n"),
              std::string::npos);
    // The element carries the column's own name in a `name` attribute because the two differ; an
    // unchanged name such as `id` gets no such attribute.
    EXPECT_NE(xml.find("<a_b name=\"a&amp;b\" isNull=\"0\">1</a_b>\n"), std::string::npos) << xml;
}

TEST(XmlDocument, ChangedElementNamesAreMadeUniqueAndTheDocumentParses) {
    Installation install(xmlOptions());
    for (bool zipped : {false, true}) {
        std::string xml = zipped ? xmlZipDocument(install, "clash") : xmlDocument(install, "clash");
        // The row number takes `ufid_1` first. "a b" would become `a_b`, but the real column of
        // that name keeps it, so it gets `a_b_1`. "A&B" gives `A_B`, which ignoring case meets
        // both of these and ends as `A_B_2`. "ufid 1" meets the row number's `ufid_1` and becomes
        // `ufid_1_1`.
        EXPECT_NE(xml.find("<dataRow>\n<ufid_1 isNull=\"0\">1</ufid_1>\n"
                           "<a_b_1 name=\"a b\" isNull=\"0\">1</a_b_1>\n"
                           "<a_b isNull=\"0\">1</a_b>\n"
                           "<A_B_2 name=\"A&amp;B\" isNull=\"0\">1</A_B_2>\n"
                           "<ufid_1_1 name=\"ufid 1\" isNull=\"0\">1</ufid_1_1>\n"
                           "<ufid isNull=\"0\">10</ufid>\n</dataRow>\n"),
                  std::string::npos)
            << xml;
        ScratchFile file(xml);
        std::string messages;
        EXPECT_TRUE(xmllintAccepts(file.path, &messages)) << messages;
    }
}

TEST(XmlDocument, RowLimitAndTruncationLine) {
    // With the limit 2 a document still carries three rows. The five rows of `ids` are therefore
    // cut after the third and marked, while the three of `three` all fit and get no truncation
    // line.
    Installation install(xmlOptions({{"MaxResultSetRows", "2"}}));
    for (bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "xmlzip" : "xml");
        std::string five = zipped ? xmlZipDocument(install, "ids") : xmlDocument(install, "ids");
        EXPECT_NE(five.find("<ufid_1 isNull=\"0\">3</ufid_1>"), std::string::npos);
        EXPECT_EQ(five.find("<ufid_1 isNull=\"0\">4</ufid_1>"), std::string::npos);
        EXPECT_NE(five.find("</dataRow>\n<dataTruncation>Result truncated</dataTruncation>\n"
                            "</resultSetRows>\n</queryPumpResultSet>\n"),
                  std::string::npos);
        std::string three =
            zipped ? xmlZipDocument(install, "three") : xmlDocument(install, "three");
        // `three` has no `ufid` column, so its row number keeps the plain name, unlike that of
        // `ids`.
        EXPECT_NE(three.find("<ufid isNull=\"0\">3</ufid>"), std::string::npos);
        EXPECT_EQ(three.find("dataTruncation"), std::string::npos);
    }
}

TEST(XmlDocument, EmptyResultListsFallbackColumnInfos) {
    Installation install(xmlOptions());
    // Without a row there is nothing to measure, so the types read UNKNOWN although the table
    // declares INTEGER and TEXT. The row element is still written, with nothing in it.
    EXPECT_EQ(withoutTimestamp(xmlDocument(install, "empty_view")),
              header("empty_view", "xml") +
                  "<columnNames>\n"
                  "<column name=\"id\" type=\"UNKNOWN\" nullable=\"1\" />\n"
                  "<column name=\"t\" type=\"UNKNOWN\" nullable=\"1\" />\n"
                  "</columnNames>\n"
                  "<resultSetRows>\n"
                  "</resultSetRows>\n"
                  "</queryPumpResultSet>\n");
}

TEST(XmlDocument, TextXmlDisabledAnswersWithTheUnsupportedPage) {
    Installation install(xmlOptions({{"EnableTextXml", "0"}}));
    CgiResult r = install.get("in=main&vw=ids&go=1&fmt=xml");
    EXPECT_EQ(r.out, "Content-type: text/html\r\n\r\n" + includeText("unsupported_xml.inc"));
    // The refusal leaves no line in the download log.
    EXPECT_EQ(logLines(install), std::vector<std::string>());
}

TEST(HexEncode, UpperCaseDigitsWithLeadingZero) {
    const unsigned char bytes[] = {0, 171, 15, 255};
    // The length decides how much is read, not the array: two of the four bytes here. 171 is AB,
    // and below 15 becomes 0F, not F.
    EXPECT_EQ(qp::hexEncode(bytes, 2), "00AB");
    EXPECT_EQ(qp::hexEncode(bytes, 4), "00AB0FFF");
    EXPECT_EQ(qp::hexEncode(bytes, 0), "");
}

TEST(XmlEscape, EscapesTheFourCharactersAndReplacesWhatXmlCannotCarry) {
    // The apostrophe stays as it is, which is enough because the document puts its attribute
    // values in double quotes.
    EXPECT_EQ(qp::xmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
    EXPECT_EQ(qp::xmlEscape(""), "");
    // A carriage return as a reference (a reader would read a raw one as a
    // line feed); tab and line feed too in attribute values, where a reader
    // would read them as blanks.
    EXPECT_EQ(qp::xmlEscape("Zürich 北京 🌍\t\r\n"), "Zürich 北京 🌍\t&#13;\n");
    EXPECT_EQ(qp::xmlAttributeEscape("a\tb\r\nc\"d"), "a&#9;b&#13;&#10;c&quot;d");
    // Control characters, U+FFFE/U+FFFF, an encoded surrogate and bytes that
    // are no UTF-8 become U+FFFD, one for each.
    EXPECT_EQ(qp::xmlEscape("a\x01"
                            "b\x1b"
                            "\x7f"),
              "a\uFFFD"
              "b\uFFFD"
              "\x7f");
    // The length 2 is given because a string built from the bare literal would end at the NUL and
    // be empty.
    EXPECT_EQ(qp::xmlEscape(std::string("\0x", 2)), "\uFFFDx");
    // U+FFFE and U+FFFF are whole characters and give one replacement each. The three bytes of the
    // surrogate are no valid UTF-8 and are replaced singly, which makes five.
    EXPECT_EQ(qp::xmlEscape("\xEF\xBF\xBE\xEF\xBF\xBF\xED\xA0\x80"),
              "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
    // C3 opens a two-byte sequence that "(" cannot continue, so only C3 is replaced and the "(" is
    // kept.
    EXPECT_EQ(qp::xmlEscape("\xC3(\xFF"), "\uFFFD(\uFFFD");
}

struct ElementNameCase {
    const char* name;
    const char* element;
};

class XmlElementName : public ::testing::TestWithParam<ElementNameCase> {};

TEST_P(XmlElementName, FollowsTheOneRule) {
    EXPECT_EQ(qp::xmlElementName(GetParam().name), GetParam().element);
}

// A character no name may hold becomes "_", and "_" is put in front when the first one may stand
// in a name but not begin it: "1st code" gives "_1st_code". "&" gives a single "_", since the
// replacement can already begin a name, and the empty name gives "_" too. The colon is replaced
// because XML namespaces use it as the prefix separator. Some literals are split because a
// hexadecimal escape would otherwise take the following "a" or "b" as another digit.
INSTANTIATE_TEST_SUITE_P(
    Names, XmlElementName,
    ::testing::Values(ElementNameCase{"id", "id"}, ElementNameCase{"città", "città"},
                      ElementNameCase{"όνομα", "όνομα"}, ElementNameCase{"名前", "名前"},
                      ElementNameCase{"a-b.c_d", "a-b.c_d"},
                      ElementNameCase{"Population 2020", "Population_2020"},
                      ElementNameCase{"1st code", "_1st_code"}, ElementNameCase{"a&b", "a_b"},
                      ElementNameCase{"x:y", "x_y"}, ElementNameCase{"-x", "_-x"},
                      ElementNameCase{".5", "_.5"}, ElementNameCase{"&", "_"},
                      ElementNameCase{"", "_"}, ElementNameCase{"🌍 Terra", "🌍_Terra"},
                      ElementNameCase{"a\x01"
                                      "b",
                                      "a_b"},
                      ElementNameCase{"\xFFx", "_x"},
                      ElementNameCase{"\xCC\x81"
                                      "a",
                                      "_\xCC\x81"
                                      "a"}));

}  // namespace
