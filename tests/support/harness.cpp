/*
 * Sets up throwaway installations of the program under test, runs it as a CGI process and returns
 * what it wrote. An Installation creates its directories and configuration files in its
 * constructor; get and post fill in the request variables and hand over to run, which forks, feeds
 * the input and collects both output streams. When QP_COMPARE_FASTCGI is "1", run also sends the
 * request to a persistent server on the same directory and compares answers, messages, logs and
 * temporary files. Since both share one log directory, the logs are captured around each step and
 * put back afterwards. The normalising functions remove what differs between two runs anyway, such
 * as times and generated names.
 */
#include "support/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/fastcgi_client.h"
#include "support/fixture.h"
#include "support/zip_reader.h"

namespace qptest {
namespace {

// Each new installation gets these files, filled by includeText with their own name, so a test can
// tell from a page which include was used.
const char* const kIncludeFiles[] = {
    "frame.inc",         "misconfigured.inc", "unsupported_xml.inc", "zip_error.inc",
    "params_header.inc", "params_footer.inc", "geturl_header.inc",   "geturl_footer.inc",
};

// Creates the missing levels one by one: "/tmp/a/b" leads to mkdir of "/tmp/", "/tmp/a/" and
// "/tmp/a/b/". The results are ignored because existing levels fail with EEXIST, so a real failure
// shows up only when a file is opened later.
void makeDirs(const std::string& path) {
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    // Splitting at slashes loses the leading one; without this an absolute path would be created
    // below the working directory.
    if (!path.empty() && path[0] == '/') partial = "/";
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        partial += part + "/";
        mkdir(partial.c_str(), 0755);
    }
}

// Meant for text between tags: quotes stay as they are, so the result does not fit into an
// attribute value.
std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out.push_back(c);
    }
    return out;
}

// Reads both pipes to their end without letting either fill up.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
    // Reading one pipe to its end before the other could hang: a child blocked on a full error
    // pipe never closes its output. Poll serves whichever has data.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char block[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            // A signal that interrupts the wait is no reason to stop reading.
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as well, because a pipe whose writer has gone may report it without
            // POLLIN; the read then returns 0 and the branch below closes the descriptor.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, block, sizeof block);
            if (n > 0) {
                (i == 0 ? out : err).append(block, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // Poll skips negative descriptors, so the finished pipe keeps its place in the
                // array while the other goes on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Lower case only, so a run of capital letters is never taken for a digest by normaliseRun.
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f');
}
// The length of the run of characters from `at` that satisfy `accept`.
template <typename Accept>
size_t runLength(const std::string& text, size_t at, Accept accept) {
    size_t end = at;
    while (end < text.size() && accept(text[end])) ++end;
    return end - at;
}
// "DDDD-DD-DD?DD:DD:DD" at `at`.
bool timestampAt(const std::string& text, size_t at) {
    // In the pattern a 9 stands for any digit and ? for any single character, so both "2024-02-29
    // 13:45:00" and the form with a T match. Other characters must appear as written.
    static const char kShape[] = "9999-99-99?99:99:99";
    if (at + 19 > text.size()) return false;
    for (size_t i = 0; i < 19; ++i) {
        char want = kShape[i];
        char c = text[at + i];
        if (want == '9' ? !isDigit(c) : want != '?' && c != want) return false;
    }
    return true;
}

std::string textEntryDifference(const std::string& name, const std::string& a,
                                const std::string& b) {
    if (normaliseRun(a) == normaliseRun(b)) return "";
    return "entry " + name + " differs";
}

}  // namespace

// Any value other than exactly "1" leaves the comparison off, an empty one included.
bool comparingWithFastCgi() {
    const char* flag = std::getenv("QP_COMPARE_FASTCGI");
    return flag && std::string(flag) == "1";
}

