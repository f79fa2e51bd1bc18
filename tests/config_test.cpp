// The two configuration readers and their character-data buffer: every
// element and kind of parsing, the defaults, the required settings and the
// exact messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "config/char_data.h"
#include "config/instance_config.h"
#include "config/main_config.h"
#include "request/decode.h"
#include "request/request_context.h"
#include "support/harness.h"

using namespace qp;
using qptest::writeFile;

namespace {

// A scratch directory that is the working directory while the test runs, as
// the main configuration is read from "./queryPumpMain.conf".
class ScratchDir {
  public:
    // Creates the directory and enters it. Relative names such as "queryPumpMain.conf" then land
    // in it, so a test declares its ScratchDir before it writes or reads a file.
    ScratchDir() {
        // mkdtemp overwrites the six X characters with the unique part of the name, so the pattern
        // has to be a writable array and not a pointer to a literal.
        char pattern[] = "/tmp/qp-config-XXXXXX";
        dir_ = mkdtemp(pattern);
        char cwd[4096];
        // Without a readable working directory the root serves as the place to return to, so the
        // destructor still has somewhere to go before it removes the directory.
        previous_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
        EXPECT_EQ(chdir(dir_.c_str()), 0);
    }
    // Leaves the directory before removing it, so that the process does not stay in a directory
    // that no longer exists and later relative paths still resolve.
    ~ScratchDir() {
        EXPECT_EQ(chdir(previous_.c_str()), 0);
        qptest::shell("rm -rf '" + dir_ + "'");
    }
    // The path is absolute because the pattern is, so file names built on it do not depend on the
    // working directory.
    const std::string& path() const { return dir_; }

  private:
    std::string dir_, previous_;
};

// What one run of a reader gave: its return value, 1 for success and 0 for failure in these tests,
// and the whole text it wrote to stderr.
struct Outcome {
    int result;
    std::string err;
};

// Reads the main file as the driver does: the file, then the instance choice.
Outcome readMain(RequestContext& request, const std::string* text, long long maxText = INT_MAX) {
    // A null text writes nothing, which lets a test leave the file out or put something else in
    // its place beforehand.
    if (text) writeFile("queryPumpMain.conf", *text);
    testing::internal::CaptureStderr();
    int result = readMainConfig(kMainConfigPath, request.mainConfig, maxText);
    // The instance is chosen only from a main file that was accepted. After a failure the
    // request's instance fields stay as the test set them. Anything this step printed would show
    // up in the captured text too.
    if (result) chooseInstance(request);
    return {result, testing::internal::GetCapturedStderr()};
}

const std::string kXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string kLogDir = "<LogFileDirPath>/var/log/qp</LogFileDirPath>\n";

// The caller supplies the attributes with their quotes, as in "name='a' title='A'", and they go in
// unescaped. The newline makes each entry one line of the file.
std::string entry(const std::string& attributes) {
    return "<InstanceConfig " + attributes + "/>\n";
}
std::string mainFile(const std::string& body) {
    return kXml + "<queryPumpMain>\n" + body + "</queryPumpMain>\n";
}

// ---------------------------------------------------------------- main file

TEST(MainConfig, MissingFileFails) {
    ScratchDir scratch;
    RequestContext request;
    Outcome o = readMain(request, nullptr);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, "queryPumpMain: cannot open ./queryPumpMain.conf\n");
}

// On Linux a directory can be opened for reading but the read itself fails. A directory with the
// file's name therefore gets past the "cannot open" message and reaches the read error.
TEST(MainConfig, UnreadableFileFailsWithTheReadError) {
    ScratchDir scratch;
    ASSERT_EQ(mkdir("queryPumpMain.conf", 0755), 0);
    RequestContext request;
    Outcome o = readMain(request, nullptr);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, "queryPumpMain: XML Read error\n");
}

// A main file that must be refused, with the complete stderr text expected for it. An empty err
// means that the refusal is silent.
struct MainErrorCase {
    std::string text;
    std::string err;
};

// Adds nothing to the gtest base. It exists to give the parameterised test its own suite name and
// parameter type.
class MainConfigErrors : public ::testing::TestWithParam<MainErrorCase> {};

TEST_P(MainConfigErrors, FailWithTheirMessage) {
    ScratchDir scratch;
    RequestContext request;
    Outcome o = readMain(request, &GetParam().text);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    MainConfig, MainConfigErrors,
    ::testing::Values(
        MainErrorCase{"", "queryPumpMain: XML parse error at line 1:\nno element found\n"},
        MainErrorCase{"<a>\n<b>\n</a>\n",
                      "queryPumpMain: XML parse error at line 3:\nmismatched tag\n"},
        MainErrorCase{mainFile(kLogDir + entry("name='a' title='A' configPath='/a'")) + "<x/>",
                      "queryPumpMain: XML parse error at line 6:\njunk after document element\n"},
        MainErrorCase{
            "<m><LogFileDirPath>\xFF</LogFileDirPath></m>",
            "queryPumpMain: XML parse error at line 1:\nnot well-formed (invalid token)\n"},
        MainErrorCase{mainFile(entry("name='a' title='A' configPath='/a'")),
                      "queryPump: invalid/missing <LogFileDirPath> !!\n"},
        MainErrorCase{mainFile("<LogFileDirPath></LogFileDirPath>" +
                               entry("name='a' title='A' configPath='/a'")),
                      "queryPump: invalid/missing <LogFileDirPath> !!\n"},
        // A later empty element clears an earlier path.
        MainErrorCase{
            mainFile(kLogDir + "<LogFileDirPath/>" + entry("name='a' title='A' configPath='/a'")),
            "queryPump: invalid/missing <LogFileDirPath> !!\n"},
        // No usable instance: no message of its own.
        MainErrorCase{mainFile(kLogDir), ""},
        MainErrorCase{mainFile(kLogDir + entry("title='A' configPath='/a'") +
                               entry("name='a' configPath='/a'") + entry("name='a' title='A'") +
                               entry("name='a' title='A' configPath='/a' enabled='0'") +
                               "<instanceconfig name='a' title='A' configPath='/a'/>"),
                      ""}));

