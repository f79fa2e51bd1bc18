/*
 * Prepares the inputs of download tests and checks a zipped answer against values worked out again
 * from the answer itself. fetchZipDownload runs the request between two clock readings, takes the
 * stamp from the first entry's name, and derives from it the folder, the file name and the
 * expected header block. Databases are listed in one map for the whole process, which an exit
 * handler walks to delete them.
 */
#include "support/download_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/fixture.h"

namespace qptest {

const std::string& zipErrorPage() {
    static const std::string page =
        "Content-type: text/html\r\n\r\n" + includeText("zip_error.inc");
    return page;
}

InstallationOptions downloadOptions(std::map<std::string, std::string> settings,
                                    const std::string& dbPath) {
    InstallationOptions options;
    options.settings = std::move(settings);
    // Set after the move, so it overrides any value the caller passed.
    options.settings["TimestampsLocalTime"] = "0";
    options.dbPath = dbPath;
    return options;
}

namespace {

// The databases cachedDatabase built, by name.
std::map<std::string, std::string>& cachedDatabases() {
    static std::map<std::string, std::string> paths;
    return paths;
}

}  // namespace

// The name alone is the key: a second call with the same name returns the first database without
// running its sql, so different contents need different names.
const std::string& cachedDatabase(const std::string& name,
                                  const std::function<std::string()>& sql) {
    std::map<std::string, std::string>& paths = cachedDatabases();
    auto found = paths.find(name);
    if (found != paths.end()) return found->second;
    // The map was constructed by the call above, before this registration, so the handler runs
    // before the map is destroyed. An empty map marks the first database, which keeps the
    // registration from repeating for later ones.
    if (paths.empty())
        std::atexit([] {
            if (std::getenv("QP_KEEP_INSTALL")) return;
            for (const auto& [unused, path] : cachedDatabases()) std::remove(path.c_str());
        });
    const std::string path = "/tmp/qp-" + name + "-" + std::to_string(getpid()) + ".sqlite";
    createSpatialDatabase(path, sql());
    // A std::map never moves its elements, so the returned reference stays valid when more
    // databases are added.
    return paths.emplace(name, path).first->second;
}

bool entryTimeWithin(const std::string& time, time_t before, time_t after) {
    for (time_t t = before; t <= after; ++t)
        if (zipTimeOf(t) == time) return true;
    return false;
}

// "Zürich.zip" gives the fallback "Z_rich.zip" and the encoded name "Z%C3%BCrich.zip": the lead
// byte C3 adds the "_", the continuation byte BC adds nothing, and both are percent-encoded.
std::string contentDispositionFor(const std::string& fileName) {
    std::string fallback, encoded;
    for (size_t at = 0; at < fileName.size(); ++at) {
        // Unsigned, because with a signed char the bytes from 0x80 up would be negative and pass
        // as ASCII.
        unsigned char c = fileName[at];
        if (c < 0x80) {
            fallback.push_back(
                c == '"' || c == '\\' || c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c));
        } else if ((c & 0xC0) != 0x80) {
            fallback.push_back('_');  // one for each UTF-8 character
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += std::isalnum(c) && c < 0x80        ? std::string(1, static_cast<char>(c))
                   : c == '_' || c == '.' || c == '-' ? std::string(1, static_cast<char>(c))
                                                      : std::string(hex);
    }
    return "filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

ZipDownloadResult fetchZipDownload(const Installation& install, const std::string& query,
                                   const std::string& view, const std::string& expectedErr) {
    ZipDownloadResult r;
    r.before = std::time(nullptr);
    r.cgi = install.get(query);
    r.after = std::time(nullptr);
    EXPECT_EQ(r.cgi.status, 0);
    EXPECT_EQ(r.cgi.err, expectedErr);
    r.response = splitDownload(r.cgi.out);

    ZipArchive archive(r.response.body);
    EXPECT_TRUE(archive.intact()) << r.cgi.out.substr(0, 300);
    r.entries = archive.entries();
    const std::string prefix = view + "_";
    // rfind from position 0 tests for a prefix. If it doesn't match, the stamp stays empty and the
    // length check below reports it.
    if (!r.entries.empty() && r.entries[0].name.rfind(prefix, 0) == 0)
        r.stamp = r.entries[0].name.substr(prefix.size(), 14);
    r.folder = view + "_" + r.stamp;
    EXPECT_EQ(r.stamp.size(), 14u);
    for (const ZipEntry& entry : r.entries)
        EXPECT_EQ(entry.name.rfind(r.folder + "/", 0), 0u) << entry.name;

    // The stamp is the UTC date and time of a moment within the run.
    bool stampInRun = false;
    // Every second of the run is tried, since the stamp may have been taken at any of them.
    for (time_t t = r.before; t <= r.after; ++t) {
        struct tm broken;
        gmtime_r(&t, &broken);
        char text[16];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &broken);
        stampInRun = stampInRun || r.stamp == text;
    }
    EXPECT_TRUE(stampInRun) << r.stamp;

    // The digest is computed again from the received body, so a changed byte shows up as a wrong
    // file name in the header comparison.
    const std::string fileName = r.folder + "_" + md5Hex(r.response.body) + ".zip";
    bool plainName = true;
    for (unsigned char c : fileName)
        plainName = plainName && (std::isalnum(c) || c == '_' || c == '.');
    const std::string expected =
        "Content-Type: application/zip\r\n"
        "Content-Disposition: attachment; " +
        (plainName ? "filename=" + fileName : contentDispositionFor(fileName)) +
        "\r\n"
        "Content-Length: " +
        std::to_string(r.response.body.size()) + "\r\n\r\n";
    EXPECT_EQ(r.response.headers, expected);
    EXPECT_EQ(install.tempFiles(), std::vector<std::string>());
    return r;
}

std::vector<std::string> logLines(const Installation& install) {
    std::vector<std::string> lines;
    // Empty lines are kept, and so is a last line without a newline.
    for (auto& [name, content] : install.logFiles()) {
        std::stringstream in(content);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
    }
    return lines;
}

}  // namespace qptest
