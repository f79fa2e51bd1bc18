// The results part of the single page: the query's rows (a page of them),
// or the words that tell why there are none.
#pragma once

#include "pages/single_page.h"

namespace qp {

void writeSingleResults(RequestContext& request, const SinglePage& page);

// The SpatiaLite geometry class of a blob ("POINT", "MULTIPOLYGON Z", ...),
// empty when the blob is no SpatiaLite geometry.
std::string geometryTypeOfBlob(const unsigned char* blob, int size);

}  // namespace qp
