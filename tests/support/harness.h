// End-to-end harness: lays out a temporary installation (main configuration,
// instance file, include files, temp and log directories, fixture database)
// and runs the CGI binary in it as a child process.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qptest {

class FastCgiServer;

struct CgiResult {
    std::string out;  // standard output, the HTTP response
    std::string err;  // standard error
    int status = -1;  // exit status; -1 when the process did not exit normally
};

using Environment = std::map<std::string, std::string>;

struct InstallationOptions {
    // Instance settings by element name, replacing the defaults of
    // defaultInstanceSettings(); an empty value writes an empty element.
    std::map<std::string, std::string> settings;
    // Elements left out of the instance file.
    std::vector<std::string> omit;
    // Raw XML added inside the instance file's root element.
    std::string extraInstanceXml;
    // When set, the whole main configuration file ("@DIR@" stands for the
    // installation directory, "@INSTANCE@" for the instance file's path).
    std::string mainConfig;
    // When set, the database the instance opens; otherwise the shared fixture.
    std::string dbPath;
};

// The instance settings every test installation starts from, in file order.
const std::vector<std::pair<std::string, std::string>>& defaultInstanceSettings();

class Installation {
  public:
    explicit Installation(const InstallationOptions& options = {});
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // GET with the query string (REQUEST_METHOD=GET).
    CgiResult get(const std::string& query, const Environment& extra = {}) const;
    // POST with the body (REQUEST_METHOD=POST, CONTENT_LENGTH its size).
    CgiResult post(const std::string& body, const Environment& extra = {}) const;
    // Any environment and standard input.
    CgiResult run(const Environment& environment, const std::string& input = "") const;
    // Like run(), calling `beforeExec` in the child process, with its pid (which the
    // program keeps), just before the program starts: lets a test lay files at the
    // temporary names that pid gives.
    CgiResult run(const Environment& environment, const std::string& input,
                  const std::function<void(int pid)>& beforeExec) const;

    // Regular files left in the temp directory (should be none after a request).
    std::vector<std::string> tempFiles() const;
    // Contents of every log file, by file name.
    std::map<std::string, std::string> logFiles() const;

    std::string dir, includeDir, tempDir, logDir, instancePath, dbPath;

  private:
    // With QP_COMPARE_FASTCGI=1 in the environment every request also goes
    // to one long-lived FastCGI server of the installation, and its answer,
    // messages, log lines and leftovers must equal the CGI program's
    // (timestamps, stamps, digests and temporary names aside). The log lines
    // it adds are taken out again, so the test sees the CGI run alone.
    void compareWithFastCgi(const Environment& environment, const std::string& input,
                            const CgiResult& cgi,
                            const std::map<std::string, std::string>& logsBefore) const;
    mutable std::unique_ptr<FastCgiServer> fastcgi_;
    mutable std::string fastcgiZone_;  // TZ the server started with
};

// True when the harness compares every request with a FastCGI answer.
bool comparingWithFastCgi();

// A response or message with the parts that differ between two runs of the
// same request replaced by placeholders: "YYYY-MM-DD HH:MM:SS" timestamps,
// 14-digit stamps, 32-digit hexadecimal digests, temporary file names.
std::string normaliseRun(const std::string& text);
// Log lines with their date and elapsed time replaced.
std::string normaliseLogLines(const std::string& text);
// Compares two responses to the same request as normaliseRun does; zip
// bodies entry by entry (text entries normalised, others by size). Empty
// when they agree, else what differs.
std::string compareResponses(const std::string& expected, const std::string& actual);

// A scratch directory removed (with its contents) when the owner goes, kept
// with QP_KEEP_INSTALL set.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path;
};

// The path of the shared fixture database, built once per test process.
const std::string& fixtureDatabase();

// Writes a file (creating parent directories).
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

// The text as one single-quoted shell word.
std::string shellQuote(const std::string& text);

// Runs a shell command, returning its standard output; status in *status.
std::string shell(const std::string& command, int* status = nullptr);

// The body of an HTTP response after the header block ("\r\n\r\n").
std::string responseBody(const std::string& response);

// The text of an include file of the test installation, as written.
std::string includeText(const std::string& name);

}  // namespace qptest