// Reads a main file that succeeds and shows the chosen instance.
struct MainChoice {
    int result;
    std::string err;
    Text instanceName;
    Text configPath;
    // One string for each listed instance, in file order, as "name|title|configPath", so a whole
    // list can be compared at once.
    std::vector<std::string> names;
};

// With std::nullopt as the requested name the choice falls on the first listed instance; a given
// name is looked up exactly. The results are copied out because the request ends with this call.
MainChoice choose(const std::string& text, const Text& requested) {
    ScratchDir scratch;
    RequestContext request;
    request.instanceName = requested;
    Outcome o = readMain(request, &text);
    MainChoice choice{o.result, o.err, request.instanceName, request.instanceConfigPath, {}};
    for (const InstanceEntry& e : request.mainConfig.instances)
        choice.names.push_back(e.name + "|" + e.title + "|" + e.configPath);
    return choice;
}

TEST(MainConfig, ListsEnabledInstancesAndChoosesOne) {
    // The entries cover the ways to be enabled: no attribute at all, '1', a number after a blank,
    // and a negative number. Attribute names are accepted in any letters, as the third entry
    // shows. The name 'a' occurs twice on purpose.
    std::string text =
        mainFile(kLogDir + entry("name='a' title='Alpha' configPath='/etc/a.xml'") +
                 entry("name='b' title='Beta' configPath='/etc/b.xml' enabled='1'") +
                 entry("NAME='c' Title='Gamma' CONFIGPATH='/etc/c.xml' ENABLED=' 7'") +
                 entry("name='a' title='Again' configPath='/etc/a2.xml'") +
                 entry("name='d' title='Delta' configPath='/etc/d.xml' enabled='-1'"));
    // Duplicates stay in the list, in file order; it is only the lookup by name that stops at the
    // first of them.
    const std::vector<std::string> names = {"a|Alpha|/etc/a.xml", "b|Beta|/etc/b.xml",
                                            "c|Gamma|/etc/c.xml", "a|Again|/etc/a2.xml",
                                            "d|Delta|/etc/d.xml"};

    MainChoice first = choose(text, std::nullopt);
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.names, names);
    EXPECT_EQ(first.instanceName, "a");
    // Of two entries with one name the first counts.
    EXPECT_EQ(first.configPath, "/etc/a.xml");

    // These two were written with upper-case attribute names and with enabled='-1', so finding
    // them shows that both are real entries and not just listed.
    EXPECT_EQ(choose(text, "c").configPath, "/etc/c.xml");
    EXPECT_EQ(choose(text, "d").configPath, "/etc/d.xml");

    // A name that is not listed, or listed in other letters, is still a
    // usable main file, without an instance file.
    for (const char* name : {"C", "x", "a "}) {
        MainChoice other = choose(text, std::string(name));
        EXPECT_EQ(other.result, 1) << name;
        EXPECT_EQ(other.err, "") << name;
        // The requested name is kept although nothing matched. The absent configPath is what tells
        // the two situations apart, since the result is 1 in both.
        EXPECT_EQ(other.instanceName, name);
        EXPECT_EQ(other.configPath, std::nullopt) << name;
    }
}

// Each of these texts converts to 0, and 0 means disabled. Text without leading digits such as
// "yes" or "x1" counts as 0, as do the empty text and signed zeros.
TEST(MainConfig, EnabledTextThatIsNoNumberHidesTheInstance) {
    for (const char* enabled : {"0", "yes", "true", "", " ", "+0", "-0", "x1"}) {
        std::string text = mainFile(
            kLogDir +
            entry("name='h' title='H' configPath='/h' enabled='" + std::string(enabled) + "'") +
            entry("name='v' title='V' configPath='/v'"));
        // The disabled instance comes first in the file and is also asked for by name, so it would
        // be picked in both calls if the attribute were ignored.
        MainChoice hidden = choose(text, std::string("h"));
        EXPECT_EQ(hidden.configPath, std::nullopt) << enabled;
        MainChoice first = choose(text, std::nullopt);
        EXPECT_EQ(first.instanceName, "v") << enabled;
        EXPECT_EQ(first.names, (std::vector<std::string>{"v|V|/v"})) << enabled;
    }
}

// XML tells letters apart in names, so name and NAME are two different attributes and the element
// is well-formed. The reader ignores the case, so both set the same value and the later 'b' wins
// over 'a'.
TEST(MainConfig, RepeatedAttributeNameInOtherLettersKeepsTheLastValue) {
    MainChoice c = choose(mainFile(kLogDir + entry("name='a' NAME='b' title='T' configPath='/p'")),
                          std::nullopt);
    EXPECT_EQ(c.instanceName, "b");
}

