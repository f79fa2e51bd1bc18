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

#include "support/fixture.h"

namespace qptest {
namespace {

const char* const kIncludeFiles[] = {
    "frame.inc",         "misconfigured.inc", "unsupported_xml.inc", "zip_error.inc",
    "params_header.inc", "params_footer.inc", "geturl_header.inc",   "geturl_footer.inc",
};

void makeDirs(const std::string& path) {
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    if (!path.empty() && path[0] == '/') partial = "/";
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        partial += part + "/";
        mkdir(partial.c_str(), 0755);
    }
}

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
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char block[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, block, sizeof block);
            if (n > 0) {
                (i == 0 ? out : err).append(block, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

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

void writeFile(const std::string& path, const std::string& content) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) makeDirs(path.substr(0, slash));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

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

std::string responseBody(const std::string& response) {
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

Installation::Installation(const InstallationOptions& options) {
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
    for (auto [from, to] : {std::pair<std::string, std::string>{"@DIR@", dir},
                            std::pair<std::string, std::string>{"@INSTANCE@", instancePath}}) {
        for (size_t at = main.find(from); at != std::string::npos;
             at = main.find(from, at + to.size()))
            main.replace(at, from.size(), to);
    }
    writeFile(dir + "/queryPumpMain.conf", main);

    std::vector<std::pair<std::string, std::string>> settings = {
        {"DBPath", dbPath}, {"HtmlIncludeDir", includeDir}, {"TempDir", tempDir}};
    for (const auto& setting : defaultInstanceSettings()) settings.push_back(setting);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<queryPumpInstance>\n";
    for (auto& [name, value] : settings) {
        if (std::find(options.omit.begin(), options.omit.end(), name) != options.omit.end())
            continue;
        auto override = options.settings.find(name);
        const std::string& text = override != options.settings.end() ? override->second : value;
        xml += "<" + name + ">" + xmlText(text) + "</" + name + ">\n";
    }
    for (auto& [name, value] : options.settings) {
        bool known = false;
        for (auto& setting : settings) known = known || setting.first == name;
        if (!known) xml += "<" + name + ">" + xmlText(value) + "</" + name + ">\n";
    }
    if (options.dbPath.empty()) {
        xml += "<HiddenView>secret</HiddenView>\n";
        for (const std::string& view : fixtureSystemViews())
            xml += "<HiddenView>" + xmlText(view) + "</HiddenView>\n";
    }
    xml += options.extraInstanceXml;
    xml += "</queryPumpInstance>\n";
    writeFile(instancePath, xml);
}

Installation::~Installation() {
    if (!dir.empty() && std::getenv("QP_KEEP_INSTALL") == nullptr) shell("rm -rf '" + dir + "'");
}

CgiResult Installation::run(const Environment& environment, const std::string& input) const {
    return run(environment, input, nullptr);
}

CgiResult Installation::run(const Environment& environment, const std::string& input,
                            const std::function<void(int pid)>& beforeExec) const {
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
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<std::string> env;
        for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"})
            if (const char* value = std::getenv(keep))
                env.push_back(std::string(keep) + "=" + value);
        for (auto& [name, value] : environment) env.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(QP_BINARY), nullptr};
        if (beforeExec) beforeExec(static_cast<int>(getpid()));
        execve(QP_BINARY, argv, envp.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // The child may stop reading early (a short CONTENT_LENGTH): ignore EPIPE.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    while (written < input.size()) {
        ssize_t n = write(inPipe[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(inPipe[1]);
    drain(outPipe[0], errPipe[0], result.out, result.err);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

CgiResult Installation::get(const std::string& query, const Environment& extra) const {
    Environment environment = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}};
    for (auto& [name, value] : extra) environment[name] = value;
    return run(environment);
}

CgiResult Installation::post(const std::string& body, const Environment& extra) const {
    Environment environment = {{"REQUEST_METHOD", "POST"},
                               {"CONTENT_LENGTH", std::to_string(body.size())}};
    for (auto& [name, value] : extra) environment[name] = value;
    return run(environment, body);
}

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
