// What a process keeps from one request to the next: the parsed
// configuration files and one read-only connection per database path. The
// FastCGI server keeps one for its life; a CGI request is served through a
// cache of its own that lives for that one request, so both modes take the
// same path. Each entry is dropped the moment it may no longer be true:
//   - a configuration file is parsed again when its device, inode, size,
//     modification time or status-change time differs from the parsed one's
//     (a rewrite changes the last even when it keeps size and mtime);
//   - a connection is reopened when the path names another file than the
//     open one (the database was replaced), and closed after a request that
//     met a corrupt, not-a-database or I/O error, left a statement running
//     or could not end its transaction.
// A long-lived cache keeps a schema memo (query/schema_memo.h) beside each
// connection, dropped when the database changes. Only facts of the files
// are kept here; whatever depends on the instance is computed by every
// request.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

#include "config/settings.h"
#include "query/schema_memo.h"
#include "support/spatial_connection.h"

namespace qp {

// The identity of a file as the caches compare it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {0, 0};
    struct timespec changed = {0, 0};  // st_ctim
    bool operator==(const FileIdentity& other) const;
};
// False when the path cannot be stat'ed.
bool identifyFile(const std::string& path, FileIdentity& identity);

// The parsed copies of one kind of configuration file, by path.
template <typename Settings>
class ConfigCache {
  public:
    using Reader = int (*)(const std::string& path, Settings& settings);
    explicit ConfigCache(Reader reader) : reader_(reader) {}

    // Like the reader, from the parsed copy while the file is unchanged.
    // Failures are not kept: the file is read again, and its messages given
    // again, on the next request.
    int read(const std::string& path, Settings& settings) {
        FileIdentity identity;
        const bool known = identifyFile(path, identity);
        auto found = files_.find(path);
        if (known && found != files_.end() && found->second.identity == identity) {
            settings = found->second.settings;
            return 1;
        }
        if (found != files_.end()) files_.erase(found);
        Settings fresh;
        const int ok = reader_(path, fresh);
        if (ok && known) files_[path] = Parsed{identity, fresh};
        settings = std::move(fresh);
        return ok;
    }

  private:
    struct Parsed {
        FileIdentity identity;
        Settings settings;
    };
    Reader reader_;
    std::map<std::string, Parsed> files_;
};

class ProcessCache {
  public:
    enum class Life {
        OneRequest,  // a CGI request: no schema memo, nothing outlives it
        Process,     // the FastCGI server's: entries kept between requests
    };
    explicit ProcessCache(Life life);
    ~ProcessCache();
    ProcessCache(const ProcessCache&) = delete;
    ProcessCache& operator=(const ProcessCache&) = delete;

    // Like readMainConfig / readInstanceConfig (see ConfigCache::read).
    int mainConfig(const std::string& path, MainConfig& config);
    int instanceConfig(const std::string& path, InstanceSettings& settings);

    // The open connection to the database at `path`, opened (or reopened)
    // when needed, reading through a mapping of `mmapBytes` (setMmapSize),
    // with the request's read transaction begun; its schema memo, none in a
    // one-request cache, in *memo. nullptr after reporting why it cannot be
    // opened.
    sqlite3* connection(const std::string& path, long long mmapBytes, SchemaMemo** memo);
    // Ends the request's use of the connection it got: ends its transaction
    // and closes it when it is in doubt (see above).
    void endRequest();

  private:
    struct Connection {
        FileIdentity identity;
        SpatialConnection connection;
        std::unique_ptr<SchemaMemo> memo;
        // Drops the memo, then every statement left, then the connection.
        ~Connection();
    };
    sqlite3* beginRequestOn(Connection& connection, const std::string& path, long long mmapBytes,
                            SchemaMemo** memo);

    Life life_;
    ConfigCache<MainConfig> mainFiles_;
    ConfigCache<InstanceSettings> instanceFiles_;
    std::map<std::string, std::unique_ptr<Connection>> connections_;
    std::string inUse_;  // the path of the connection the request holds
    bool holding_ = false;
};

// Begins the request's one read transaction on the connection (unless one is
// open), so every statement of the request reads one snapshot.
void beginReadTransaction(sqlite3* db, SchemaMemo* memo = nullptr);
// True when no transaction remained open and no statement was left running.
bool endReadTransaction(sqlite3* db, SchemaMemo* memo = nullptr);

}  // namespace qp