// The log settings: element texts -> fields.
struct LogCase {
    // Raw XML placed before one usable entry, so that the log path alone decides whether the
    // reading succeeds.
    std::string body;
    // The expected path, or std::nullopt when the path ends up unset; the test then expects the
    // reading to fail.
    Text dir;
    // 1 for the text "monthly" in any letters, 0 for other texts and for none.
    int rotation;
    // The default is 1; the text "mixed" in any letters turns it to 0.
    int insulation;
    // The number at the start of the text, 0 when there is none, so " 3 instances" gives 3 and
    // "yes" gives 0.
    int multi;
};

class MainConfigLogSettings : public ::testing::TestWithParam<LogCase> {};

TEST_P(MainConfigLogSettings, ReadTheirElements) {
    ScratchDir scratch;
    RequestContext request;
    std::string text = mainFile(GetParam().body + entry("name='a' title='A' configPath='/a'"));
    Outcome o = readMain(request, &text);
    // The other three settings have defaults and cannot make the reading fail. They are checked
    // below also when the path is missing, as the fields are filled either way.
    EXPECT_EQ(o.result, GetParam().dir ? 1 : 0);
    EXPECT_EQ(request.mainConfig.LogFileDirPath, GetParam().dir);
    EXPECT_EQ(request.mainConfig.LogRotationCriterion, GetParam().rotation);
    EXPECT_EQ(request.mainConfig.LogInsulationCriterion, GetParam().insulation);
    EXPECT_EQ(request.mainConfig.EnableMultiInstances, GetParam().multi);
}

// Words are compared whole, without regard to case but with their blanks: "MIXED" matches, while
// "mixed " and " monthly" leave the defaults. For "/lost<b>/kept</b>/too" the start of b discards
// "/lost", its end tag discards nothing, and "/too" is added to "/kept". With "<b/>" last nothing
// follows, so the path counts as missing.
INSTANTIATE_TEST_SUITE_P(
    MainConfig, MainConfigLogSettings,
    ::testing::Values(
        LogCase{kLogDir, "/var/log/qp", 0, 1, 0},
        LogCase{"<LogFileDirPath> /var/log/qp\n</LogFileDirPath>", " /var/log/qp\n", 0, 1, 0},
        LogCase{kLogDir + "<LogRotationCriterion>Monthly</LogRotationCriterion>"
                          "<LogInsulationCriterion>MIXED</LogInsulationCriterion>"
                          "<EnableMultiInstances>1</EnableMultiInstances>",
                "/var/log/qp", 1, 0, 1},
        LogCase{kLogDir + "<LogRotationCriterion>weekly</LogRotationCriterion>"
                          "<LogInsulationCriterion>mixed </LogInsulationCriterion>"
                          "<EnableMultiInstances> 3 instances</EnableMultiInstances>",
                "/var/log/qp", 0, 1, 3},
        LogCase{kLogDir + "<LogRotationCriterion> monthly</LogRotationCriterion>"
                          "<LogInsulationCriterion></LogInsulationCriterion>"
                          "<EnableMultiInstances>yes</EnableMultiInstances>",
                "/var/log/qp", 0, 1, 0},
        // Each occurrence replaces the earlier one, also when it is empty.
        LogCase{kLogDir + "<LogRotationCriterion>monthly</LogRotationCriterion>"
                          "<LogRotationCriterion/><LogInsulationCriterion>mixed"
                          "</LogInsulationCriterion><LogInsulationCriterion/>"
                          "<EnableMultiInstances>1</EnableMultiInstances><EnableMultiInstances/>",
                "/var/log/qp", 0, 1, 0},
        // Entities and character references are resolved; the element names
        // are exact and are recognised at any depth.
        LogCase{"<a><b><LogFileDirPath>/x&amp;y&#x41;</LogFileDirPath></b></a>"
                "<logfiledirpath>/ignored</logfiledirpath>",
                "/x&yA", 0, 1, 0},
        LogCase{"<LogFileDirPath><![CDATA[/c<d>]]></LogFileDirPath>", "/c<d>", 0, 1, 0},
        // The text of an element with children is what followed the start tag
        // of its last child.
        LogCase{"<LogFileDirPath>/lost<b>/kept</b>/too</LogFileDirPath>", "/kept/too", 0, 1, 0},
        LogCase{"<LogFileDirPath>/lost<b/></LogFileDirPath>", std::nullopt, 0, 1, 0}));

// The byte E9 is one character in ISO-8859-1 and becomes the two bytes C3 A9 in UTF-8. Element
// text and attribute values are both checked, since they reach the reader by different ways.
// mainFile is not used here because its declaration names UTF-8.
TEST(MainConfig, DocumentEncodingIsHonouredAndTextsAreUtf8) {
    ScratchDir scratch;
    RequestContext request;
    std::string text =
        "<?xml version=\"1.0\" "
        "encoding=\"ISO-8859-1\"?>\n<m><LogFileDirPath>/caf\xE9</LogFileDirPath>" +
        entry("name='\xE9t\xE9' title='A' configPath='/a'") + "</m>";
    Outcome o = readMain(request, &text);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(request.mainConfig.LogFileDirPath, "/caf\xC3\xA9");
    EXPECT_EQ(request.instanceName, "\xC3\xA9t\xC3\xA9");
}

