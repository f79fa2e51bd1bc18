/*
 * Turns downloads back into plain data by running command-line tools through the harness's shell()
 * and parsing the text they print. extractLayer unpacks the wanted zip entries under one common
 * stem and returns a path that readOgrLayer can hand to ogrinfo, while spatialiteRows goes through
 * the sqlite3 shell. Both readers merge the tool's error messages into the captured text, so a
 * failed read shows up in the result instead of as an exception.
 */
#include "support/layer_reader.h"

#include <unistd.h>

#include <ctime>
#include <regex>
#include <sstream>

#include "support/harness.h"

namespace qptest {
namespace {

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// A linear scan on the exact name, so the first of two equal field names wins.
std::string OgrFeature::operator[](const std::string& field) const {
    for (const auto& [name, value] : values)
        if (name == field) return value;
    return "<missing>";
}

OgrLayer readOgrLayer(const std::string& path) {
    OgrLayer layer;
    int status = -1;
    layer.output = shell("ogrinfo -ro -al " + shellQuote(path) + " 2>&1", &status);
    // A zero exit status is not enough: "FAILURE" anywhere in the output also counts as not
    // opened.
    layer.opened = status == 0 && layer.output.find("FAILURE") == std::string::npos;
    // "NAME: String (20.0)" gives name NAME, type String, width 20 and precision 0. The leading \S
    // keeps indented lines, such as nested WKT, from passing as fields.
    static const std::regex fieldLine(R"(^(\S.*): (\w+) \((\d+)\.(\d+)\)$)");
    static const std::regex valueLine(R"(^  (.+) \((\w+)\) = (.*)$)");
    std::stringstream lines(layer.output);
    std::string line;
    bool inSrs = false;
    // Null while the layer header is read. It points into layer.features, which may reallocate
    // when it grows, so it is set again after each emplace_back.
    OgrFeature* feature = nullptr;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (line.rfind("OGRFeature(", 0) == 0) {
            layer.features.emplace_back();
            feature = &layer.features.back();
            inSrs = false;
            continue;
        }
        // From the first feature on, header lines are no longer looked for. Attribute lines are
        // tested first because they too start with two spaces; other indented lines are taken as
        // the geometry.
        if (feature) {
            if (std::regex_match(line, m, valueLine))
                feature->values.emplace_back(m[1], m[3]);
            else if (line.rfind("  ", 0) == 0)
                feature->geometry = line.substr(2);
            continue;
        }
        if (line.rfind("Geometry: ", 0) == 0) {
            layer.geometryType = line.substr(10);
        } else if (line.rfind("Feature Count: ", 0) == 0) {
            layer.featureCount = std::stoll(line.substr(15));
        } else if (line.rfind("Layer SRS WKT:", 0) == 0) {
            inSrs = true;
        } else if (std::regex_match(line, m, fieldLine)) {
            inSrs = false;
            layer.fields.push_back({m[1], m[2], std::stoi(m[3]), std::stoi(m[4])});
        } else if (line.rfind("Data axis to CRS axis mapping", 0) == 0) {
            inSrs = false;
        } else if (inSrs) {
            layer.srs += (layer.srs.empty() ? "" : "\n") + line;
        }
    }
    return layer;
}

// Entries "roads.shp" and "roads.dbf" become "layer.shp" and "layer.dbf", so the parts of a
// Shapefile are found together. The path is returned even when no entry matched, and `suffixes`
// must not be empty.
std::string extractLayer(const ZipArchive& archive, const std::string& dir,
                         const std::vector<std::string>& suffixes) {
    for (const std::string& name : archive.names())
        for (const std::string& suffix : suffixes)
            if (endsWith(name, suffix)) writeFile(dir + "/layer" + suffix, archive.entry(name));
    return dir + "/layer" + suffixes.front();
}

std::vector<std::string> spatialiteRows(const std::string& dbPath, const std::string& sql) {
    std::string out = shell("sqlite3 -batch -noheader -separator '|' -cmd " +
                            shellQuote("SELECT load_extension('mod_spatialite')") + " " +
                            shellQuote(dbPath) + " " + shellQuote(sql) + " 2>&1");
    std::vector<std::string> rows;
    std::stringstream lines(out);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        // The first line is the (empty) result of load_extension.
        if (first && line.empty()) {
            // Just a blank first line is dropped; later blank lines stay, since a row with a
            // single empty or NULL column prints as one.
            first = false;
            continue;
        }
        first = false;
        rows.push_back(line);
    }
    return rows;
}

// `extra` is appended as it stands, so it needs its own leading "&", and values must already be
// URL-encoded.
std::string downloadQuery(const std::string& view, const std::string& format,
                          const std::string& extra, const std::string& mode) {
    return "vw=" + view + "&q=" + mode + "&fmt=" + format + "&go=go" + extra;
}

std::vector<std::string> layTemporaryNames(const std::string& tempDir, int pid,
                                           const std::string& suffix, const std::string& target,
                                           bool symlinks) {
    std::vector<std::string> laid;
    const long long now = static_cast<long long>(std::time(nullptr));
    // Four clock values are covered, from now to now + 3, because the request may read the clock
    // later than this loop. One call lays either symlinks or regular files, and a symlink that
    // cannot be made is left out of the result.
    for (long long clock = now; clock <= now + 3; ++clock) {
        std::string path =
            tempDir + "/tmp_" + std::to_string(clock) + "_" + std::to_string(pid) + suffix;
        if (symlinks) {
            if (symlink(target.c_str(), path.c_str()) == 0) laid.push_back(path);
        } else {
            writeFile(path, "laid by the test\n");
            laid.push_back(path);
        }
    }
    return laid;
}

}  // namespace qptest
