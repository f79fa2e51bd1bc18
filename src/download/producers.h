// The download producers. Each sends its own headers and body, writes the
// access log and returns 1, or returns 0 with nothing written to the output
// (the driver then answers with zip_error.inc). `truncated` is set to 1 when
// the result went beyond MaxResultSetRows.
#pragma once

#include "request/request_context.h"

namespace qp {

int writeXmlDocument(RequestContext& request, int* truncated);
int writeXmlZipDownload(RequestContext& request, int* truncated);
int writeCsvDownload(RequestContext& request, int* truncated);
int writeCsvExcelDownload(RequestContext& request, int* truncated);
int writeDbfDownload(RequestContext& request, int* truncated);
int writeShapefileDownload(RequestContext& request, int* truncated);
int writeSpatialiteDownload(RequestContext& request, int* truncated);
int writeGeoJsonDownload(RequestContext& request, int* truncated);
int writeGeoPackageDownload(RequestContext& request, int* truncated);

}  // namespace qp