TEST(MainConfig, TextThatCannotBeHeldFailsWithTheAllocationMessage) {
    ScratchDir scratch;
    RequestContext request;
    std::string text = mainFile("<LogFileDirPath>" + std::string(20000, 'p') + "</LogFileDirPath>" +
                                entry("name='a' title='A' configPath='/a'"));
    // The buffer grows in steps of 8192 bytes, so 20000 characters would need 24576. The limit of
    // 16384 stops it one step earlier, and the reading fails instead of cutting the path short.
    Outcome o = readMain(request, &text, 16384);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, "queryPumpMain: couldn't allocate memory for XML parser\n");
}

// ------------------------------------------------------------ instance file

// The required settings in the order they are reported, with the element
// name as the message spells it.
const std::vector<std::pair<std::string, std::string>> kRequired = {
    {"DBPath", "DBPath"},
    {"HtmlIncludeDir", "HtmlIncludeDir"},
    {"TempDir", "TempDir"},
    {"CgiUrl", "CgiUrl"},
    {"IconHelpUrl", "IconHelpUrl"},
    {"IconAddUrl", "IconAddUrl"},
    {"IconFirstPage", "IconFirstPage"},
    {"IconLastPage", "IconLastPage"},
    {"IconPrevPage", "IconPrevPage"},
    {"IconNextPage", "IconNextPage"},
    {"CssStyleSheetUrl", "CssStyleSheetUrl"},
    {"LabelNotSelected", "LabelNotSelected"},
    {"LabelInstance", "LabelInstance"},
    {"LabelDataSource", "LabelDataSource"},
    {"LabelQueryMode", "LabelQueryMode"},
    {"LabelFilterBy", "LabelFilterBy"},
    {"LabelAndFilterBy", "LabelAndFilterBy"},
    {"LabelOrderBy", "LabelOrderBy"},
    {"LabelGroupBy", "LabelGroupBy"},
    {"LabelAndGroupBy", "LabelAndGrouprBy"},
    {"LabelAggregate", "LabelAggregate"},
    {"LabelAndAggregate", "LabelAndAggregate"},
    {"LabelEqual", "LabelEqual"},
    {"LabelNotEqual", "LabelNotEqual"},
    {"LabelGreater", "LabelGreater"},
    {"LabelGreaterEqual", "LabelGreaterEqual"},
    {"LabelLesser", "LabelLesser"},
    {"LabelLesserEqual", "LabelLesserEqual"},
    {"LabelLike", "LabelLike"},
    {"LabelNotLike", "LabelNotLike"},
    {"LabelStartsWith", "LabelStartsWith"},
    {"LabelNotStartsWith", "LabelNotStartsWith"},
    {"LabelEndsWith", "LabelEndsWith"},
    {"LabelNotEndsWith", "LabelNotEndsWith"},
    {"LabelIsNull", "LabelIsNull"},
    {"LabelIsNotNull", "LabelIsNotNull"},
    {"LabelOutputFormat", "LabelOutputFormat"},
    {"LabelOutputHtml", "LabelOutputHtml"},
    {"LabelButtonReset", "LabelButtonReset"},
    {"LabelButtonGo", "LabelButtonGo"},
    {"LabelButtonGetUrl", "LabelButtonGetUrl"},
    {"LabelFunctionNone", "LabelFunctionNone"},
    {"LabelFunctionSum", "LabelFunctionSum"},
    {"LabelFunctionAvg", "LabelFunctionAvg"},
    {"LabelFunctionCount", "LabelFunctionCount"},
    {"LabelFunctionMin", "LabelFunctionMin"},
    {"LabelFunctionMax", "LabelFunctionMax"},
    {"LabelHelpPanelHeader", "LabelHelpPanelHeader"},
    {"LabelHelpPanelTruncation", "LabelHelpPanelTruncation"},
};

