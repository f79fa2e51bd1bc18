// The driver: the dispatch rules (in-process, through chooseAnswer) and, end
// to end, every answer the driver writes itself, every start-up failure with
// its standard-error lines and page, and the read-only database.
#include "app/driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cgi/cgi.h"
#include "request/decode.h"
#include "support/harness.h"
#include "support/test_exchange.h"

using namespace qptest;

namespace {

using qp::Answer;

// Tests the driver at two levels. The dispatch cases decode a query string inside the test process
// and compare the answer chosen for it. The remaining tests build an Installation, often change
// its options or files, send it a request and compare what the CGI wrote to standard output and
// standard error. The constants and small builders below supply the expected pages and messages,
// and they are compared literally. The DriverPages cases share one installation, so no case there
// may alter its files.
const std::string kHtmlHeader = "Content-type: text/html\r\n\r\n";

// Shared start of the pages the driver writes without an include file. It stops inside the head
// element, so each page built on it must add its own title and close the head.
const std::string kPrologue =
    "<!DOCTYPE html PUBLIC '-//W3C//DTD HTML 4.01 Transitional//EN'>\n"
    "<html>\n<head>\n"
    "<meta http-equiv='content-type' content='text/html; charset=UTF-8'>\n";

// Expected whenever the driver has no usable HtmlIncludeDir: the main configuration failed, the
// instance file could not be opened, or parsing stopped before that setting. The text is compared
// exactly, spelling included, so it must change together with the driver. It is built from the two
// constants above, which must stay defined before it because constants in one source file are
// initialised in order.
const std::string kBuiltInErrorPage =
    kHtmlHeader + kPrologue +
    "<title>queryPump configuration error</title>\n"
    "</head>\n<body>\n<h1>queryPump configuration error</h1>\n"
    "<p>this CGI is misconfigured and cannot correctly work !!!<br><br>\n"
    "Please urgently contact the Web Administator reporting this issue.\n"
    "</p>\n</body>\n</html>\n";

// A complete page with an empty body, expected when the results frame is requested and there is no
// query to run.
const std::string kVoidPage =
    kHtmlHeader + kPrologue + "<title>void</title>\n</head>\n<body>\n</body>\n</html>\n";

// Joins exactly one HTML header to the include file's text, so comparing a whole answer with it
// also catches a second header or stray output around the include.
std::string includePage(const std::string& name) {
    return kHtmlHeader + includeText(name);
}

// ------------------------------------------------------------ dispatch rules

struct DispatchCase {
    // Form text as it stands in a URL, still encoded: "vw=---+NONE+---" reaches the decoder as
    // "--- NONE ---".
    std::string query;
    Answer expected;
    // Comes last and has a default so that a row can leave it out. A row ending in 0 turns the
    // setting off, which changes the answer for fmt=xml but not for xmlzip.
    int enableTextXml = 1;
};

class DriverDispatch : public ::testing::TestWithParam<DispatchCase> {};

// No configuration file is read here, so the test fills in the two settings itself before
// decoding. Each case makes its own request and exchange, so nothing carries over from one row to
// the next.
TEST_P(DriverDispatch, FirstRuleThatAppliesAnswers) {
    const DispatchCase& c = GetParam();
    auto request = std::make_unique<qp::RequestContext>();
    // A view equal to this label counts as no view, whatever its letter case:
    // "f=v0&vw=---+NONE+---" gives the frame page, where vw=people would give field help.
    request->settings.LabelNotSelected = "--- none ---";
    request->settings.EnableTextXml = c.enableTextXml;
    qptest::TestExchange exchange;
    qp::decodeFormText(c.query);
    qp::decodeRequest(*request);
    // Compared as integers so that a failure prints two numbers; the streamed query tells which
    // row they belong to.
    EXPECT_EQ(static_cast<int>(qp::chooseAnswer(*request)), static_cast<int>(c.expected))
        << c.query;
}

// Many rows mix fields of several rules to pin their order. In "go=1&gu=1&target=params" the
// missing view rules out both Get-URL and results, so the target decides and the form answers.
// Values are matched exactly: "target=Results" is not the results frame and gets the form. A
// changed query type counts like a changed view, so q=aggregate with cqy=filter gives NewViewForm
// even though vw and cvw agree.
INSTANTIATE_TEST_SUITE_P(
    Driver, DriverDispatch,
    ::testing::Values(
        DispatchCase{"", Answer::FramePage},
        // rule 1: the reset button, whatever else was pressed
        DispatchCase{"rst=1&vw=people&go=1&gu=1&target=params", Answer::FramePage},
        // f is decoded first, so rst is not read for a help request
        DispatchCase{"f=v0&vw=people&rst=1", Answer::FieldHelpPage},
        DispatchCase{"f=v0&vw=people&gu=1&go=1&target=results", Answer::FieldHelpPage},
        // rule 2: without a view there is no help, Get-URL or results answer
        DispatchCase{"f=v0", Answer::FramePage},
        DispatchCase{"f=v0&cvw=people", Answer::NewViewForm},
        DispatchCase{"f=v0&vw=---+NONE+---&target=params", Answer::FramePage},
        DispatchCase{"gu=1&vw=people&go=1", Answer::GetUrlPage},
        DispatchCase{"gu=1", Answer::FramePage}, DispatchCase{"go=1&fmt=csv", Answer::FramePage},
        DispatchCase{"go=1&fmt=xml&target=results", Answer::VoidPage, 0},
        DispatchCase{"go=1&gu=1&target=params", Answer::QueryForm},
        DispatchCase{"go=1&cvw=people", Answer::NewViewForm},
        // rule 5: results by format, compared exactly
        DispatchCase{"go=1&vw=people", Answer::HtmlResultPage},
        DispatchCase{"go=1&vw=people&fmt=html&target=params", Answer::HtmlResultPage},
        DispatchCase{"go=1&vw=people&fmt=xml", Answer::XmlDocument},
        DispatchCase{"go=1&vw=people&fmt=xml", Answer::UnsupportedXml, 0},
        DispatchCase{"go=1&vw=people&fmt=XML", Answer::HtmlResultPage, 0},
        DispatchCase{"go=1&vw=people&fmt=xmlzip", Answer::XmlZipDownload, 0},
        DispatchCase{"go=1&vw=people&fmt=csv", Answer::CsvDownload},
        DispatchCase{"go=1&vw=people&fmt=dbf", Answer::DbfDownload},
        DispatchCase{"go=1&vw=people&fmt=shp", Answer::ShapefileDownload},
        DispatchCase{"go=1&vw=people&fmt=sqlite", Answer::SpatialiteDownload},
        DispatchCase{"go=1&vw=people&fmt=CSV", Answer::HtmlResultPage},
        DispatchCase{"go=1&vw=people&fmt=zip", Answer::HtmlResultPage},
        DispatchCase{"go=1&vw=people&fmt=csv+", Answer::HtmlResultPage},
        // rules 6 and 7: the target frame, with or without a view
        DispatchCase{"target=params&vw=people", Answer::QueryForm},
        DispatchCase{"target=params", Answer::QueryForm},
        DispatchCase{"target=results&vw=people", Answer::VoidPage},
        DispatchCase{"target=results", Answer::VoidPage},
        DispatchCase{"target=Results&vw=people", Answer::QueryForm},
        // rule 8: the form when there is a view or the view changed
        DispatchCase{"vw=people", Answer::NewViewForm},
        DispatchCase{"vw=people&cvw=people", Answer::QueryForm},
        DispatchCase{"cvw=people", Answer::NewViewForm},
        DispatchCase{"vw=---+none+---", Answer::FramePage},
        DispatchCase{"vw=---+none+---&cvw=people", Answer::NewViewForm},
        DispatchCase{"vw=people&cvw=people&q=aggregate&cqy=filter", Answer::NewViewForm},
        DispatchCase{"vw=people&cvw=people&q=aggregate&cqy=aggregate", Answer::QueryForm},
        DispatchCase{"q=aggregate&cqy=filter", Answer::FramePage}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) {
        // Test names may hold only letters, digits and underscores, so the query itself cannot
        // serve as one. The names follow position: a row inserted in the middle renumbers those
        // after it.
        return "case" + std::to_string(info.index);
    });

// cvw=towns differs from vw=people, so the choice is NewViewForm, yet the counts 4 and 2 and the
// zero viewChanged must come through the call untouched.
TEST(Driver, ChoosingLeavesTheRequestAsDecoded) {
    // The new view's form resets the rows when it is written, not when it
    // is chosen.
    qptest::TestExchange exchange;
    qp::RequestContext request;
    qp::decodeFormText("vw=people&cvw=towns&cnt=4&cnto=2");
    qp::decodeRequest(request);
    EXPECT_EQ(static_cast<int>(qp::chooseAnswer(request)), static_cast<int>(Answer::NewViewForm));
    EXPECT_EQ(request.viewChanged, 0);
    EXPECT_EQ(request.cnt, 4);
    EXPECT_EQ(request.cnto, 2);
}

// ------------------------------------------------------------ end to end

// Every run exits with status 0, whatever the answer.
CgiResult checked(const CgiResult& r) {
    // A non-fatal check, so the caller's own comparisons still run and show the output of a run
    // that failed.
    EXPECT_EQ(r.status, 0);
    // Returned by value because callers pass the temporary that get or post gives; a reference to
    // it would dangle once the full expression ends.
    return r;
}

TEST(Driver, RequestWithoutFieldsAnswersWithTheFramePage) {
    Installation install;
    CgiResult r = checked(install.get(""));
    EXPECT_EQ(r.out, includePage("frame.inc"));
    EXPECT_EQ(r.err, "");
    // Neither a page nor an error answer writes the access log.
    EXPECT_TRUE(install.logFiles().empty());
}

// Requests answered by a page the driver writes itself (or a page producer,
// of which only the header is checked), by GET and by POST.
struct PageCase {
    // Becomes the test's name, so it must be unique in the list and made of letters, digits and
    // underscores.
    const char* label;
    std::string query;
    std::string page;  // empty: a page producer's; only the HTML header is checked
};

// Holds one installation for the whole suite, with text XML switched off, so that the many cases
// need not each build their own.
class DriverPages : public ::testing::TestWithParam<PageCase> {
  protected:
    static void SetUpTestSuite() {
        InstallationOptions options;
        // Needed by the unsupported_xml row; with the setting on, the same query would be answered
        // with an XML document.
        options.settings["EnableTextXml"] = "0";
        install_ = new Installation(options);
    }
    static void TearDownTestSuite() {
        // The suite owns the installation through a plain pointer, so it is released here after
        // the last case and cleared for a possible further set-up.
        delete install_;
        install_ = nullptr;
    }
    static Installation* install_;
};
Installation* DriverPages::install_ = nullptr;

TEST_P(DriverPages, AnswerWithTheirPage) {
    const PageCase& c = GetParam();
    // Both runs finish before the first check, and their results live in the list until the loop
    // ends. GET and POST must give the same page for the same fields.
    for (const CgiResult& r : {checked(install_->get(c.query)), checked(install_->post(c.query))}) {
        EXPECT_EQ(r.err, "") << c.query;
        if (c.page.empty()) {
            EXPECT_EQ(r.out.substr(0, kHtmlHeader.size()), kHtmlHeader) << c.query;
            // The search starts at 1 to pass over the header at position 0; any further match
            // means the header was written twice.
            EXPECT_EQ(r.out.find(kHtmlHeader, 1), std::string::npos) << c.query;
        } else {
            EXPECT_EQ(r.out, c.page) << c.query;
        }
    }
}

// Rows with an empty page are answered by producers whose full text is not compared here. The
// results_html row asks for "XML" in capitals, which is not the xml format, so it gets the HTML
// page even though text XML is off.
INSTANTIATE_TEST_SUITE_P(
    Driver, DriverPages,
    ::testing::Values(
        PageCase{"reset", "rst=1&vw=people&go=1&gu=1", includePage("frame.inc")},
        PageCase{"void", "target=results&vw=people", kVoidPage},
        PageCase{"unsupported_xml", "vw=people&go=1&fmt=xml", includePage("unsupported_xml.inc")},
        // go without a view never runs a query
        PageCase{"go_without_view", "go=1&fmt=xml", includePage("frame.inc")},
        PageCase{"go_without_view_to_results", "go=1&fmt=csv&target=results", kVoidPage},
        PageCase{"help_without_view", "f=v0&c=name", includePage("frame.inc")},
        PageCase{"instance_chosen_by_muin", "muin=main&in=other&target=results", kVoidPage},
        // A value that ends at once (a NUL byte first) is absent: in chooses.
        PageCase{"empty_muin_leaves_in", "muin=%00zz&in=main&target=results", kVoidPage},
        PageCase{"help", "f=v0&vw=people&c=name", ""}, PageCase{"get_url", "gu=1&vw=people", ""},
        PageCase{"results_html", "go=1&vw=people&fmt=XML", ""}, PageCase{"form", "vw=people", ""},
        // Counts far beyond the largest row count are taken as it at once.
        PageCase{"huge_counts", "vw=people&cnt=2000000000&cnto=2000000000&target=params", ""},
        PageCase{"huge_counts_aggregate",
                 "vw=people&q=aggregate&cntg=2000000000&cnta=2147483647&target=params", ""}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return info.param.label; });

TEST(Driver, MalformedAndHugeFieldsReachEveryAnswerSafely) {
    // Bad escapes, NUL bytes, invalid UTF-8 and a field of most of a
    // mebibyte, sent to each kind of answer: the process must finish normally
    // (a sanitizer build stops with another status at the first fault).
    Installation install;
    // Starts with "&" because it is appended to each answer's own fields, and ends with "v2=" so
    // that the huge text appended next becomes that field's value.
    const std::string fields =
        "&vw=people&q=filter&cnt=3&c0=name&x0=eq&v0=%00%FF%FE%&c1=%zz&x1=lk&v1=%C3%28%00%2"
        "&c2=name%00x&x2=in&cnto=2&o0=name%00&o1=%E2%82&select=%00&fmt=%FF&hoff=99999999999"
        "&c=name%00&cvw=%80&v2=";
    // Sent by POST because a GET query reaches a CGI in the QUERY_STRING environment variable, and
    // Linux limits a single such string to 128 KiB.
    const std::string huge(900000, 'h');
    for (const char* answer : {"target=params", "go=1", "go=1&fmt=csv", "gu=1", "f=v0&c=name",
                               "go=1&fmt=xml", "q=aggregate&cntg=1&gc0=%00&gv0=%FF&go=1"}) {
        CgiResult r = install.post(std::string(answer) + fields + huge);
        EXPECT_EQ(r.status, 0) << answer << "\n" << r.err.substr(0, 2000);
        // Only the first eight characters are compared, since pages write "Content-type" and
        // downloads "Content-Type".
        EXPECT_EQ(r.out.substr(0, 8), "Content-") << answer;
    }
}

// Dispatch sees only that a view was named, so each format gets as far as building its download
// before the unknown view makes it fail. The user then gets an HTML page in place of the file,
// with nothing on standard error, no temporary file left behind and no access log entry.
TEST(Driver, FailedDownloadsAnswerWithZipError) {
    Installation install;
    for (const char* fmt : {"xml", "xmlzip", "csv", "dbf", "shp", "sqlite"}) {
        CgiResult r = checked(install.get(std::string("go=1&vw=no_such_view&fmt=") + fmt));
        EXPECT_EQ(r.out, includePage("zip_error.inc")) << fmt;
        EXPECT_EQ(r.err, "") << fmt;
    }
    EXPECT_TRUE(install.tempFiles().empty());
    EXPECT_TRUE(install.logFiles().empty());
}

// The warning is part of the page, not of standard error, and names the full path that could not
// be opened.
TEST(Driver, MissingIncludeFileGivesTheWarningAfterOneHeader) {
    Installation install;
    std::remove((install.includeDir + "/frame.inc").c_str());
    CgiResult r = checked(install.get(""));
    EXPECT_EQ(r.out, kHtmlHeader + "<b>LibCGI Warning</b>: Failed to open include file <b>" +
                         install.includeDir + "/frame.inc</b><br>\n");
    EXPECT_EQ(r.err, "");
}

// ------------------------------------------------------ start-up failures

const std::string kInvalidMain = "queryPump: Invalid Main config-file\n";

// Last line on standard error when the instance was found in the main configuration but its own
// file could not be used.
std::string invalidInstance(const std::string& name) {
    return "queryPump: Invalid Instance config-file [in=" + name + "]\n";
}
// Used when the requested name matches no enabled entry. The name is repeated as it was asked for,
// and no "Invalid Main" line follows.
std::string undefinedInstance(const std::string& name) {
    return "queryPump: Undefined Instance config-file [in=" + name + "]\n";
}

TEST(DriverStartUp, MissingMainConfigurationGivesTheBuiltInPage) {
    Installation install;
    std::remove((install.dir + "/queryPumpMain.conf").c_str());
    CgiResult r = checked(install.get("vw=people"));
    // The path is relative because the CGI looks for this file in its working directory. The
    // reader reports the cause first, then the driver adds its own line.
    EXPECT_EQ(r.err, "queryPumpMain: cannot open ./queryPumpMain.conf\n" + kInvalidMain);
    EXPECT_EQ(r.out, kBuiltInErrorPage);
}

struct MainFailure {
    const char* label;
    // An empty string here keeps the installation's default configuration, as the unknown_instance
    // row does.
    std::string mainConfig;  // "@EMPTY@" for an empty file
    std::string query;
    std::string err;
};

class DriverMainFailures : public ::testing::TestWithParam<MainFailure> {};

TEST_P(DriverMainFailures, GiveTheBuiltInPage) {
    const MainFailure& c = GetParam();
    InstallationOptions options;
    options.mainConfig = c.mainConfig == "@EMPTY@" ? "" : c.mainConfig;
    Installation install(options);
    // An empty option means the default configuration, so a truly empty file can only be made by
    // overwriting it after the installation is built.
    if (c.mainConfig == "@EMPTY@") writeFile(install.dir + "/queryPumpMain.conf", "");
    CgiResult r = checked(install.get(c.query));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, kBuiltInErrorPage);
}

