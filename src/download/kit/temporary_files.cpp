#include "download/kit/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/diagnostics.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

// Temporary files older than this, of a process that is gone, are leftovers
// of a request that was killed while it built its download.
constexpr time_t kLeftoverSeconds = 3600;

// Whether a directory entry bears the name temporaryPath gives:
// "tmp_<clock>_<pid>", in a persistent server "_<serial>" after it, and a
// suffix of letters (".zip", ".sqlite", ...), perhaps with SQLite's
// "-journal". The pid is returned in *pid.
bool isOurTemporaryName(const char* name, long* pid) {
    if (std::strncmp(name, "tmp_", 4) != 0) return false;
    const char* p = name + 4;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p++ != '_') return false;
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    *pid = std::strtol(p, &end, 10);
    p = end;
    if (*p == '_') {
        if (p[1] < '0' || p[1] > '9') return false;
        for (++p; *p >= '0' && *p <= '9';) ++p;
    }
    if (*p == '.') {
        ++p;
        while (*p >= 'a' && *p <= 'z') ++p;
    }
    if (std::strcmp(p, "-journal") == 0) p += 8;
    return *p == '\0';
}

}  // namespace

std::string temporaryPath(const RequestContext& request, time_t clock, const char* suffix) {
    if (request.serial > 0)
        return sqlFormat("%s/tmp_%lld_%d_%lld%s", request.settings.TempDir.value_or("").c_str(),
                         static_cast<long long>(clock), static_cast<int>(getpid()),
                         static_cast<long long>(request.serial), suffix);
    return sqlFormat("%s/tmp_%lld_%d%s", request.settings.TempDir.value_or("").c_str(),
                     static_cast<long long>(clock), static_cast<int>(getpid()), suffix);
}

TemporaryFiles::~TemporaryFiles() {
    for (const std::string& path : paths_) unlink(path.c_str());
}

bool TemporaryFiles::create(const std::string& path) {
    Descriptor file = createExclusiveFile(path, O_WRONLY);
    if (!file.ok()) return false;
    paths_.push_back(path);
    return true;
}

FILE* TemporaryFiles::createStream(const std::string& path) {
    Descriptor file = createExclusiveFile(path, O_RDWR);
    if (!file.ok()) return nullptr;
    paths_.push_back(path);
    FILE* stream = fdopen(file.get(), "w+b");
    if (stream) file.release();
    return stream;
}

void TemporaryFiles::remove(const std::string& path) {
    auto found = std::find(paths_.begin(), paths_.end(), path);
    if (found == paths_.end()) return;
    unlink(path.c_str());
    paths_.erase(found);
}

File openRegularFileForReading(const std::string& path) {
    Descriptor file = openRegularFile(path, O_RDONLY);
    if (!file.ok()) return File();
    FILE* stream = fdopen(file.get(), "rb");
    if (stream) file.release();
    return File(stream);
}

void removeLeftoverFiles(const RequestContext& request) {
    if (!request.settings.TempDir) return;
    const std::string& directory = *request.settings.TempDir;
    DIR* listing = opendir(directory.c_str());
    if (!listing) return;
    const time_t now = std::time(nullptr);
    while (dirent* entry = readdir(listing)) {
        long pid = 0;
        if (!isOurTemporaryName(entry->d_name, &pid)) continue;
        const std::string path = directory + "/" + entry->d_name;
        struct stat status;
        // Only regular files: a symlink or anything else at such a name is
        // not ours and stays.
        if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (now - status.st_mtime < kLeftoverSeconds) continue;
        // A process that still runs (this one, in a persistent server, or
        // one that took over the pid) may still be using it.
        if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            reportError("queryPump: cannot remove the leftover \"%s\": %s\n", path.c_str(),
                        std::strerror(errno));
    }
    closedir(listing);
}

}  // namespace qp