// Every text setting by its element name.
using S = InstanceSettings;
// Pairs each element name with a pointer to its field, so one loop can check them all. A new text
// setting belongs here; if it is not also in kRequired, the defaults test expects it to be
// std::nullopt when its element is absent.
const std::vector<std::pair<std::string, Text S::*>> kTextSettings = {
    {"DBPath", &S::DBPath},
    {"HtmlIncludeDir", &S::HtmlIncludeDir},
    {"TempDir", &S::TempDir},
    {"CgiUrl", &S::CgiUrl},
    {"IconHelpUrl", &S::IconHelpUrl},
    {"IconAddUrl", &S::IconAddUrl},
    {"IconFirstPage", &S::IconFirstPage},
    {"IconLastPage", &S::IconLastPage},
    {"IconPrevPage", &S::IconPrevPage},
    {"IconNextPage", &S::IconNextPage},
    {"CssStyleSheetUrl", &S::CssStyleSheetUrl},
    {"LabelDataTruncation", &S::LabelDataTruncation},
    {"LabelNotSelected", &S::LabelNotSelected},
    {"LabelInstance", &S::LabelInstance},
    {"LabelDataSource", &S::LabelDataSource},
    {"LabelQueryMode", &S::LabelQueryMode},
    {"LabelModeFilter", &S::LabelModeFilter},
    {"LabelModeAggregate", &S::LabelModeAggregate},
    {"LabelFilterBy", &S::LabelFilterBy},
    {"LabelAndFilterBy", &S::LabelAndFilterBy},
    {"LabelAnyValue", &S::LabelAnyValue},
    {"LabelEqual", &S::LabelEqual},
    {"LabelNotEqual", &S::LabelNotEqual},
    {"LabelGreater", &S::LabelGreater},
    {"LabelGreaterEqual", &S::LabelGreaterEqual},
    {"LabelLesser", &S::LabelLesser},
    {"LabelLesserEqual", &S::LabelLesserEqual},
    {"LabelLike", &S::LabelLike},
    {"LabelNotLike", &S::LabelNotLike},
    {"LabelStartsWith", &S::LabelStartsWith},
    {"LabelNotStartsWith", &S::LabelNotStartsWith},
    {"LabelEndsWith", &S::LabelEndsWith},
    {"LabelNotEndsWith", &S::LabelNotEndsWith},
    {"LabelIsNull", &S::LabelIsNull},
    {"LabelIsNotNull", &S::LabelIsNotNull},
    {"LabelOutputFormat", &S::LabelOutputFormat},
    {"LabelOutputHtml", &S::LabelOutputHtml},
    {"LabelOutputXml", &S::LabelOutputXml},
    {"LabelOutputXmlZip", &S::LabelOutputXmlZip},
    {"LabelOutputCsv", &S::LabelOutputCsv},
    {"LabelOutputDbf", &S::LabelOutputDbf},
    {"LabelOutputShapefile", &S::LabelOutputShapefile},
    {"LabelOutputSpatialite", &S::LabelOutputSpatialite},
    {"LabelButtonReset", &S::LabelButtonReset},
    {"LabelButtonGo", &S::LabelButtonGo},
    {"LabelButtonGetUrl", &S::LabelButtonGetUrl},
    {"LabelOrderBy", &S::LabelOrderBy},
    {"LabelGroupBy", &S::LabelGroupBy},
    {"LabelAndGroupBy", &S::LabelAndGroupBy},
    {"LabelAggregate", &S::LabelAggregate},
    {"LabelAndAggregate", &S::LabelAndAggregate},
    {"LabelFunctionNone", &S::LabelFunctionNone},
    {"LabelFunctionSum", &S::LabelFunctionSum},
    {"LabelFunctionAvg", &S::LabelFunctionAvg},
    {"LabelFunctionCount", &S::LabelFunctionCount},
    {"LabelFunctionMin", &S::LabelFunctionMin},
    {"LabelFunctionMax", &S::LabelFunctionMax},
    {"LabelHelpPanelHeader", &S::LabelHelpPanelHeader},
    {"LabelHelpPanelTruncation", &S::LabelHelpPanelTruncation},
    {"ExtraDataDir", &S::ExtraDataDir},
};

// The text goes in unescaped, so markup inside it is parsed. An empty text gives a start and an
// end tag with nothing between them. With text that holds no newline, each element takes exactly
// one line.
std::string element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">\n";
}

// Every required element with the text "v-<name>", except those named.
std::string requiredElements(const std::vector<std::string>& except = {}) {
    std::string xml;
    // Exclusion goes by the element name, the first of the pair, and not by the spelling used in
    // the message. The elements come out in kRequired order, one to a line.
    for (const auto& [name, reported] : kRequired)
        if (std::find(except.begin(), except.end(), name) == except.end())
            xml += element(name, "v-" + name);
    return xml;
}

std::string instanceFile(const std::string& body) {
    return kXml + "<queryPumpInstance>\n" + body + "</queryPumpInstance>\n";
}

// Reads an instance file of the given text in-process.
struct InstanceRead {
    RequestContext request;
    // Differs from both 0 and 1, so a result that was not assigned cannot pass for an outcome of
    // the reader.
    int result = -1;
    std::string err;

    // The whole reading happens in the constructor, and the directory with its file is gone when
    // it returns. Tests then look at the settings, result and messages of the finished object.
    explicit InstanceRead(const std::string& text, long long maxCapacity = INT_MAX) {
        ScratchDir scratch;
        std::string path = scratch.path() + "/instance.xml";
        writeFile(path, text);
        // Capturing starts after the file is written, so err holds the reader's output and nothing
        // from the setup.
        testing::internal::CaptureStderr();
        result = readInstanceConfig(path, request.settings, maxCapacity);
        err = testing::internal::GetCapturedStderr();
    }
};

TEST(InstanceConfig, EveryTextSettingReadsItsOwnElement) {
    std::string body;
    // Each element gets a text naming itself. Two elements stored in one field, or swapped, would
    // then give a mismatch that the shared text "x" would hide. All required names are among them,
    // so the reading succeeds.
    for (const auto& [name, member] : kTextSettings) body += element(name, "text of " + name);
    InstanceRead read(instanceFile(body));
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.err, "");
    for (const auto& [name, member] : kTextSettings)
        EXPECT_EQ(read.request.settings.*member, "text of " + name) << name;
}

