// The DBF download: a first pass derives the table's fields from the values,
// a second pass writes a record per row with SpatiaLite's DBF writer into a
// temporary file, which then goes into the archive.
#include <memory>

#include "download/dbf_fields.h"
#include "download/file_passes.h"
#include "download/packaging.h"
#include "download/producers.h"
#include "support/diagnostics.h"
#include "support/request_guard.h"
#include "support/spatialite_api.h"

namespace qp {
namespace {

struct DbfWriterFree {
    void operator()(gaiaDbfPtr dbf) const { gaiaFreeDbf(dbf); }
};
// SpatiaLite's DBF writer, freed (closing its file) when the owner goes.
using DbfWriter = std::unique_ptr<gaiaDbf, DbfWriterFree>;

// Writes the DBF file at `path` (created by the request) from the prepared
// query and finishes it (file_passes.h), dated by the download's stamp;
// false on a generation failure.
bool writeDbfFile(ZipDownload& download, const std::string& path) {
    sqlite3_stmt* query = download.query.get();
    std::optional<DbfFields> fields = deriveDbfFields(download.request, query, download.truncated);
    if (!fields) return false;
    reportLostNumbers(download.request, *fields);
    if (sqlite3_reset(query) != SQLITE_OK) return false;
    if (!download.createTemporaryFile(path)) return false;

    DbfWriter dbf(gaiaAllocDbf());
    if (!dbf) return false;
    dbf->Dbf = fields->list.release();  // the writer owns the fields from here on
    gaiaOpenDbfWrite(dbf.get(), path.c_str(), "UTF-8", "UTF-8");
    if (!dbf->Valid) return false;

    for (long long rows = 0;; ++rows) {
        const Step step = stepRow(query);
        if (step == Step::Done) break;
        if (step == Step::Error) {
            reportRowsFailure(download.request.db, download.view());
            return false;
        }
        if (!download.mayWriteRow(rows)) break;
        DbfList record(gaiaCloneDbfEntity(dbf->Dbf));
        fillDbfRecord(record.get(), query, &fields->columnHasField);
        if (!gaiaWriteDbfEntity(dbf.get(), record.get()))
            reportError("queryPump: DBF write error\n");
    }
    download.query.reset();
    gaiaFlushDbfHeader(dbf.get());
    dbf.reset();  // closes the file

    std::vector<std::string> fieldNames;
    if (!finishDbfFile(path, dbfDateOf(download.timestamp), &fieldNames)) return false;
    download.metainfoLines = dbfMetainfoLines(*fields, fieldNames);
    return true;
}

}  // namespace

int writeDbfDownload(RequestContext& request, int* truncated) {
    return runZipDownload(request, truncated, [](ZipDownload& download) {
        // The stamp comes first: its date is the table's date of last update.
        download.takeStamp();
        const std::string path = temporaryPath(download.request, download.clock, ".dbf");
        if (!writeDbfFile(download, path)) {
            if (!mustStop()) reportError("queryPump: DBF file generation error\n");
            return false;
        }
        return download.addTemporaryFileAsEntry(path, download.mainEntryName(".dbf")) &&
               download.addTextEntry(download.mainEntryName(".cpg"), kDbfCodePage);
    });
}

}  // namespace qp