const std::string kMainStart = "<?xml version=\"1.0\"?>\n<queryPumpMain>\n";
const std::string kLogDir = "<LogFileDirPath>@DIR@/log</LogFileDirPath>\n";
const std::string kMainEnd = "</queryPumpMain>\n";
const std::string kEntry =
    "<InstanceConfig name=\"main\" title=\"Main\" configPath=\"@INSTANCE@\"/>\n";

// An entry is hidden when its enabled attribute is empty or "yes"; one without the attribute is
// visible. With no visible entry the main configuration itself is invalid, even when in=main is
// asked for. With another one visible, asking for the hidden name gives the undefined-instance
// message instead. Names are compared with their letter case, so MAIN does not find main.
INSTANTIATE_TEST_SUITE_P(
    Driver, DriverMainFailures,
    ::testing::Values(
        MainFailure{"empty_file", "@EMPTY@", "",
                    "queryPumpMain: XML parse error at line 1:\nno element found\n" + kInvalidMain},
        MainFailure{"not_well_formed", kMainStart + kLogDir + kEntry, "",
                    "queryPumpMain: XML parse error at line 5:\nno element found\n" + kInvalidMain},
        MainFailure{"no_log_dir", kMainStart + kEntry + kMainEnd, "",
                    "queryPump: invalid/missing <LogFileDirPath> !!\n" + kInvalidMain},
        MainFailure{"no_instance", kMainStart + kLogDir + kMainEnd, "in=main", kInvalidMain},
        MainFailure{"only_instance_hidden",
                    kMainStart + kLogDir +
                        "<InstanceConfig name=\"main\" title=\"Main\" configPath=\"@INSTANCE@\" "
                        "enabled=\"\"/>\n" +
                        kMainEnd,
                    "", kInvalidMain},
        MainFailure{
            "hidden_instance_asked_for",
            kMainStart + kLogDir +
                "<InstanceConfig name=\"main\" title=\"Main\" configPath=\"@INSTANCE@\" "
                "enabled=\"yes\"/>\n" +
                "<InstanceConfig name=\"other\" title=\"Other\" configPath=\"@INSTANCE@\"/>\n" +
                kMainEnd,
            "in=main", undefinedInstance("main")},
        MainFailure{"unknown_instance", "", "in=nosuch&vw=people", undefinedInstance("nosuch")},
        MainFailure{"instance_in_other_letters", "", "in=MAIN", undefinedInstance("MAIN")},
        MainFailure{"muin_wins_over_in", "", "in=main&muin=zz", undefinedInstance("zz")}),
    [](const ::testing::TestParamInfo<MainFailure>& info) { return info.param.label; });