// The file holds the required elements and nothing else, so each value checked here is what a
// setting has when its element is absent. For the three limits -1 means no limit, and for the
// request method 0 means GET.
TEST(InstanceConfig, DefaultsOfTheOptionalSettings) {
    InstanceRead read(instanceFile(requiredElements()));
    ASSERT_EQ(read.result, 1);
    EXPECT_EQ(read.err, "");
    const S& s = read.request.settings;
    EXPECT_EQ(s.EnableTextXml, 1);
    EXPECT_EQ(s.FullBlobXml, 0);
    EXPECT_EQ(s.FullXmlColumnInfos, 1);
    EXPECT_EQ(s.TimestampsLocalTime, 1);
    EXPECT_EQ(s.HttpRequestMethod, 0);
    EXPECT_EQ(s.MaxResultSetRows, -1);
    EXPECT_EQ(s.MaxHelpResultSetRows, -1);
    EXPECT_EQ(s.MaxRowsPerHtmlPage, -1);
    EXPECT_EQ(s.ExtraDataSubdirs, 0);
    EXPECT_TRUE(s.HiddenView.empty());
    EXPECT_TRUE(s.ExtraDataFile.empty());
    for (const auto& [name, member] : kTextSettings) {
        bool required = false;
        // A text setting is optional when its name is not in kRequired. Such a setting must be
        // unset, not an empty string.
        for (const auto& r : kRequired) required = required || r.first == name;
        if (!required) {
            EXPECT_EQ(s.*member, std::nullopt) << name;
        }
    }
}

// Number settings: element, texts of its occurrences in order -> value.
struct NumberCase {
    std::string name;
    // One element is written for each string, in this order. {"0", ""} therefore tests what an
    // empty element does to a value set before it.
    std::vector<std::string> texts;
    int expected;
};

// Returns a pointer to a member, not a value, so the caller can apply it to the settings it has
// just read.
int S::*numberMember(const std::string& name) {
    if (name == "EnableTextXml") return &S::EnableTextXml;
    if (name == "FullBlobXml") return &S::FullBlobXml;
    if (name == "FullXmlColumnInfos") return &S::FullXmlColumnInfos;
    if (name == "TimestampsLocalTime") return &S::TimestampsLocalTime;
    if (name == "HttpRequestMethod") return &S::HttpRequestMethod;
    if (name == "MaxResultSetRows") return &S::MaxResultSetRows;
    if (name == "MaxHelpResultSetRows") return &S::MaxHelpResultSetRows;
    if (name == "MaxRowsPerHtmlPage") return &S::MaxRowsPerHtmlPage;
    if (name == "ExtraDataSubdirs") return &S::ExtraDataSubdirs;
    // ADD_FAILURE marks the test as failed but does not leave the function, so a valid member is
    // still returned for the caller to use.
    ADD_FAILURE() << "no number setting " << name;
    return &S::EnableTextXml;
}

class InstanceConfigNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(InstanceConfigNumbers, ParseByTheirKind) {
    const NumberCase& c = GetParam();
    std::string body = requiredElements();
    // The occurrences come after the required elements, whose names do not overlap with the number
    // settings.
    for (const std::string& text : c.texts) body += element(c.name, text);
    InstanceRead read(instanceFile(body));
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.request.settings.*numberMember(c.name), c.expected);
}

// An empty flag goes back to its own default, so {"0", ""} gives 1 for EnableTextXml while {"1",
// ""} gives 0 for FullBlobXml. Other text is converted as an integer, where "no" is 0 and " 7 " is
// 7. Numbers too large for an int stop at INT_MAX. The value -2147483649 lies one below the
// smallest int and still ends up as no limit.
INSTANTIATE_TEST_SUITE_P(
    InstanceConfig, InstanceConfigNumbers,
    ::testing::Values(
        // flags: reset to the default, then the integer conversion
        NumberCase{"EnableTextXml", {""}, 1}, NumberCase{"EnableTextXml", {"0"}, 0},
        NumberCase{"EnableTextXml", {"no"}, 0}, NumberCase{"EnableTextXml", {" 7 "}, 7},
        NumberCase{"EnableTextXml", {"0", ""}, 1}, NumberCase{"FullBlobXml", {"1"}, 1},
        NumberCase{"FullBlobXml", {"1", ""}, 0}, NumberCase{"FullXmlColumnInfos", {"0"}, 0},
        NumberCase{"FullXmlColumnInfos", {""}, 1}, NumberCase{"TimestampsLocalTime", {"0"}, 0},
        NumberCase{"TimestampsLocalTime", {"yes"}, 0},
        NumberCase{"TimestampsLocalTime", {"0", ""}, 1}, NumberCase{"ExtraDataSubdirs", {"1"}, 1},
        NumberCase{"ExtraDataSubdirs", {"1", ""}, 0},
        NumberCase{"ExtraDataSubdirs", {"99999999999"}, INT_MAX},
        // limits: below 1, none or no number is -1 (no limit)
        NumberCase{"MaxResultSetRows", {"25"}, 25}, NumberCase{"MaxResultSetRows", {"0"}, -1},
        NumberCase{"MaxResultSetRows", {"-5"}, -1}, NumberCase{"MaxResultSetRows", {"abc"}, -1},
        NumberCase{"MaxResultSetRows", {" 25 rows"}, 25},
        NumberCase{"MaxResultSetRows", {"25", ""}, -1},
        NumberCase{"MaxHelpResultSetRows", {"1"}, 1},
        NumberCase{"MaxHelpResultSetRows", {"-2147483649"}, -1},
        NumberCase{"MaxRowsPerHtmlPage", {"10", "20"}, 20},
        NumberCase{"MaxRowsPerHtmlPage", {"99999999999"}, INT_MAX},
        // the request method: POST in any letters, everything else GET
        NumberCase{"HttpRequestMethod", {"POST"}, 1}, NumberCase{"HttpRequestMethod", {"post"}, 1},
        NumberCase{"HttpRequestMethod", {"get"}, 0}, NumberCase{"HttpRequestMethod", {"PUT"}, 0},
        NumberCase{"HttpRequestMethod", {""}, 0}, NumberCase{"HttpRequestMethod", {" POST"}, 0},
        NumberCase{"HttpRequestMethod", {"POST", "x"}, 0}),
    [](const ::testing::TestParamInfo<NumberCase>& info) {
        // gtest needs unique test names made of letters, digits and underscores. The index
        // separates cases for the same setting: the first is EnableTextXml0 and the sixth
        // FullBlobXml5.
        return info.param.name + std::to_string(info.index);
    });

