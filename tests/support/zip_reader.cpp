/*
 * Splits a response into header block and body, and gives bytes to command-line tools through
 * scratch files. The archive's file is written once by the constructor and read again by a
 * separate tool run for each query, so it has to stay in place until the destructor removes it.
 * Archives and digests draw their file names from the process id and one shared counter, which
 * keeps the names apart within a process.
 */
#include "support/zip_reader.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <sstream>

#include "support/harness.h"

namespace qptest {
namespace {

int scratchCounter = 0;

}  // namespace

DownloadResponse splitDownload(const std::string& response) {
    DownloadResponse out;
    size_t end = response.find("\r\n\r\n");
    size_t lf = response.find("\n\r\n");
    size_t cut = std::string::npos;
    if (end != std::string::npos) cut = end + 4;
    // The earlier end wins, so an empty line inside the body cannot move the cut. Within
    // "\r\n\r\n" the shorter pattern matches one byte later, so lf + 3 equals end + 4 and the cut
    // stays.
    if (lf != std::string::npos && (cut == std::string::npos || lf + 3 < cut)) cut = lf + 3;
    if (cut == std::string::npos) {
        out.headers = response;
        return out;
    }
    out.headers = response.substr(0, cut);
    out.body = response.substr(cut);
    return out;
}

ZipArchive::ZipArchive(const std::string& bytes) {
    path = "/tmp/qp-zipread-" + std::to_string(getpid()) + "-" + std::to_string(++scratchCounter) +
           ".zip";
    writeFile(path, bytes);
}

ZipArchive::~ZipArchive() {
    std::remove(path.c_str());
}

bool ZipArchive::intact() const {
    int status = -1;
    shell("unzip -tqq " + shellQuote(path) + " >/dev/null 2>&1", &status);
    return status == 0;
}

std::vector<ZipEntry> ZipArchive::entries() const {
    std::vector<ZipEntry> out;
    std::stringstream listing(shell("zipinfo -T " + shellQuote(path) + " 2>/dev/null"));
    std::string line;
    while (std::getline(listing, line)) {
        // -rw-r--r--  2.0 unx      123 b- defN 20240101.120000 name with blanks
        std::stringstream fields(line);
        std::string perms, version, os, size, kind, method, time;
        if (!(fields >> perms >> version >> os >> size >> kind >> method >> time)) continue;
        // Drops zipinfo's heading and totals lines that have seven words or more: their seventh
        // word is no date of this form.
        if (time.size() != 15 || time[8] != '.') continue;
        std::string rest;
        std::getline(fields, rest);
        // Only the one separating blank goes, so a name that begins with a blank keeps it.
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        out.push_back({rest, time, std::stoll(size), method});
    }
    return out;
}

std::vector<std::string> ZipArchive::names() const {
    std::vector<std::string> out;
    for (const ZipEntry& e : entries()) out.push_back(e.name);
    return out;
}

std::string ZipArchive::entry(const std::string& name) const {
    // unzip treats [ ] * ? as wildcards; escape them so the name is literal.
    std::string literal;
    for (char c : name) {
        if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') literal.push_back('\\');
        literal.push_back(c);
    }
    return shell("unzip -p " + shellQuote(path) + " " + shellQuote(literal) + " 2>/dev/null");
}

std::string md5Hex(const std::string& bytes) {
    std::string scratch =
        "/tmp/qp-md5-" + std::to_string(getpid()) + "-" + std::to_string(++scratchCounter);
    writeFile(scratch, bytes);
    std::string out = shell("md5sum " + shellQuote(scratch));
    std::remove(scratch.c_str());
    // md5sum prints the 32 digits first, then the file name.
    return out.substr(0, 32);
}

std::string zipTimeOf(long long clock) {
    time_t t = static_cast<time_t>(clock);
    struct tm broken;
    gmtime_r(&t, &broken);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d.%H%M%S", &broken);
    // The zip date keeps seconds in steps of two.
    text[14] = static_cast<char>('0' + ((text[14] - '0') & ~1));
    return text;
}

}  // namespace qptest
