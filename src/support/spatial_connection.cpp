#include "support/spatial_connection.h"

#include "support/request_guard.h"
#include "support/spatialite_api.h"

namespace qp {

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