// DBPath and LabelNotSelected are left out of the required block, so their values can only come
// from the elements written here. The empty second LabelOutputCsv unsets an optional text, which
// does not affect the result.
TEST(InstanceConfig, TextsKeepTheirBlanksAndLaterElementsReplaceEarlierOnes) {
    InstanceRead read(instanceFile(
        requiredElements({"LabelNotSelected", "DBPath"}) + element("DBPath", "/first.sqlite") +
        element("DBPath", "\n  /second.sqlite \n") + element("LabelNotSelected", "(none)") +
        element("LabelDataTruncation", "cut") + element("LabelOutputCsv", "csv") +
        element("LabelOutputCsv", "")));
    EXPECT_EQ(read.result, 1);
    const S& s = read.request.settings;
    EXPECT_EQ(s.DBPath, "\n  /second.sqlite \n");
    EXPECT_EQ(s.LabelNotSelected, "(none)");
    EXPECT_EQ(s.LabelDataTruncation, "cut");
    EXPECT_EQ(s.LabelOutputCsv, std::nullopt);
}

// The required check looks at the state after the whole file is read, so a valid DBPath earlier in
// the file does not help once an empty one follows.
TEST(InstanceConfig, EmptySecondRequiredElementClearsIt) {
    InstanceRead read(instanceFile(requiredElements() + element("DBPath", "")));
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.err, "queryPump: invalid/missing <DBPath> !!\n");
}

// Unlike the single texts, an empty element does not clear a list; it is skipped. Blanks are kept
// and duplicates are not merged, so "b", "", " a ", "b" gives three entries. The two lists are
// mixed in the file but do not affect each other.
TEST(InstanceConfig, ListsCollectTheirNonEmptyElementsInOrder) {
    InstanceRead read(
        instanceFile(element("HiddenView", "b") + requiredElements() + element("HiddenView", "") +
                     element("ExtraDataFile", "/data/readme.txt") + element("HiddenView", " a ") +
                     element("ExtraDataFile", "/data/licence.txt") + element("HiddenView", "b")));
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.request.settings.HiddenView, (std::vector<std::string>{"b", " a ", "b"}));
    EXPECT_EQ(read.request.settings.ExtraDataFile,
              (std::vector<std::string>{"/data/readme.txt", "/data/licence.txt"}));
}

TEST(InstanceConfig, EveryMissingSettingIsReportedInOrder) {
    // One optional setting makes the file well-formed but supplies nothing required, so the check
    // has to go through the complete table without stopping at the first gap.
    InstanceRead none(instanceFile("<LabelDataTruncation>x</LabelDataTruncation>"));
    EXPECT_EQ(none.result, 0);
    std::string all;
    for (const auto& [name, reported] : kRequired)
        all += "queryPump: invalid/missing <" + reported + "> !!\n";
    EXPECT_EQ(none.err, all);

    // The names are passed in a different order from the expected messages: the order of the
    // reports comes from the reader and not from the list given here.
    InstanceRead three(
        instanceFile(requiredElements({"LabelAndGroupBy", "CgiUrl", "LabelIsNull"})));
    EXPECT_EQ(three.result, 0);
    EXPECT_EQ(three.err,
              "queryPump: invalid/missing <CgiUrl> !!\n"
              "queryPump: invalid/missing <LabelAndGrouprBy> !!\n"
              "queryPump: invalid/missing <LabelIsNull> !!\n");
}

// The blank in "<TempDir >" is allowed by XML and is not part of the name. The variants in other
// letters stand before and after the real element, so neither an earlier nor a later one may
// supply or replace its value.
TEST(InstanceConfig, ElementNamesAreExactAndFoundAtAnyDepth) {
    InstanceRead read(
        instanceFile("<group><inner>" + requiredElements({"TempDir"}) +
                     "</inner></group><tempdir>/t</tempdir><TempDir >/tmp/qp</TempDir>"
                     "<Tempdir>/x</Tempdir>"));
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.err, "");
    EXPECT_EQ(read.request.settings.TempDir, "/tmp/qp");
}

TEST(InstanceConfig, MissingFileFails) {
    auto request = std::make_unique<RequestContext>();
    testing::internal::CaptureStderr();
    EXPECT_EQ(readInstanceConfig("/no/such/instance.xml", request->settings), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "queryPumpInstance: cannot open /no/such/instance.xml\n");
}

// The scratch directory itself is passed as the file: it opens but cannot be read, as in the main
// file's test.
TEST(InstanceConfig, UnreadableFileFailsWithTheReadError) {
    ScratchDir scratch;
    auto request = std::make_unique<RequestContext>();
    testing::internal::CaptureStderr();
    EXPECT_EQ(readInstanceConfig(scratch.path(), request->settings), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "queryPumpInstance: XML Read error\n");
}

