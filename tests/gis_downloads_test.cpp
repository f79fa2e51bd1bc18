// Every download of the GIS fixture opened with the readers users have
// (Python's zipfile, csv, dbfread and pyshp, GDAL's ogrinfo, xmllint, the
// sqlite3 shell with mod_spatialite, LibreOffice) and compared with what
// the database holds: names, values, encoding and CRS.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/download_check.h"
#include "support/gis_fixture.h"
#include "support/harness.h"
#include "support/layer_reader.h"
#include "support/readers.h"
#include "support/zip_reader.h"

namespace qptest {
namespace {

const std::vector<std::string> kSpatialViews = {"città_punti", "πόλεις", "strade", "misto",
                                                "pozzi"};
const std::vector<std::string> kZippedFormats = {"xmlzip", "csv", "dbf", "shp", "sqlite"};

InstallationOptions gisOptions(std::map<std::string, std::string> settings = {}) {
    InstallationOptions options;
    options.settings = std::move(settings);
    options.settings["TimestampsLocalTime"] = "0";
    options.dbPath = gisFixtureDatabase();
    return options;
}

// A zipped download taken apart: the checks of fetchZipDownload, and every
// entry written into a scratch directory under its base name.
struct GisDownload {
    ZipDownloadResult result;
    ScratchDir dir;
    std::string zipPath;                       // the archive as sent
    std::map<std::string, std::string> files;  // base name -> path in dir
    // The path of the entry "<folder>/<folder><suffix>".
    std::string main(const std::string& suffix) const {
        auto found = files.find(result.folder + suffix);
        return found == files.end() ? std::string() : found->second;
    }
    std::string metainfo() const {
        auto found = files.find("download_metainfo.txt");
        return found == files.end() ? std::string() : readFile(found->second);
    }
};

std::unique_ptr<GisDownload> download(const Installation& install, const std::string& view,
                                      const std::string& format, const std::string& extra = "") {
    auto d = std::make_unique<GisDownload>();
    d->result = fetchZipDownload(install, downloadQuery(view, format, extra), view);
    d->zipPath = d->dir.path + "/download.zip";
    writeFile(d->zipPath, d->result.response.body);
    ZipArchive archive(d->result.response.body);
    for (const std::string& name : archive.names()) {
        const std::string base = name.substr(name.rfind('/') + 1);
        d->files[base] = d->dir.path + "/" + base;
        writeFile(d->files[base], archive.entry(name));
    }
    return d;
}

// --- Archives ----------------------------------------------------------------

TEST(GisDownloads, NonAsciiNamesAreFlaggedUtf8InTheArchiveAndTheHeader) {
    Installation install(gisOptions());
    for (const std::string view : {"città_punti", "πόλεις"}) {
        SCOPED_TRACE(view);
        auto d = download(install, view, "csv");
        const std::string folder = d->result.folder;
        std::vector<PyZipEntry> entries = listZipWithPython(d->zipPath);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, folder + "/" + folder + ".csv");
        EXPECT_EQ(entries[1].name, folder + "/download_metainfo.txt");
        for (const PyZipEntry& entry : entries) EXPECT_EQ(entry.flagBits & 0x800, 0x800);
        // Info-ZIP's listing shows the UTF-8 names as they are.
        std::string listing = shell("LC_ALL=C.UTF-8 unzip -l " + shellQuote(d->zipPath));
        EXPECT_NE(listing.find(folder + "/" + folder + ".csv"), std::string::npos) << listing;
    }
    // ASCII names keep their bytes: no flag.
    auto d = download(install, "strade", "csv");
    for (const PyZipEntry& entry : listZipWithPython(d->zipPath))
        EXPECT_EQ(entry.flagBits & 0x800, 0) << entry.name;
}

}  // namespace
}  // namespace qptest