// The disabled first entry points to a path that does not exist, so choosing it by mistake would
// show as a start-up failure rather than the frame page.
TEST(DriverStartUp, InstanceChosenByTheFirstEnabledEntry) {
    InstallationOptions options;
    options.mainConfig =
        kMainStart + kLogDir +
        "<InstanceConfig name=\"off\" title=\"Off\" configPath=\"/no/such\" "
        "enabled=\"0\"/>\n" +
        "<InstanceConfig name=\"second\" title=\"Second\" configPath=\"@INSTANCE@\"/>\n" + kMainEnd;
    Installation install(options);
    EXPECT_EQ(checked(install.get("")).out, includePage("frame.inc"));
    CgiResult asked = checked(install.get("in=second&target=results"));
    EXPECT_EQ(asked.out, kVoidPage);
    EXPECT_EQ(asked.err, "");
}

TEST(DriverStartUp, MissingInstanceFileGivesTheBuiltInPage) {
    Installation install;
    std::remove(install.instancePath.c_str());
    CgiResult r = checked(install.get(""));
    EXPECT_EQ(r.err, "queryPumpInstance: cannot open " + install.instancePath + "\n" +
                         invalidInstance("main"));
    EXPECT_EQ(r.out, kBuiltInErrorPage);
}

// All missing settings are reported in one run, in an order that does not follow the omit list.
// HtmlIncludeDir is still present, so the include page answers instead of the built-in one.
TEST(DriverStartUp, MissingSettingsAreReportedThenMisconfigured) {
    InstallationOptions options;
    options.omit = {"LabelHelpPanelTruncation", "DBPath", "LabelAndGroupBy"};
    Installation install(options);
    CgiResult r = checked(install.get("vw=people&go=1"));
    EXPECT_EQ(r.err,
              "queryPump: invalid/missing <DBPath> !!\n"
              "queryPump: invalid/missing <LabelAndGrouprBy> !!\n"
              "queryPump: invalid/missing <LabelHelpPanelTruncation> !!\n" +
                  invalidInstance("main"));
    EXPECT_EQ(r.out, includePage("misconfigured.inc"));
}

