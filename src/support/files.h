// The owners of a C stdio stream and of a descriptor, the safe ways to open
// a file in a directory others may write to, and the write-all loop, shared
// by everything that reads or writes files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace qp {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
// A stdio stream, closed when the owner goes.
using File = std::unique_ptr<FILE, FileCloser>;

// A file descriptor, closed when the owner goes (-1: none).
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    bool ok() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Gives the descriptor up to the caller, who closes it.
    int release();
    // Closes now; false when close() reports an error (a write that failed
    // late, on some file systems).
    bool close();

  private:
    int fd_ = -1;
};

// Opens an existing regular file with `flags` (O_RDONLY, O_RDWR, O_WRONLY |
// O_TRUNC, ...), never through a symlink and never anything but a regular
// file; none on failure, with errno telling why.
Descriptor openRegularFile(const std::string& path, int flags);

// Creates `path` exclusively, mode 0600, never through an existing entry or
// symlink, opened with `flags` (O_WRONLY or O_RDWR); none on failure, with
// errno telling why (EEXIST when the name is taken).
Descriptor createExclusiveFile(const std::string& path, int flags);

// Writes all `length` bytes to the descriptor, going on after a partial or
// interrupted write; false on any other error.
bool writeAll(int fd, const char* data, size_t length);

}  // namespace qp
