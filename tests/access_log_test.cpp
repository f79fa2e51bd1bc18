// The access log: the four file-name forms, local time against UTC, the line
// with its elapsed milliseconds and CGI variables, and lost lines.
#include "log/access_log.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "cgi/exchange.h"
#include "support/harness.h"

using namespace qp;

namespace {

// 2014-03-05 23:30:07 UTC; 2014-03-06 08:30:07 nine hours east.
constexpr int64_t kStart = 1394062207;

// Sets TZ for the test and restores it afterwards.
class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        // The old value is copied before setenv can invalidate getenv's pointer. An unset TZ
        // leaves previous_ empty, which the destructor tells apart from a TZ set to an empty text.
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        // The C library keeps the zone it has parsed; tzset makes it read the changed TZ.
        tzset();
    }
    ~TimeZone() {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> previous_;
};

// A request with a fixed start time and directory, so that the expected file name depends on the
// three criteria alone. Insulation 1 puts the instance name into it, rotation 1 shortens the date
// to year and month.
RequestContext logRequest(int insulation, int rotation, int localTime) {
    RequestContext request;
    request.startTime = kStart;
    request.mainConfig.LogFileDirPath = "/var/log/qp";
    request.instanceName = "main";
    request.mainConfig.LogInsulationCriterion = insulation;
    request.mainConfig.LogRotationCriterion = rotation;
    request.settings.TimestampsLocalTime = localTime;
    return request;
}

struct NameCase {
    int insulation;
    int rotation;
    int localTime;
    std::string path;
};

class AccessLogName : public ::testing::TestWithParam<NameCase> {};

