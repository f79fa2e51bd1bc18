// The Shapefile download: the attribute table is derived and filled as in
// the DBF download, the geometry comes from the view's registered column;
// SpatiaLite's Shapefile writer makes .shp, .shx and .dbf, we add the .prj,
// and the set goes into the archive.
#include "download/shapefile_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "download/dbf_fields.h"
#include "download/file_passes.h"
#include "download/kit/packaging.h"
#include "download/kit/temporary_files.h"
#include "download/producers.h"
#include "support/diagnostics.h"
#include "support/files.h"
#include "support/request_guard.h"
#include "support/spatialite_api.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

struct ShapefileFree {
    void operator()(gaiaShapefilePtr shapefile) const { gaiaFreeShapefile(shapefile); }
};
// SpatiaLite's Shapefile writer, freed (closing its files) when the owner goes.
using ShapefileWriter = std::unique_ptr<gaiaShapefile, ShapefileFree>;

// The files of the set, in archive order; the .prj only when written.
const char* const kShapefileSuffixes[] = {".shp", ".shx", ".dbf"};

// Writes the Shapefile set at `basePath` (its files created by the request)
// from the prepared query and finishes its .dbf and, for Z shapes, its .shp
// (file_passes.h); false on a generation failure. *prjWritten tells
// whether the projection file holds the SRS.
bool writeShapefileSet(ZipDownload& download, const RegisteredGeometry& geometry,
                       const std::string& basePath, bool* prjWritten) {
    sqlite3_stmt* query = download.query.get();
    std::optional<DbfFields> fields = prepareDbfTable(download);
    if (!fields) return false;
    for (const char* suffix : kShapefileSuffixes)
        if (!download.createTemporaryFile(basePath + suffix)) return false;
    if (!download.createTemporaryFile(basePath + ".prj")) return false;

    ShapefileWriter shapefile(gaiaAllocShapefile());
    if (!shapefile) return false;
    gaiaDbfListPtr list = fields->list.get();
    gaiaOpenShpWrite(shapefile.get(), basePath.c_str(), geometry.typeCode, list, "UTF-8", "UTF-8");
    // The writer takes the field list only when it opened its files.
    if (shapefile->Dbf == list) fields->list.release();
    if (!shapefile->Valid) return false;

    *prjWritten = writePrjFile(download.request, basePath, geometry.srid) != 0;
    if (!*prjWritten) download.removeTemporaryFile(basePath + ".prj");

    const int count = sqlite3_column_count(query);
    if (!writeDbfRecords(download, *shapefile->Dbf, *fields, [&](gaiaDbfListPtr record) {
            for (int i = 0; i < count; ++i) {
                const char* name = sqlite3_column_name(query, i);
                if (!name || !equalsIgnoreCase(name, geometry.column)) continue;
                if (record->Geometry) gaiaFreeGeomColl(record->Geometry);
                record->Geometry = nullptr;
                if (sqlite3_column_type(query, i) == SQLITE_BLOB)
                    record->Geometry = gaiaFromSpatiaLiteBlobWkb(
                        static_cast<const unsigned char*>(sqlite3_column_blob(query, i)),
                        sqlite3_column_bytes(query, i));
            }
            if (!gaiaWriteShpEntity(shapefile.get(), record))
                reportError("queryPump: Shapefile write error\n");
        }))
        return false;
    gaiaFlushShpHeaders(shapefile.get());
    shapefile.reset();  // closes the files

    // Z shapes lose the M of 0 the writer gives them; M stays only where the
    // data has it (XYM, XYZM).
    if (!finishDbfTable(download, *fields, basePath + ".dbf", geometry.column)) return false;
    const std::optional<GeometryType> type = geometry.type();
    if (type && type->dimensions == 1 && !dropShapefileMeasures(basePath)) return false;
    return true;
}

}  // namespace

bool shapefileTypeAccepted(int typeCode) {
    const std::optional<GeometryType> type = geometryTypeOf(typeCode);
    return type && type->hasShapeType();
}

std::optional<RegisteredGeometry> lookupShapefileGeometry(const RequestContext& request) {
    std::optional<RegisteredGeometry> geometry = lookupRegisteredGeometry(request);
    if (!geometry || !shapefileTypeAccepted(geometry->typeCode)) return std::nullopt;
    return geometry;
}

int writePrjFile(const RequestContext& request, const std::string& basePath, int srid) {
    const std::string text = prjText(request, srid);
    if (text.empty()) return 0;
    const std::string path = basePath + ".prj";
    Descriptor file = openRegularFile(path, O_WRONLY | O_TRUNC);
    if (!file.ok()) return 0;
    bool ok = writeAll(file.get(), text.data(), text.size());
    if (!file.close()) ok = false;
    return ok ? 1 : 0;
}

int writeShapefileDownload(RequestContext& request, int* truncated) {
    *truncated = 0;
    std::optional<RegisteredGeometry> geometry = lookupShapefileGeometry(request);
    if (!geometry) return 0;
    return runZipDownload(request, truncated, [&geometry](ZipDownload& download) {
        download.takeStamp();
        const std::string basePath = temporaryPath(download.request, download.clock, "");
        bool prjWritten = false;
        if (!writeShapefileSet(download, *geometry, basePath, &prjWritten)) {
            if (!mustStop()) reportError("queryPump: Shapefile generation error\n");
            return false;
        }
        for (const char* suffix : kShapefileSuffixes)
            if (!download.addTemporaryFileAsEntry(basePath + suffix,
                                                  download.mainEntryName(suffix)))
                return false;
        if (prjWritten &&
            !download.addTemporaryFileAsEntry(basePath + ".prj", download.mainEntryName(".prj")))
            return false;
        return download.addTextEntry(download.mainEntryName(".cpg"), kDbfCodePage);
    });
}

}  // namespace qp
