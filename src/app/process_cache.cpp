/*
 * Keeps parsed configuration files and open database connections, and wraps each request's use of
 * a connection in one read transaction. A request takes its connection through connection(), which
 * reuses or opens one, begins the transaction and notes the path; endRequest() finds it again by
 * that path, ends the transaction and either leaves the connection for the next request or closes
 * it. One connection is held at a time, so the two calls must come in pairs.
 */
#include "app/process_cache.h"

#include "config/instance_config.h"
#include "config/main_config.h"
#include "support/diagnostics.h"
#include "support/mapped_reads.h"
#include "support/request_guard.h"

namespace qp {
namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

// On failure the identity is left as the caller passed it.
bool identifyFile(const std::string& path, FileIdentity& identity) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = status.st_mtim;
    identity.changed = status.st_ctim;
    return true;
}

namespace {

// BEGIN or COMMIT: prepared once on a connection with a memo.
void runWithoutRows(sqlite3* db, SchemaMemo* memo, const char* sql) {
    // A kept statement must be reset after its step so that it can run again; without one,
    // sqlite3_exec compiles, runs and finalizes the text in one go.
    if (sqlite3_stmt* stmt = keptStatement(memo, db, sql)) {
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    } else {
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    }
}

}  // namespace

void beginReadTransaction(sqlite3* db, SchemaMemo* memo) {
    // Autocommit is off while a transaction is open, so a second call in the same request does
    // nothing, where another BEGIN would fail.
    if (sqlite3_get_autocommit(db)) runWithoutRows(db, memo, "BEGIN");
}

bool endReadTransaction(sqlite3* db, SchemaMemo* memo) {
    bool clean = true;
    // Statements stopped midway are reset before the COMMIT, because a running read would keep its
    // snapshot and lock beyond it. Finding one already makes the result false, even though the
    // reset ends it.
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt;
         stmt = sqlite3_next_stmt(db, stmt)) {
        if (sqlite3_stmt_busy(stmt)) {
            clean = false;
            sqlite3_reset(stmt);
        }
    }
    if (!sqlite3_get_autocommit(db)) runWithoutRows(db, memo, "COMMIT");
    // Still out of autocommit here means that the COMMIT failed and the transaction is open.
    if (!sqlite3_get_autocommit(db)) clean = false;
    return clean;
}

ProcessCache::Connection::~Connection() {
    // Statements prepared once for the connection go with it, as the
    // connection closes (SpatialConnection::close).
    memo.reset();
}

ProcessCache::ProcessCache(Life life)
    : life_(life),
      mainFiles_(
          [](const std::string& path, MainConfig& config) { return readMainConfig(path, config); }),
      instanceFiles_([](const std::string& path, InstanceSettings& settings) {
          return readInstanceConfig(path, settings);
      }) {}

ProcessCache::~ProcessCache() = default;

int ProcessCache::mainConfig(const std::string& path, MainConfig& config) {
    return mainFiles_.read(path, config);
}

int ProcessCache::instanceConfig(const std::string& path, InstanceSettings& settings) {
    return instanceFiles_.read(path, settings);
}

sqlite3* ProcessCache::beginRequestOn(Connection& connection, const std::string& path,
                                      long long mmapBytes, SchemaMemo** memo) {
    // Noted for endRequest(), which gets no argument and looks the connection up by this path.
    inUse_ = path;
    holding_ = true;
    sqlite3* db = connection.connection.get();
    // Set for each request, because a kept connection may have been opened with another mapping
    // size.
    setMmapSize(db, mmapBytes);
    // The request's read transaction, and the schema answers checked in it.
    beginReadTransaction(db, connection.memo.get());
    if (connection.memo) refreshSchemaMemo(db, *connection.memo);
    *memo = connection.memo.get();
    return db;
}

sqlite3* ProcessCache::connection(const std::string& path, long long mmapBytes, SchemaMemo** memo) {
    *memo = nullptr;
    FileIdentity identity;
    const bool known = identifyFile(path, identity);
    auto found = connections_.find(path);
    if (found != connections_.end()) {
        const FileIdentity& open = found->second->identity;
        // Only device and inode count here: ordinary writes change size and times, but the open
        // connection still reads the right file. A file renamed over the path has another inode,
        // so the old connection is closed and a new one opened. The same happens when the path
        // cannot be stat'ed.
        if (known && open.device == identity.device && open.inode == identity.inode)
            return beginRequestOn(*found->second, path, mmapBytes, memo);
        connections_.erase(found);
    }
    auto connection = std::make_unique<Connection>();
    connection->identity = identity;
    std::string reason;
    if (!connection->connection.open(path, SQLITE_OPEN_READONLY, reason)) {
        reportError("quryPump: cannot open '%s': %s\n", path.c_str(), reason.c_str());
        return nullptr;
    }
    // Without a memo, the caller's *memo stays null and BEGIN and COMMIT are not kept as
    // statements.
    if (life_ == Life::Process) connection->memo = std::make_unique<SchemaMemo>();
    // The reference stays valid after the move below, since the map takes over the pointer and the
    // object itself stays where it is.
    Connection& opened = *connection;
    connections_[path] = std::move(connection);
    return beginRequestOn(opened, path, mmapBytes, memo);
}

void ProcessCache::endRequest() {
    // Nothing is held when no connection could be opened, or when the request was already ended.
    if (!holding_) return;
    holding_ = false;
    auto found = connections_.find(inUse_);
    if (found == connections_.end()) return;
    sqlite3* db = found->second->connection.get();
    // The request's last error, before ending the transaction replaces it;
    // an earlier failure of the request was noted when it was reported.
    int error = sqlite3_errcode(db) & 0xff;
    bool clean = endReadTransaction(db, found->second->memo.get());
    // Erasing the entry closes the connection, so the next request for this path opens a new one.
    // The error was cut to its low byte because extended codes keep the primary code there:
    // SQLITE_IOERR_READ, 266, becomes 10, SQLITE_IOERR.
    if (!clean || databaseLooksDamaged() || error == SQLITE_CORRUPT || error == SQLITE_NOTADB ||
        error == SQLITE_IOERR)
        connections_.erase(found);
}

}  // namespace qp
