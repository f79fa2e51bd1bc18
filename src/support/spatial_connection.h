// A SQLite connection with SpatiaLite set up on a connection cache of its
// own: the one way the program opens a database, be it the instance's
// database or a SpatiaLite download being built. Closing closes the
// connection, then releases the cache; its statements are finalized first
// by their owners.
#pragma once

#include <sqlite3.h>

#include <string>

namespace qp {

// Registers qp_mbr_within(geometry, minx, miny, maxx, maxy) on the
// connection: 1 when the geometry is a SpatiaLite geometry blob whose
// bounding box (as its header stores it) lies within the box, edges
// included; 0 for any other value. One call reads the four numbers the
// four MbrMinX()...MbrMaxY() calls would. SpatialConnection::open registers
// it; false when SQLite refused.
bool registerMbrWithin(sqlite3* db);

class SpatialConnection {
  public:
    SpatialConnection() = default;
    ~SpatialConnection() { close(); }
    SpatialConnection(const SpatialConnection&) = delete;
    SpatialConnection& operator=(const SpatialConnection&) = delete;

    // Opens the database at the path with SQLite's open flags and, when it
    // opened, sets SpatiaLite up on it; the request guard watches it
    // (support/request_guard.h). False, with SQLite's reason, when SQLite
    // cannot open it. An open connection is closed first.
    bool open(const std::string& path, int flags, std::string& reason);
    void close();

    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

  private:
    sqlite3* db_ = nullptr;
    void* spatialCache_ = nullptr;
};

}  // namespace qp