TEST_P(AccessLogName, FollowsInsulationRotationAndTimeZone) {
    // POSIX zone texts count westward, so "EAST-9" lies nine hours ahead of UTC. kStart is then
    // already 6 March locally while UTC still has 5 March, which makes the two settings yield
    // different names.
    TimeZone zone("EAST-9");
    const NameCase& c = GetParam();
    RequestContext request = logRequest(c.insulation, c.rotation, c.localTime);
    buildLogFileName(request);
    EXPECT_EQ(request.logFilePath, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    AccessLog, AccessLogName,
    ::testing::Values(NameCase{1, 0, 0, "/var/log/qp/queryPumpLog_main_20140305.log"},
                      NameCase{1, 1, 0, "/var/log/qp/queryPumpLog_main_201403.log"},
                      NameCase{0, 0, 0, "/var/log/qp/queryPumpLog_20140305.log"},
                      NameCase{0, 1, 0, "/var/log/qp/queryPumpLog_201403.log"},
                      // Local time (the default) files the request under the local date.
                      NameCase{1, 0, 1, "/var/log/qp/queryPumpLog_main_20140306.log"},
                      NameCase{0, 0, 1, "/var/log/qp/queryPumpLog_20140306.log"}));

TEST(AccessLog, LocalDateMayLieInAnotherYear) {
    TimeZone zone("WEST+5");
    // Five hours behind UTC: the local date falls back across the new year, so month and year must
    // both come from the same conversion.
    RequestContext request = logRequest(1, 1, 0);
    request.startTime = 978307200 + 3 * 3600;  // 2001-01-01 03:00 UTC, 22:00 the day before
    buildLogFileName(request);
    EXPECT_EQ(request.logFilePath, "/var/log/qp/queryPumpLog_main_200101.log");
    request.settings.TimestampsLocalTime = 1;
    // Building again on the same request replaces the earlier path.
    buildLogFileName(request);
    EXPECT_EQ(request.logFilePath, "/var/log/qp/queryPumpLog_main_200012.log");
}

struct ElapsedCase {
    struct timeval start;
    struct timeval now;
    long long milliseconds;
};

class AccessLogElapsed : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(AccessLogElapsed, RoundsTowardZero) {
    EXPECT_EQ(elapsedMilliseconds(GetParam().start, GetParam().now), GetParam().milliseconds);
}

// The first case runs 1500 microseconds and gives 1; cutting both clocks to milliseconds before
// subtracting would give 11001 - 10999 = 2. The fourth borrows a second for the microseconds: 2 s
// - 100000 us = 1900 ms. The last covers a span whose microseconds exceed 32 bits.
INSTANTIATE_TEST_SUITE_P(AccessLog, AccessLogElapsed,
                         ::testing::Values(ElapsedCase{{10, 999500}, {11, 1000}, 1},
                                           ElapsedCase{{10, 0}, {10, 999}, 0},
                                           ElapsedCase{{10, 0}, {10, 1999}, 1},
                                           ElapsedCase{{5, 200000}, {7, 100000}, 1900},
                                           ElapsedCase{{5, 5}, {5, 5}, 0},
                                           ElapsedCase{{0, 999999}, {1000000, 0}, 999999000}));

// The cut is at the first question mark, so later ones go with the query; a text without one is
// kept whole.
TEST(AccessLog, StripQueryString) {
    EXPECT_EQ(stripQueryString("/cgi-bin/qp?in=main"), "/cgi-bin/qp");
    EXPECT_EQ(stripQueryString("/cgi-bin/qp"), "/cgi-bin/qp");
    EXPECT_EQ(stripQueryString("?a?b"), "");
    EXPECT_EQ(stripQueryString("/a?b?c"), "/a");
    EXPECT_EQ(stripQueryString(""), "");
}

// Sets (or with nullptr removes) CGI variables for the test.
class Variables {
  public:
    // Saves the old value of a variable before changing it. A name belongs in the list once: the
    // destructor restores front to back, so a second entry would put back the value set by the
    // first.
    Variables(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (auto [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~Variables() {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A log line with its elapsed milliseconds taken out (into *elapsed) and
// replaced by "<ms>"; the line as it is when that field is not a number.
std::string withoutElapsed(const std::string& line, long long* elapsed) {
    // The closing bracket, quote and comma of the timestamp lead up to the number: in
    // ...:07]",12,"GET" the three skipped characters leave start at the 1 of 12.
    size_t start = line.find("]\",");
    if (start == std::string::npos) return line;
    start += 3;
    size_t end = start;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    // *elapsed keeps the caller's value here; the tests start it at -1, so a missing number also
    // fails their lower bound.
    if (end == start || end >= line.size() || line[end] != ',') return line;
    *elapsed = std::stoll(line.substr(start, end - start));
    return line.substr(0, start) + "<ms>" + line.substr(end);
}

class AccessLogLine : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/qp-log-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { qptest::shell("rm -rf '" + dir_ + "'"); }

    // A filter download request of instance main, started just now.
    RequestContext download() {
        // Insulation 1, daily rotation and UTC give the name that logText() reads; a test that
        // changes one of them has to build the name again and read another file.
        RequestContext request = logRequest(1, 0, 0);
        request.mainConfig.LogFileDirPath = dir_;
        request.vw = "roads";
        request.q = "filter";
        request.filterRows.push_back({0, "name", OpStartsWith, "Via"});
        request.fmt = "csv";
        request.bytesSent = 1234;
        // The logged date comes from the fixed startTime, the elapsed time from this real clock,
        // so the date can be compared exactly while the milliseconds are only bounded.
        gettimeofday(&request.startClock, nullptr);
        // Has to follow the change of LogFileDirPath, which goes into the path.
        buildLogFileName(request);
        return request;
    }

    std::string logText() { return qptest::readFile(dir_ + "/queryPumpLog_main_20140305.log"); }

    std::string dir_;
    // The CGI variables of the request come from the environment.
    StdioTransport stdio_;
    // Built on stdio_, so it is declared after it and destroyed before it.
    Exchange exchange_{stdio_};
};

TEST_F(AccessLogLine, WritesOneLinePerDownload) {
    TimeZone zone("UTC0");
    // The logged path comes from REQUEST_URI without its query; the logged query is composed from
    // the request's fields, which is why it holds more parameters than this URI.
    Variables vars{{"REMOTE_ADDR", "192.0.2.7"},
                   {"REQUEST_METHOD", "GET"},
                   {"REQUEST_URI", "/cgi-bin/qp?in=main&vw=roads"}};
    RequestContext request = download();
    writeAccessLog(request);
    request.bytesSent = 99;
    // An absent format is logged as an empty "fmt=", keeping the parameter in the line.
    request.fmt.reset();
    writeAccessLog(request);

    std::string text = logText();
    size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos) << text;
    long long first = -1, second = -1;
    const std::string start =
        "\"192.0.2.7\",\"[05/Mar/2014:23:30:07]\",<ms>,\"GET\",\"/cgi-bin/qp\","
        "\"?in=main&vw=roads&q=filter&cnt=1&c0=name&x0=sw&v0=Via&fmt=";
    EXPECT_EQ(withoutElapsed(text.substr(0, end + 1), &first), start + "csv&go=go\",200,1234\n");
    // Compares all the text after the first newline, so the second write must have appended
    // exactly one line.
    EXPECT_EQ(withoutElapsed(text.substr(end + 1), &second), start + "&go=go\",200,99\n");
    // Started just now: a few milliseconds at most.
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 5000);
    // Both lines measure from the same startClock, so the later one cannot show less time.
    EXPECT_GE(second, first);
}

TEST_F(AccessLogLine, MissingVariablesAreDashesAndTimesMayBeLocal) {
    TimeZone zone("EAST-9");
    // nullptr removes the variables, even if the environment running the tests has them.
    Variables vars{{"REMOTE_ADDR", nullptr}, {"REQUEST_METHOD", nullptr}, {"REQUEST_URI", nullptr}};
    RequestContext request = download();
    request.settings.TimestampsLocalTime = 1;
    // download() built the name for the UTC day; after the switch to local time it has to be built
    // again to point at the file of 6 March.
    buildLogFileName(request);
    // Moving the start back shows that whole seconds count into the milliseconds, without the test
    // having to wait.
    request.startClock.tv_sec -= 2;
    writeAccessLog(request);
    std::string text = qptest::readFile(dir_ + "/queryPumpLog_main_20140306.log");
    long long elapsed = -1;
    EXPECT_EQ(withoutElapsed(text, &elapsed),
              "\"-\",\"[06/Mar/2014:08:30:07]\",<ms>,\"-\",\"-\",\"?in=main&vw=roads&q=filter"
              "&cnt=1&c0=name&x0=sw&v0=Via&fmt=csv&go=go\",200,1234\n");
    // Two seconds earlier than now.
    EXPECT_GE(elapsed, 2000);
    EXPECT_LT(elapsed, 7000);
}

TEST_F(AccessLogLine, LongLinesOfConcurrentRequestsNeverInterleave) {
    TimeZone zone("UTC0");
    const int kProcesses = 6, kLines = 40;
    // The children start writing together, when the pipe closes.
    int gate[2];
    // The pipe serves as a starting gate and carries no data: a child's read blocks while a write
    // end is open anywhere and returns 0 once the last one is closed.
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = fork();
        if (child == 0) {
            // A child inherits the write end too; keeping it open would leave the children waiting
            // for an end of file that cannot come.
            close(gate[1]);
            char byte;
            while (read(gate[0], &byte, 1) > 0) {
            }
            RequestContext request = download();
            // One letter per process, repeated 60000 times: a line written in pieces would leave
            // room for another process's bytes, and a foreign letter or a broken run reveals them.
            request.filterRows[0].value = std::string(60000, static_cast<char>('a' + p));
            for (int i = 0; i < kLines; ++i) writeAccessLog(request);
            // Leaves without returning into the test framework, so that the child neither reports
            // results nor runs TearDown, which would delete the directory under the others.
            _exit(0);
        }
        children.push_back(child);
    }
    close(gate[0]);
    // Closing the parent's write end opens the gate.
    close(gate[1]);
    // The log is read after the last writer has ended; earlier, lines could still be missing.
    for (pid_t child : children) waitpid(child, nullptr, 0);

    std::string text = logText();
    int lines = 0;
    for (size_t start = 0; start < text.size(); ++lines) {
        size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(start, end - start);
        size_t value = line.find("v0=");
        ASSERT_NE(value, std::string::npos) << lines;
        // The letter after "v0=" names the writer; the full run of it followed by the line's usual
        // tail shows that nothing came between.
        char letter = line[value + 3];
        EXPECT_NE(line.find("v0=" + std::string(60000, letter) + "&fmt=csv&go=go\",200,1234"),
                  std::string::npos)
            << "line " << lines << " is mixed";
        start = end + 1;
    }
    // 6 processes with 40 lines make 240: a write that overwrote another's line instead of
    // appending would lower the count.
    EXPECT_EQ(lines, kProcesses * kLines);
}

// What the client or the web server put into the address, the method or the
// path can neither end its field nor the line: a CSV reader finds eight
// fields in every line, and ordinary texts keep their bytes.
TEST_F(AccessLogLine, FieldsFromTheRequestCannotAddFieldsOrLines) {
    TimeZone zone("UTC0");
    // Quotes, backslashes and control characters are expected percent-encoded (a quote as %22, a
    // line feed as %0A). Commas stay, being harmless inside a quoted field, and so do UTF-8 bytes
    // and escapes already present: %22 does not become %2522.
    const struct {
        const char* address;
        const char* method;
        const char* uri;
        const char* fields;  // the three fields as logged
    } cases[] = {
        {"192.0.2.7", "GET", "/cgi-bin/querypump/queryPump?in=main",
         "\"192.0.2.7\",\"[05/Mar/2014:23:30:07]\",<ms>,\"GET\",\"/cgi-bin/querypump/queryPump\""},
        {"192.0.2.7", "GET", "/cgi-bin/x\",forged-field,\"y/../queryPump?in=main",
         "\"192.0.2.7\",\"[05/Mar/2014:23:30:07]\",<ms>,\"GET\","
         "\"/cgi-bin/x%22,forged-field,%22y/../queryPump\""},
        {"192.0.2.7", "GET", "/a%22b\\c\r\n\"1.2.3.4\",\"x\t\x7f\x01?q",
         "\"192.0.2.7\",\"[05/Mar/2014:23:30:07]\",<ms>,\"GET\",\"/"
         "a%22b%5Cc%0D%0A%221.2.3.4%22,%22x%09%7F%01\""},
        {"\"::1\",\"x", "PO\"ST", "/caf\xc3\xa9 d%C3%A9j%C3%A0",
         "\"%22::1%22,%22x\",\"[05/Mar/2014:23:30:07]\",<ms>,\"PO%22ST\",\"/caf\xc3\xa9 "
         "d%C3%A9j%C3%A0\""},
    };
    for (const auto& c : cases) {
        // Lives for one round, so the environment is restored before the next case sets its own.
        Variables vars{
            {"REMOTE_ADDR", c.address}, {"REQUEST_METHOD", c.method}, {"REQUEST_URI", c.uri}};
        RequestContext request = download();
        writeAccessLog(request);
        std::string text = logText();
        // Clears the log so that the next round finds its own line alone. The asterisk stands
        // outside the quotes for the shell to expand it.
        qptest::shell("rm -f '" + dir_ + "'/*");
        long long elapsed = -1;
        EXPECT_EQ(withoutElapsed(text, &elapsed), std::string(c.fields) +
                                                      ",\"?in=main&vw=roads&q=filter&cnt=1&c0=name&"
                                                      "x0=sw&v0=Via&fmt=csv&go=go\",200,1234\n")
            << c.uri;
        // Python's csv module reads the line as eight fields.
        qptest::writeFile(dir_ + "/line.csv", text);
        // newline="" hands line ends to the csv module untranslated, so a raw carriage return or
        // line feed would show as a further row. The eight fields are address, time, milliseconds,
        // method, path, query, status and bytes.
        EXPECT_EQ(qptest::shell("python3 -c 'import csv,sys; "
                                "rows=list(csv.reader(open(sys.argv[1], newline=\"\"))); "
                                "print(len(rows), [len(r) for r in rows])' '" +
                                dir_ + "/line.csv'"),
                  "1 [8]\n")
            << c.uri;
        qptest::shell("rm -f '" + dir_ + "'/*");
    }
}

TEST_F(AccessLogLine, ALineThatCannotBeWrittenIsReportedWithThePathAndTheReason) {
    RequestContext request = download();
    // The subdirectory does not exist, so opening the log fails with ENOENT, the reason expected
    // in the message.
    request.mainConfig.LogFileDirPath = dir_ + "/missing";
    buildLogFileName(request);
    // Capturing starts before the write, since the message goes to standard error during it.
    testing::internal::CaptureStderr();
    writeAccessLog(request);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "queryPump: cannot write the access log '" +
                                                          *request.logFilePath +
                                                          "': No such file or directory\n");
    // The empty listing shows that the failed write created neither the directory nor a file
    // elsewhere in dir_.
    EXPECT_EQ(qptest::shell("ls -A '" + dir_ + "'"), "");
}

}  // namespace
