// The temporary files of a download, in TempDir.
//
// Every temporary file of a request is created by TemporaryFiles::create (or
// ZipDownload::createTemporaryFile) before any library opens it: exclusively,
// without following a symlink, mode 0600. A name that is already taken (by a
// file, a symlink, anything) makes the creation fail, and the producer then
// fails with its own message for that file; nothing is ever written through a
// name the request did not create. Libraries (minizip, SpatiaLite's writers,
// SQLite) then open the file we made by its name. Only files the request
// created are removed, and every one of them is removed by the time its owner
// goes.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "request/request_context.h"
#include "support/files.h"

namespace qp {

// "<TempDir>/tmp_<clock>_<pid><suffix>", or "<TempDir>/tmp_<clock>_<pid>_<serial><suffix>"
// in a persistent process, which answers many requests within one second.
std::string temporaryPath(const RequestContext& request, time_t clock, const char* suffix);

// The temporary files one request created, removed when the owner goes.
class TemporaryFiles {
  public:
    TemporaryFiles() = default;
    ~TemporaryFiles();
    TemporaryFiles(const TemporaryFiles&) = delete;
    TemporaryFiles& operator=(const TemporaryFiles&) = delete;

    // Creates the file exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, 0600), closes
    // it and records it; false when anything stands at the path or the
    // directory refuses it.
    bool create(const std::string& path);
    // Like create, but keeps the file open for reading and writing and
    // returns the stream (the caller closes it); nullptr on failure.
    FILE* createStream(const std::string& path);
    // Removes a recorded file and forgets it; a path this request did not
    // create is left alone.
    void remove(const std::string& path);

  private:
    std::vector<std::string> paths_;
};

// Opens a regular file for reading without following a symlink at its name;
// an empty owner (errno set) otherwise.
File openRegularFileForReading(const std::string& path);

// Removes the temporary files of TempDir that bear temporaryPath's naming,
// are regular files, are older than an hour and whose process is gone: what
// a request killed while building its download (the writers reopen their
// files by name, so they cannot be unlinked early) left behind.
void removeLeftoverFiles(const RequestContext& request);

}  // namespace qp
