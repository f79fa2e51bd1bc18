// What a persistent (FastCGI) process keeps from one request to the next:
// the parsed configuration files and one read-only connection per database
// path. Each is dropped the moment it may no longer be true:
//   - a configuration file is parsed again when its device, inode, size or
//     modification time differs from the parsed one's;
//   - a connection is reopened when the path names another file than the
//     open one (the database was replaced), and closed after a request that
//     met a corrupt, not-a-database or I/O error, left a statement running
//     or could not end its transaction.
// Each connection carries a schema memo (query/schema_memo.h), dropped when
// the database changes. Only facts of the files are kept here; whatever
// depends on the instance is computed by every request.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "config/settings.h"
#include "support/sqlite_handles.h"

namespace qp {

// The identity of a file as the caches compare it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {0, 0};
    bool operator==(const FileIdentity& other) const;
};
// False when the path cannot be stat'ed.
bool identifyFile(const std::string& path, FileIdentity& identity);

// Opens the database read-only, never creating it, with SpatiaLite set up on
// a connection cache of its own (`spatialCache`, released by the caller after
// the connection is closed); an empty owner after reporting the reason.
Database openInstanceDatabase(const std::string& path, void* spatialCache);

class ProcessCache {
  public:
    ProcessCache() = default;
    ~ProcessCache();
    ProcessCache(const ProcessCache&) = delete;
    ProcessCache& operator=(const ProcessCache&) = delete;

    // Like readMainConfig / readInstanceConfig, from the parsed copy while
    // the file is unchanged. Failures are not kept: the file is read again,
    // and its messages given again, on the next request.
    int mainConfig(const std::string& path, MainConfig& config);
    int instanceConfig(const std::string& path, InstanceSettings& settings);

    // The open connection to the database at `path`, opened (or reopened)
    // when needed, reading through a mapping of `mmapBytes` (setMmapSize),
    // with the request's read transaction begun; nullptr after reporting why
    // it cannot be opened.
    sqlite3* connection(const std::string& path, long long mmapBytes = 0);
    // Ends the request's use of the connection it got: ends its transaction
    // and closes it when it is in doubt (see above).
    void endRequest();

  private:
    struct Parsed {
        FileIdentity identity;
        MainConfig main;
        InstanceSettings instance;
    };
    struct Connection {
        FileIdentity identity;
        void* spatialCache = nullptr;
        sqlite3* db = nullptr;
    };
    static void close(Connection& connection);
    // The request's read transaction, and the schema answers checked in it.
    static void beginRequestOn(sqlite3* db);

    std::map<std::string, Parsed> mainFiles_;
    std::map<std::string, Parsed> instanceFiles_;
    std::map<std::string, Connection> connections_;
    std::string inUse_;  // the path of the connection the request holds
    bool holding_ = false;
};

// Begins the request's one read transaction on the connection (unless one is
// open), so every statement of the request reads one snapshot.
void beginReadTransaction(sqlite3* db);
// True when no transaction remained open and no statement was left running.
bool endReadTransaction(sqlite3* db);

}  // namespace qp