TEST(InstanceConfig, ParseErrorEndsTheReadingKeepingWhatCameBefore) {
    InstanceRead read(kXml + "<queryPumpInstance>\n" + element("HtmlIncludeDir", "/inc") +
                      "<broken>\n" + requiredElements({"HtmlIncludeDir"}) +
                      "</queryPumpInstance>\n");
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.err, "queryPumpInstance: XML parse error at line " +
                            std::to_string(4 + static_cast<int>(kRequired.size())) +
                            ":\nmismatched tag\n");
    // Values stored before the error are not rolled back, so settings can be partly filled when
    // the result is 0.
    EXPECT_EQ(read.request.settings.HtmlIncludeDir, "/inc");
}

TEST(InstanceConfig, TextsOfAnySizeAreReadWhole) {
    // Larger than one read block and than the first buffer, split across
    // blocks, with a character reference at the block boundary.
    std::string label(3 * 8192 + 17, 'L');
    // A parser may hand over one text in several pieces, here at least at the reference and at
    // block ends. The value is right only if the pieces are joined in order. Each label has 24593
    // characters, so the whole of 49187 takes seven steps of 8192.
    std::string text = instanceFile(requiredElements({"LabelInstance"}) + "<LabelInstance>" +
                                    label + "&amp;" + label + "</LabelInstance>");
    InstanceRead read(text);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.request.settings.LabelInstance, label + "&" + label);

    // 4 MiB, or 512 buffer steps, in one element.
    std::string big(4 << 20, 'b');
    InstanceRead large(instanceFile(requiredElements({"CgiUrl"}) + element("CgiUrl", big)));
    EXPECT_EQ(large.result, 1);
    EXPECT_EQ(large.request.settings.CgiUrl, big);
}

// 40000 characters need five steps, 40960 bytes, and the limit allows four. The only message is
// the one about memory: CgiUrl is not reported as missing as well.
TEST(InstanceConfig, TextThatCannotBeHeldFailsWithTheAllocationMessage) {
    InstanceRead read(
        instanceFile(requiredElements({"CgiUrl"}) + element("CgiUrl", std::string(40000, 'u'))),
        32768);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.err, "queryPumpInstance: couldn't allocate memory for XML parser\n");
}

#if !defined(__SANITIZE_ADDRESS__)
// The text of 32 MiB takes 4096 steps. Copying everything at each step would move about 69 GB in
// total, against 32 MiB of actual content.
TEST(InstanceConfig, HugeTextsAreReadInTimeProportionalToTheirSize) {
    // Growing by 8192 bytes must not copy the whole text each time.
    std::string huge(32 << 20, 'h');
    // The clock also covers building the text and writing the file, so the bound below is wide. It
    // is meant to tell linear growth from quadratic, not to measure speed.
    auto start = std::chrono::steady_clock::now();
    InstanceRead read(instanceFile(requiredElements({"CgiUrl"}) + element("CgiUrl", huge)));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.request.settings.CgiUrl->size(), huge.size());
    EXPECT_LT(seconds, 20.0);
}
#endif

// ---------------------------------------------------------- charData buffer

TEST(CharData, GrowsInStepsOf8192UntilTheTextFits) {
    // A new buffer already has its first 8192 bytes, so the first step of the loop fills it
    // exactly without growing.
    CharData data;
    EXPECT_EQ(data.capacity, 8192);
    std::string expected;
    struct Step {
        int length;
        int capacity;
    };
    // The totals are 8192, 8193, 28193, 28193, 32768 and 32769. A total equal to the capacity
    // still fits, and one byte more adds a step. The 20000 bytes need two steps in a single call,
    // as 24576 would be too small. An empty text succeeds and changes nothing.
    for (Step step : {Step{8192, 8192}, Step{1, 16384}, Step{20000, 32768}, Step{0, 32768},
                      Step{4575, 32768}, Step{1, 40960}}) {
        // The letter depends on the length so far, which gives the non-empty pieces different
        // letters: a, c, d, j and i. A piece that was lost or put in the wrong place while growing
        // would show in the final comparison.
        std::string text(static_cast<size_t>(step.length),
                         static_cast<char>('a' + expected.size() % 26));
        EXPECT_TRUE(appendCharData(data, text.data(), step.length));
        expected += text;
        EXPECT_EQ(data.capacity, step.capacity) << expected.size();
        EXPECT_EQ(data.length, static_cast<int>(expected.size()));
    }
    EXPECT_EQ(data.text(), expected);
    EXPECT_FALSE(data.failed);
}

TEST(CharData, NeverGrowsPastTheLargestInt) {
    CharData data;
    // Pretend the buffer already holds nearly 2 GiB; the next text cannot
    // fit any int capacity, so nothing may be written.
    data.length = INT_MAX - 100;
    data.capacity = INT_MAX - 100;
    std::string text(200, 'x');
    EXPECT_FALSE(appendCharData(data, text.data(), 200));
    EXPECT_TRUE(data.failed);
    // A refused text leaves length and capacity as they were; the failed flag is what records the
    // refusal.
    EXPECT_EQ(data.length, INT_MAX - 100);
    EXPECT_EQ(data.capacity, INT_MAX - 100);
    // Puts back values that match the buffer really held before data is destroyed, since the ones
    // set above describe memory that does not exist.
    data.length = 0;
    data.capacity = 8192;
}

}  // namespace
