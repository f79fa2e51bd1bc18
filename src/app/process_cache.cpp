#include "app/process_cache.h"

#include "config/instance_config.h"
#include "config/main_config.h"
#include "query/schema_memo.h"
#include "support/diagnostics.h"
#include "support/mapped_reads.h"
#include "support/request_guard.h"
#include "support/spatialite_api.h"

namespace qp {

bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

bool identifyFile(const std::string& path, FileIdentity& identity) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = status.st_mtim;
    return true;
}

Database openInstanceDatabase(const std::string& path, void* spatialCache) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        reportError("quryPump: cannot open '%s': %s\n", path.c_str(), sqlite3_errmsg(db));
        sqlite3_close(db);
        return Database();
    }
    spatialite_init_ex(db, spatialCache, 0);
    watchConnection(db);
    return Database(db);
}

void beginReadTransaction(sqlite3* db) {
    if (sqlite3_get_autocommit(db)) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
}

bool endReadTransaction(sqlite3* db) {
    bool clean = true;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt;
         stmt = sqlite3_next_stmt(db, stmt)) {
        if (sqlite3_stmt_busy(stmt)) {
            clean = false;
            sqlite3_reset(stmt);
        }
    }
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (!sqlite3_get_autocommit(db)) clean = false;
    return clean;
}

void ProcessCache::beginRequestOn(sqlite3* db) {
    beginReadTransaction(db);
    refreshSchemaMemo(db);
}

ProcessCache::~ProcessCache() {
    for (auto& [path, connection] : connections_) close(connection);
}

int ProcessCache::mainConfig(const std::string& path, MainConfig& config) {
    FileIdentity identity;
    bool known = identifyFile(path, identity);
    auto found = mainFiles_.find(path);
    if (known && found != mainFiles_.end() && found->second.identity == identity) {
        config = found->second.main;
        return 1;
    }
    if (found != mainFiles_.end()) mainFiles_.erase(found);
    MainConfig fresh;
    int ok = readMainConfig(path, fresh);
    if (ok && known) mainFiles_[path] = Parsed{identity, fresh, {}};
    config = std::move(fresh);
    return ok;
}

int ProcessCache::instanceConfig(const std::string& path, InstanceSettings& settings) {
    FileIdentity identity;
    bool known = identifyFile(path, identity);
    auto found = instanceFiles_.find(path);
    if (known && found != instanceFiles_.end() && found->second.identity == identity) {
        settings = found->second.instance;
        return 1;
    }
    if (found != instanceFiles_.end()) instanceFiles_.erase(found);
    InstanceSettings fresh;
    int ok = readInstanceConfig(path, fresh);
    if (ok && known) instanceFiles_[path] = Parsed{identity, {}, fresh};
    settings = std::move(fresh);
    return ok;
}

void ProcessCache::close(Connection& connection) {
    if (connection.db) {
        detachSchemaMemo(connection.db);
        // Statements prepared once for the connection go with it.
        while (sqlite3_stmt* stmt = sqlite3_next_stmt(connection.db, nullptr))
            sqlite3_finalize(stmt);
        sqlite3_close(connection.db);
        connection.db = nullptr;
    }
    if (connection.spatialCache) spatialite_cleanup_ex(connection.spatialCache);
    connection.spatialCache = nullptr;
}

sqlite3* ProcessCache::connection(const std::string& path, long long mmapBytes) {
    FileIdentity identity;
    bool known = identifyFile(path, identity);
    auto found = connections_.find(path);
    if (found != connections_.end()) {
        const FileIdentity& open = found->second.identity;
        if (known && open.device == identity.device && open.inode == identity.inode) {
            inUse_ = path;
            holding_ = true;
            setMmapSize(found->second.db, mmapBytes);
            beginRequestOn(found->second.db);
            return found->second.db;
        }
        close(found->second);
        connections_.erase(found);
    }
    Connection connection;
    connection.identity = identity;
    connection.spatialCache = spatialite_alloc_connection();
    Database db = openInstanceDatabase(path, connection.spatialCache);
    if (!db) {
        close(connection);
        return nullptr;
    }
    connection.db = db.release();
    attachSchemaMemo(connection.db);
    connections_[path] = connection;
    inUse_ = path;
    holding_ = true;
    setMmapSize(connection.db, mmapBytes);
    beginRequestOn(connection.db);
    return connection.db;
}

void ProcessCache::endRequest() {
    if (!holding_) return;
    holding_ = false;
    auto found = connections_.find(inUse_);
    if (found == connections_.end()) return;
    sqlite3* db = found->second.db;
    // The request's last error, before ending the transaction replaces it;
    // an earlier failure of the request was noted when it was reported.
    int error = sqlite3_errcode(db) & 0xff;
    bool clean = endReadTransaction(db);
    if (!clean || databaseLooksDamaged() || error == SQLITE_CORRUPT || error == SQLITE_NOTADB ||
        error == SQLITE_IOERR) {
        close(found->second);
        connections_.erase(found);
    }
}

}  // namespace qp
