// The text of a BLOB value, as the text formats write it: a SpatiaLite
// geometry as WKT, any other bytes as hexadecimal.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>

namespace qp {

// Two upper-case hexadecimal digits per byte: the text of a BLOB that is no
// geometry.
std::string hexEncode(const unsigned char* bytes, size_t length);

// The text of a BLOB column's value when FullBlobXml (or FullBlobCsv) is on:
// the WKT of a SpatiaLite geometry, else the bytes as upper-case hexadecimal.
std::string fullBlobText(sqlite3_stmt* query, int column);

}  // namespace qp
