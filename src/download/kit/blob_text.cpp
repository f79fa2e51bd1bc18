#include "download/kit/blob_text.h"

#include <memory>

#include "support/spatialite_api.h"
// clang-format off
#include <spatialite/gaiaexif.h>
// clang-format on

namespace qp {
namespace {

// A decoded geometry, freed when the owner goes.
struct GeometryFree {
    void operator()(gaiaGeomColl* geometry) const { gaiaFreeGeomColl(geometry); }
};
using Geometry = std::unique_ptr<gaiaGeomColl, GeometryFree>;

// The WKT of a SpatiaLite geometry BLOB; empty when the bytes are no
// geometry, cannot be decoded, or give no text.
std::string geometryWkt(const unsigned char* blob, int size) {
    if (size <= 0 || gaiaGuessBlobType(blob, size) != GAIA_GEOMETRY_BLOB) return std::string();
    Geometry geometry(gaiaFromSpatiaLiteBlobWkb(blob, static_cast<unsigned int>(size)));
    if (!geometry) return std::string();
    gaiaOutBuffer buffer;
    gaiaOutBufferInitialize(&buffer);
    gaiaOutWkt(&buffer, geometry.get());
    std::string wkt;
    if (!buffer.Error && buffer.Buffer && buffer.WriteOffset > 0)
        wkt.assign(buffer.Buffer, static_cast<size_t>(buffer.WriteOffset));
    gaiaOutBufferReset(&buffer);
    return wkt;
}

}  // namespace

std::string hexEncode(const unsigned char* bytes, size_t length) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 15];
    }
    return out;
}

std::string fullBlobText(sqlite3_stmt* query, int column) {
    const unsigned char* blob =
        static_cast<const unsigned char*>(sqlite3_column_blob(query, column));
    int size = sqlite3_column_bytes(query, column);
    std::string wkt = geometryWkt(blob, size);
    if (!wkt.empty()) return wkt;
    return hexEncode(blob, static_cast<size_t>(size));
}

}  // namespace qp