// An empty value counts as missing. Without the directory misconfigured.inc cannot be found, which
// leaves only the built-in page.
TEST(DriverStartUp, WithoutHtmlIncludeDirTheBuiltInPageAnswers) {
    InstallationOptions options;
    options.settings["HtmlIncludeDir"] = "";
    Installation install(options);
    CgiResult r = checked(install.get(""));
    EXPECT_EQ(r.err, "queryPump: invalid/missing <HtmlIncludeDir> !!\n" + invalidInstance("main"));
    EXPECT_EQ(r.out, kBuiltInErrorPage);
}

// The line of the instance file's closing tag, where an unclosed element
// is reported.
int closingTagLine(const Installation& install) {
    std::string text = readFile(install.instancePath);
    size_t at = text.find("</queryPumpInstance>");
    int line = 1;
    // Each comparison adds 1 for a newline and 0 otherwise, so the result is one more than the
    // number of newlines before the tag. The tag must be in the file, since the loop runs up to
    // its position.
    for (size_t i = 0; i < at; ++i) line += text[i] == '\n';
    return line;
}

// The parser notices the unclosed element only at the root's closing tag. By then HtmlIncludeDir
// has been read, so the driver can still use the include page.
TEST(DriverStartUp, InstanceParseErrorAfterHtmlIncludeDirGivesMisconfigured) {
    InstallationOptions options;
    options.extraInstanceXml = "<unclosed>\n";
    Installation install(options);
    CgiResult r = checked(install.get(""));
    EXPECT_EQ(r.err, "queryPumpInstance: XML parse error at line " +
                         std::to_string(closingTagLine(install)) + ":\nmismatched tag\n" +
                         invalidInstance("main"));
    EXPECT_EQ(r.out, includePage("misconfigured.inc"));
}

