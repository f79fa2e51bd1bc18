#include "support/spatial_connection.h"

#include <cstdint>
#include <cstring>

#include "support/request_guard.h"
#include "support/spatialite_api.h"

namespace qp {

namespace {

// A SpatiaLite geometry blob: 0x00, the byte order (0x00 big endian, 0x01
// little endian), the SRID (4 bytes), the bounding box as four doubles
// (minx, miny, maxx, maxy), 0x7C, the class (4 bytes), the coordinates,
// and 0xFE last.
constexpr int kMbrOffset = 6;
constexpr int kMbrEnd = 38;
constexpr int kSmallestBlob = 44;

double blobDouble(const unsigned char* bytes, bool littleEndian) {
    unsigned char ordered[8];
    for (int i = 0; i < 8; ++i) ordered[i] = bytes[littleEndian ? i : 7 - i];
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | ordered[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void mbrWithin(sqlite3_context* context, int, sqlite3_value** arguments) {
    int within = 0;
    if (sqlite3_value_type(arguments[0]) == SQLITE_BLOB) {
        const auto* blob = static_cast<const unsigned char*>(sqlite3_value_blob(arguments[0]));
        const int size = sqlite3_value_bytes(arguments[0]);
        if (blob && size >= kSmallestBlob && blob[0] == 0x00 && blob[1] <= 0x01 &&
            blob[kMbrEnd] == 0x7C && blob[size - 1] == 0xFE) {
            const bool little = blob[1] == 0x01;
            double mbr[4];
            for (int i = 0; i < 4; ++i) mbr[i] = blobDouble(blob + kMbrOffset + 8 * i, little);
            within = mbr[0] >= sqlite3_value_double(arguments[1]) &&
                     mbr[1] >= sqlite3_value_double(arguments[2]) &&
                     mbr[2] <= sqlite3_value_double(arguments[3]) &&
                     mbr[3] <= sqlite3_value_double(arguments[4]);
        }
    }
    sqlite3_result_int(context, within);
}

}  // namespace

bool registerMbrWithin(sqlite3* db) {
    return sqlite3_create_function_v2(db, "qp_mbr_within", 5,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, mbrWithin, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool SpatialConnection::open(const std::string& path, int flags, std::string& reason) {
    close();
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        reason = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close(handle);
        return false;
    }
    db_ = handle;
    spatialCache_ = spatialite_alloc_connection();
    spatialite_init_ex(db_, spatialCache_, 0);
    registerMbrWithin(db_);
    watchConnection(db_);
    return true;
}

void SpatialConnection::close() {
    // Closing first disconnects the virtual tables (R*Tree, SpatiaLite's),
    // which finalize their own statements; statements still prepared then
    // are the program's (prepared once for the connection): they are
    // finalized and the connection closed again. Finalizing every statement
    // before the first close would finalize the virtual tables' too, which
    // they finalize again when disconnected.
    if (db_ && sqlite3_close(db_) == SQLITE_BUSY) {
        while (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr)) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    db_ = nullptr;
    if (spatialCache_) spatialite_cleanup_ex(spatialCache_);
    spatialCache_ = nullptr;
}

}  // namespace qp
