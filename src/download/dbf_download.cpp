// The DBF download: a first pass derives the table's fields from the values,
// a second pass writes a record per row with SpatiaLite's DBF writer into a
// temporary file, which then goes into the archive.
#include <memory>

#include "download/dbf_fields.h"
#include "download/kit/packaging.h"
#include "download/kit/temporary_files.h"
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
    std::optional<DbfFields> fields = prepareDbfTable(download);
    if (!fields) return false;
    if (!download.createTemporaryFile(path)) return false;

    DbfWriter dbf(gaiaAllocDbf());
    if (!dbf) return false;
    dbf->Dbf = fields->list.release();  // the writer owns the fields from here on
    gaiaOpenDbfWrite(dbf.get(), path.c_str(), "UTF-8", "UTF-8");
    if (!dbf->Valid) return false;

    if (!writeDbfRecords(download, *dbf->Dbf, *fields, [&dbf](gaiaDbfListPtr record) {
            if (!gaiaWriteDbfEntity(dbf.get(), record)) reportError("queryPump: DBF write error\n");
        }))
        return false;
    gaiaFlushDbfHeader(dbf.get());
    dbf.reset();  // closes the file
    return finishDbfTable(download, *fields, path);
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