// Replaces the parts that change from run to run by fixed marks, in one pass from left to right:
// at each position the patterns are tried in turn, and a character that starts none of them is
// copied. Applied to both texts before comparing, it leaves only real differences.
std::string normaliseRun(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        char c = text[at];
        // A digest or stamp may start only where no hex digit comes before. Without this a run of
        // 33 hex digits, rejected at its first character, would match as 32 at its second.
        bool boundary = at == 0 || !(isHex(text[at - 1]) || isDigit(text[at - 1]));
        // Tried without the boundary test, so a time directly behind a letter or digit is found
        // too.
        if (isDigit(c) && timestampAt(text, at)) {
            out += "<time>";
            at += 19;
            continue;
        }
        if (boundary && isHex(c)) {
            size_t hex = runLength(text, at, isHex);
            if (hex == 32) {
                out += "<digest>";
                at += hex;
                continue;
            }
            size_t digits = runLength(text, at, isDigit);
            // Both lengths must agree, so that 14 digits followed by, say, "ab" count as a longer
            // hex run and are kept.
            if (digits == 14 && digits == hex) {
                out += "<stamp>";
                at += digits;
                continue;
            }
        }
        // A "t" is no hex digit, so the block above never consumes it. "tmp_123_4.dbf" becomes
        // "tmp_<name>.dbf", while "tmp_" without a digit or underscore behind it stays unchanged.
        if (c == 't' && text.compare(at, 4, "tmp_") == 0) {
            size_t n = runLength(text, at + 4, [](char d) { return isDigit(d) || d == '_'; });
            if (n > 0) {
                out += "tmp_<name>";
                at += 4 + n;
                // The persistent process's names carry the request number.
                continue;
            }
        }
        out.push_back(c);
        ++at;
    }
    return out;
}

// Cuts the date and the elapsed time out of log lines: "a","[d]",12,"q" becomes
// "a",<date>,<ms>,"q". Lines without the date marker pass through unchanged, and the last line
// gains a line break if it had none.
std::string normaliseLogLines(const std::string& text) {
    std::string out;
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // "address","[date]",elapsed,...
        size_t date = line.find(",\"[");
        // Three characters on from the bracket, past the quote and the comma, the elapsed time
        // begins; the next comma ends it.
        size_t elapsedEnd =
            date == std::string::npos ? date : line.find(',', line.find(']', date) + 3);
        if (date != std::string::npos && elapsedEnd != std::string::npos)
            line = line.substr(0, date) + ",<date>,<ms>" + line.substr(elapsedEnd);
        out += line + "\n";
    }
    return out;
}

// Returns an empty string when the answers agree, otherwise a message about the first difference
// found. The expected answer's content type decides between comparing plain text and opening both
// bodies as archives.
std::string compareResponses(const std::string& expected, const std::string& actual) {
    const bool zip = expected.find("Content-Type: application/zip") != std::string::npos;
    if (!zip) {
        if (normaliseRun(expected) == normaliseRun(actual)) return "";
        std::string a = normaliseRun(expected), b = normaliseRun(actual);
        size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
        // Shows up to 80 bytes before the difference. The start never lies beyond the shorter
        // text, so both substr calls stay in range. The position refers to the normalised texts,
        // not to the raw answers.
        size_t from = at > 80 ? at - 80 : 0;
        return "responses differ at byte " + std::to_string(at) +
               ":\n  CGI:     " + a.substr(from, 200) + "\n  FastCGI: " + b.substr(from, 200);
    }
    DownloadResponse a = splitDownload(expected), b = splitDownload(actual);
    // An archive's compressed size follows the times stored in its entries.
    auto withoutLength = [](const std::string& headers) {
        // The cut takes away the length and whatever follows it, so just the headers in front of
        // it are compared.
        size_t at = headers.find("Content-Length: ");
        return normaliseRun(at == std::string::npos ? headers : headers.substr(0, at));
    };
    if (withoutLength(a.headers) != withoutLength(b.headers))
        return "headers differ:\n" + a.headers + "\n" + b.headers;
    ZipArchive za(a.body), zb(b.body);
    if (!zb.intact()) return "the FastCGI archive is damaged";
    std::vector<ZipEntry> ea = za.entries(), eb = zb.entries();
    if (ea.size() != eb.size()) return "entry counts differ";
    // Entries are paired by position, so the same files in another order count as a difference.
    // Names are normalised first because they can contain stamps.
    for (size_t i = 0; i < ea.size(); ++i) {
        if (normaliseRun(ea[i].name) != normaliseRun(eb[i].name))
            return "entry names differ: " + ea[i].name + " / " + eb[i].name;
        const std::string& name = ea[i].name;
        // For a name without a dot, npos + 1 wraps to 0 and the suffix is the whole name.
        std::string suffix = name.substr(name.find_last_of('.') + 1);
        // These kinds are compared by content after normalising; for other entries equal size is
        // enough, so differing bytes of the same length go unnoticed.
        if (suffix == "txt" || suffix == "csv" || suffix == "xml" || suffix == "prj") {
            std::string d = textEntryDifference(name, za.entry(name), zb.entry(eb[i].name));
            if (!d.empty()) return d;
        } else if (ea[i].size != eb[i].size) {
            return "entry " + name + " differs in size";
        }
    }
    return "";
}