TEST(DriverStartUp, InstanceParseErrorBeforeHtmlIncludeDirGivesTheBuiltInPage) {
    Installation install;
    std::string text = readFile(install.instancePath);
    size_t root = text.find("<queryPumpInstance>\n") + 20;
    writeFile(install.instancePath, text.substr(0, root) + "<a></b>\n" + text.substr(root));
    CgiResult r = checked(install.get(""));
    EXPECT_EQ(r.err, "queryPumpInstance: XML parse error at line 3:\nmismatched tag\n" +
                         invalidInstance("main"));
    EXPECT_EQ(r.out, kBuiltInErrorPage);
}

TEST(DriverStartUp, HugeInstanceTextsAreRead) {
    InstallationOptions options;
    // 3 << 20 is 3,145,728 bytes in a single element. The void page does not show this label, so
    // the answer can still be compared whole.
    options.settings["LabelInstance"] = std::string(3 << 20, 'i');
    Installation install(options);
    CgiResult r = checked(install.get("target=results&vw=people"));
    EXPECT_EQ(r.out, kVoidPage);
    EXPECT_EQ(r.err, "");
}

TEST(DriverStartUp, DatabaseThatDoesNotExistIsNotCreated) {
    InstallationOptions options;
    Installation install(options);
    std::string path = install.dir + "/missing.sqlite";
    std::string text = readFile(install.instancePath);
    size_t at = text.find(install.dbPath);
    // Points the setting at a file that was never made. The old path must occur in the file,
    // because replace throws when given the position of a failed search.
    writeFile(install.instancePath, text.replace(at, install.dbPath.size(), path));
    CgiResult r = checked(install.get("vw=people&go=1"));
    // The configuration itself is valid here, so no "Invalid Instance" line follows the database
    // error.
    EXPECT_EQ(r.err, "quryPump: cannot open '" + path + "': unable to open database file\n");
    EXPECT_EQ(r.out, includePage("misconfigured.inc"));
    struct stat info;
    // SQLite can create a missing file when it opens one for writing, so stat must still fail
    // after the request.
    EXPECT_NE(stat(path.c_str(), &info), 0);

    // Without misconfigured.inc the include warning follows the one header.
    std::remove((install.includeDir + "/misconfigured.inc").c_str());
    EXPECT_EQ(checked(install.get("")).out,
              kHtmlHeader + "<b>LibCGI Warning</b>: Failed to open include file <b>" +
                  install.includeDir + "/misconfigured.inc</b><br>\n");
}

TEST(DriverStartUp, DatabaseIsOpenedReadOnly) {
    // Works on a copy, so a write could not spoil the fixture other tests use; the process id
    // keeps parallel runs from sharing it.
    std::string path = "/tmp/qp-driver-readonly-" + std::to_string(getpid()) + ".sqlite";
    writeFile(path, readFile(fixtureDatabase()));
    InstallationOptions options;
    options.dbPath = path;
    Installation install(options);
    std::string before = readFile(path);
    // Covers results, a download, field help, the form and Get-URL, each of which must leave the
    // file unchanged.
    for (const char* query : {"vw=people&go=1", "vw=people&go=1&fmt=csv", "f=v0&vw=people&c=name",
                              "vw=people", "gu=1&vw=people"})
        checked(install.get(query));
    EXPECT_EQ(readFile(path), before);
    struct stat info;
    // SQLite keeps these side files next to a database while it writes, so finding either one
    // would show that a write was begun.
    EXPECT_NE(stat((path + "-journal").c_str(), &info), 0);
    EXPECT_NE(stat((path + "-wal").c_str(), &info), 0);
    std::remove(path.c_str());
}

}  // namespace