// The settings that are the same for each installation. The database, include and temporary paths
// are missing here because the constructor puts them in front, and the order given is the order in
// instance.xml.
const std::vector<std::pair<std::string, std::string>>& defaultInstanceSettings() {
    static const std::vector<std::pair<std::string, std::string>> settings = {
        {"CgiUrl", "/cgi-bin/queryPump"},
        {"IconHelpUrl", "/icons/help.png"},
        {"IconAddUrl", "/icons/add.png"},
        {"IconFirstPage", "/icons/first.png"},
        {"IconLastPage", "/icons/last.png"},
        {"IconPrevPage", "/icons/prev.png"},
        {"IconNextPage", "/icons/next.png"},
        {"CssStyleSheetUrl", "/qp/style.css"},
        {"LabelDataTruncation", "Result truncated"},
        {"LabelNotSelected", "--- none ---"},
        {"LabelInstance", "Instance"},
        {"LabelDataSource", "Data source"},
        {"LabelQueryMode", "Query mode"},
        {"LabelModeFilter", "Filter"},
        {"LabelModeAggregate", "Aggregate"},
        {"LabelFilterBy", "Filter by"},
        {"LabelAndFilterBy", "and by"},
        {"LabelAnyValue", "any value"},
        {"LabelEqual", "equal to"},
        {"LabelNotEqual", "not equal to"},
        {"LabelGreater", "greater than"},
        {"LabelGreaterEqual", "greater or equal"},
        {"LabelLesser", "less than"},
        {"LabelLesserEqual", "less or equal"},
        {"LabelLike", "contains"},
        {"LabelNotLike", "does not contain"},
        {"LabelStartsWith", "starts with"},
        {"LabelNotStartsWith", "does not start with"},
        {"LabelEndsWith", "ends with"},
        {"LabelNotEndsWith", "does not end with"},
        {"LabelIsNull", "is null"},
        {"LabelIsNotNull", "is not null"},
        {"LabelOutputFormat", "Output format"},
        {"LabelOutputHtml", "HTML page"},
        {"LabelOutputXml", "XML"},
        {"LabelOutputXmlZip", "XML (zip)"},
        {"LabelOutputCsv", "CSV (zip)"},
        {"LabelOutputDbf", "DBF (zip)"},
        {"LabelOutputShapefile", "Shapefile (zip)"},
        {"LabelOutputSpatialite", "SpatiaLite (zip)"},
        {"LabelButtonReset", "Reset"},
        {"LabelButtonGo", "Show results"},
        {"LabelButtonGetUrl", "Get URL"},
        {"LabelOrderBy", "Order by"},
        {"LabelGroupBy", "Group by"},
        {"LabelAndGroupBy", "and group by"},
        {"LabelAggregate", "Aggregate"},
        {"LabelAndAggregate", "and aggregate"},
        {"LabelFunctionNone", "no function"},
        {"LabelFunctionSum", "sum"},
        {"LabelFunctionAvg", "average"},
        {"LabelFunctionCount", "count"},
        {"LabelFunctionMin", "minimum"},
        {"LabelFunctionMax", "maximum"},
        {"LabelHelpPanelHeader", "Values"},
        {"LabelHelpPanelTruncation", "More values exist"},
    };
    return settings;
}

std::string includeText(const std::string& name) {
    return "[include " + name + "]\n";
}

// Shared by the installations whose options name no database, and built when the first of them is
// made.
const std::string& fixtureDatabase() {
    static const std::string path = [] {
        std::string p = "/tmp/qp-fixture-" + std::to_string(getpid()) + ".sqlite";
        buildFixtureDatabase(p);
        std::atexit([] {
            if (!std::getenv("QP_KEEP_INSTALL"))
                std::remove(("/tmp/qp-fixture-" + std::to_string(getpid()) + ".sqlite").c_str());
        });
        return p;
    }();
    return path;
}

// Makes missing parent directories and replaces an existing file. It reports no failure, so a file
// that cannot be opened is noticed only by whoever reads it.
void writeFile(const std::string& path, const std::string& content) {
    size_t slash = path.rfind('/');
    // A slash at position 0 means the file lies directly in the root, where there is no directory
    // to make.
    if (slash != std::string::npos && slash > 0) makeDirs(path.substr(0, slash));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

// A missing file gives the same empty string as an empty one.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Nothing is special to the shell between single quotes except the quote itself, which is written
// by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

// Returns the command's standard output; error output is included only if the command redirects
// it. The status may be null, and is -1 when the pipe cannot be opened or the shell does not end
// by a normal exit.
std::string shell(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    char block[8192];
    size_t n;
    while ((n = fread(block, 1, sizeof block, pipe)) > 0) out.append(block, n);
    int rc = pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// The body starts behind the first blank line, four bytes after the match. An answer without one
// yields an empty string, just like an empty body.
std::string responseBody(const std::string& response) {
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Lays out a complete installation in a fresh directory: includes, temporary and log directories,
// the main configuration and the instance file it points to. If the directory cannot be made, the
// test is marked as failed and dir stays empty, which the destructor relies on.
Installation::Installation(const InstallationOptions& options) {
    // mkdtemp writes the final name over the X characters, so this has to be an array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qp-install-XXXXXX";
    char* made = mkdtemp(pattern);
    if (!made) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    dir = made;
    includeDir = dir + "/include";
    tempDir = dir + "/tmp";
    logDir = dir + "/log";
    instancePath = dir + "/instance.xml";
    dbPath = options.dbPath.empty() ? fixtureDatabase() : options.dbPath;
    makeDirs(includeDir);
    makeDirs(tempDir);
    makeDirs(logDir);
    for (const char* name : kIncludeFiles) writeFile(includeDir + "/" + name, includeText(name));

    std::string main = options.mainConfig;
    if (main.empty()) {
        main =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<queryPumpMain>\n"
            "<LogFileDirPath>@DIR@/log</LogFileDirPath>\n"
            "<InstanceConfig name=\"main\" title=\"Main instance\" configPath=\"@INSTANCE@\"/>\n"
            "</queryPumpMain>\n";
    }
    // Both placeholders also work in a configuration passed by a test, which cannot know the
    // random directory beforehand. The search resumes behind the inserted text, so a replacement
    // is never searched again.
    for (auto [from, to] : {std::pair<std::string, std::string>{"@DIR@", dir},
                            std::pair<std::string, std::string>{"@INSTANCE@", instancePath}}) {
        for (size_t at = main.find(from); at != std::string::npos;
             at = main.find(from, at + to.size()))
            main.replace(at, from.size(), to);
    }
    writeFile(dir + "/queryPumpMain.conf", main);

    // The three paths depend on this installation. Being ordinary entries of the list, they can be
    // omitted or overridden through the options like the defaults.
    std::vector<std::pair<std::string, std::string>> settings = {
        {"DBPath", dbPath}, {"HtmlIncludeDir", includeDir}, {"TempDir", tempDir}};
    for (const auto& setting : defaultInstanceSettings()) settings.push_back(setting);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<queryPumpInstance>\n";
    for (auto& [name, value] : settings) {
        // Omitting wins over overriding: a name in both options is skipped here and, being known,
        // is not added by the next loop either.
        if (std::find(options.omit.begin(), options.omit.end(), name) != options.omit.end())
            continue;
        auto override = options.settings.find(name);
        const std::string& text = override != options.settings.end() ? override->second : value;
        xml += "<" + name + ">" + xmlText(text) + "</" + name + ">\n";
    }
    for (auto& [name, value] : options.settings) {
        // Settings of the test that are not in the list are written after it, so a test can add
        // elements the defaults lack.
        bool known = false;
        for (auto& setting : settings) known = known || setting.first == name;
        if (!known) xml += "<" + name + ">" + xmlText(value) + "</" + name + ">\n";
    }
    // The hidden views belong to the shared fixture database, so they are left out when a test
    // brings its own.
    if (options.dbPath.empty()) {
        xml += "<HiddenView>secret</HiddenView>\n";
        for (const std::string& view : fixtureSystemViews())
            xml += "<HiddenView>" + xmlText(view) + "</HiddenView>\n";
    }
    // Goes in without escaping, so that tests can add whole elements; its text must already be
    // XML.
    xml += options.extraInstanceXml;
    xml += "</queryPumpInstance>\n";
    writeFile(instancePath, xml);
}

// The check for an empty dir covers a constructor that failed early. Setting QP_KEEP_INSTALL to
// any value, even an empty one, leaves the directory for inspection.
Installation::~Installation() {
    if (!dir.empty() && std::getenv("QP_KEEP_INSTALL") == nullptr) shell("rm -rf '" + dir + "'");
}

ScratchDir::ScratchDir() {
    char pattern[] = "/tmp/qp-scratch-XXXXXX";
    // On failure path stays empty, and the destructor then removes nothing.
    if (char* made = mkdtemp(pattern)) path = made;
}

ScratchDir::~ScratchDir() {
    if (!path.empty() && std::getenv("QP_KEEP_INSTALL") == nullptr)
        shell("rm -rf " + shellQuote(path));
}

CgiResult Installation::run(const Environment& environment, const std::string& input) const {
    return run(environment, input, nullptr);
}

// Runs the program once with the given request variables and input, and waits for it to end. The
// optional hook is called in the child just before the program replaces it. A status of 126 or 127
// can come from the child's own setup, and -1 means it did not exit normally.
CgiResult Installation::run(const Environment& environment, const std::string& input,
                            const std::function<void(int pid)>& beforeExec) const {
    // A request whose files a test lays out by the process id is CGI's alone.
    const bool compare = comparingWithFastCgi() && !beforeExec;
    std::map<std::string, std::string> logsBefore;
    // Taken before the program starts, so that the lines it adds can be told apart later.
    if (compare) logsBefore = logFiles();
    CgiResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child must give up its copy of the input pipe's write end, or it would never see the
        // end of its own input.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        // The program runs inside the installation directory. The child leaves by _exit so that it
        // does not run the test process's exit handlers or flush its buffers a second time.
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<std::string> env;
        // Just these variables pass through from the test process; the rest of the environment
        // comes from the request, so results do not depend on the shell the tests start from.
        for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"})
            if (const char* value = std::getenv(keep))
                env.push_back(std::string(keep) + "=" + value);
        for (auto& [name, value] : environment) env.push_back(name + "=" + value);
        // Pointers are taken once env is complete, because a growing vector moves its strings.
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(QP_BINARY), nullptr};
        // The process id survives execve, so the hook can prepare files under the id the program
        // will have.
        if (beforeExec) beforeExec(static_cast<int>(getpid()));
        execve(QP_BINARY, argv, envp.data());
        _exit(127);
    }
    // While the parent held the write ends open, drain would wait for an end that never comes.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // The child may stop reading early (a short CONTENT_LENGTH): ignore EPIPE.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    while (written < input.size()) {
        ssize_t n = write(inPipe[1], input.data() + written, input.size() - written);
        // Giving up early is no failure here: the child's output and status are still collected
        // below.
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(inPipe[1]);
    drain(outPipe[0], errPipe[0], result.out, result.err);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (compare) compareWithFastCgi(environment, input, result, logsBefore);
    return result;
}

// Sends the request that CGI has just answered to the persistent server and reports differences as
// test failures. The server is started on first need and kept for later requests. At the end the
// logs are as CGI left them, provided no assertion has returned earlier.
void Installation::compareWithFastCgi(const Environment& environment, const std::string& input,
                                      const CgiResult& cgi,
                                      const std::map<std::string, std::string>& logsBefore) const {
    const std::map<std::string, std::string> logsAfterCgi = logFiles();
    const std::vector<std::string> tempAfterCgi = tempFiles();
    const char* zone = std::getenv("TZ");
    // A running process keeps the time zone it was started with, so a changed TZ needs a new
    // server. An unset and an empty variable count as equal.
    if (fastcgi_ && (zone ? zone : "") != fastcgiZone_) fastcgi_.reset();
    if (!fastcgi_) {
        fastcgiZone_ = zone ? zone : "";
        fastcgi_ = std::make_unique<FastCgiServer>(dir);
    }
    FastCgiResponse answer = fastcgi_->request(environment, input);
    ASSERT_TRUE(answer.ended) << "the FastCGI server gave no whole answer";
    std::string difference = compareResponses(cgi.out, answer.out);
    EXPECT_EQ(difference, "") << "FastCGI and CGI answers differ";
    // The server names its main configuration by the absolute path.
    std::string messages = answer.err;
    const std::string absolute = dir + "/queryPumpMain.conf";
    // The replacement does not contain the absolute path, so searching again from the same
    // position cannot loop.
    for (size_t at = messages.find(absolute); at != std::string::npos;
         at = messages.find(absolute, at))
        messages.replace(at, absolute.size(), "./queryPumpMain.conf");
    EXPECT_EQ(normaliseRun(messages), normaliseRun(cgi.err)) << "messages differ";

    std::map<std::string, std::string> logsAfter = logFiles();
    for (auto& [name, content] : logsAfter) {
        // With a log of 100 bytes before, 180 after CGI and 260 after FastCGI, bytes 100 to 180
        // are CGI's lines and 180 to 260 the server's. A log that did not exist counts as empty.
        const std::string before = logsBefore.count(name) ? logsBefore.at(name) : "";
        const std::string afterCgi = logsAfterCgi.count(name) ? logsAfterCgi.at(name) : "";
        // The server may only append. If the beginning changed, the cut below would not separate
        // its lines from CGI's.
        ASSERT_EQ(content.compare(0, afterCgi.size(), afterCgi), 0) << name;
        std::string added = normaliseLogLines(content.substr(afterCgi.size()));
        // The smaller size keeps substr in range should a log have become shorter.
        std::string expected =
            normaliseLogLines(afterCgi.substr(std::min(before.size(), afterCgi.size())));
        if (cgi.out.find("Content-Type: application/zip") != std::string::npos) {
            // The byte count is the archive's size (see compareResponses).
            added = added.substr(0, added.rfind(','));
            expected = expected.substr(0, expected.rfind(','));
        }
        EXPECT_EQ(added, expected) << "log lines differ in " << name;
        // Takes the server's lines out again, so a test that reads the logs finds what a single
        // CGI run wrote. A file that the server alone created is removed.
        if (afterCgi.empty() && !logsAfterCgi.count(name))
            std::remove((logDir + "/" + name).c_str());
        else
            writeFile(logDir + "/" + name, afterCgi);
    }
    // Generated names differ between the two processes, so just the number of files is compared.
    EXPECT_EQ(tempFiles().size(), tempAfterCgi.size()) << "temporary files differ";
}

CgiResult Installation::get(const std::string& query, const Environment& extra) const {
    Environment environment = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}};
    // Variables from the caller come last and replace the ones set above.
    for (auto& [name, value] : extra) environment[name] = value;
    return run(environment);
}

CgiResult Installation::post(const std::string& body, const Environment& extra) const {
    Environment environment = {{"REQUEST_METHOD", "POST"},
                               {"CONTENT_LENGTH", std::to_string(body.size())}};
    // A caller can override CONTENT_LENGTH here, for example to announce less than the body holds.
    for (auto& [name, value] : extra) environment[name] = value;
    return run(environment, body);
}

// The names come in directory order, which is not sorted, and a directory that cannot be opened
// gives an empty list.
std::vector<std::string> Installation::tempFiles() const {
    std::vector<std::string> files;
    if (DIR* listing = opendir(tempDir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") files.push_back(name);
        }
        closedir(listing);
    }
    return files;
}

// Reads the whole content of each log by name; comparing two such maps is how the added lines are
// found.
std::map<std::string, std::string> Installation::logFiles() const {
    std::map<std::string, std::string> files;
    if (DIR* listing = opendir(logDir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") files[name] = readFile(logDir + "/" + name);
        }
        closedir(listing);
    }
    return files;
}

}  // namespace qptest
