/*
 * Opens files and writes to them through raw descriptors. Both open functions wrap the result in a
 * Descriptor at once, so an early return closes it, and a failure comes back as an empty one with
 * errno set.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qp {

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int Descriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool Descriptor::close() {
    if (fd_ < 0) return true;
    // release() empties the object first, so the destructor cannot close the same number again,
    // even when this close fails.
    return ::close(release()) == 0;
}

Descriptor openRegularFile(const std::string& path, int flags) {
    Descriptor file(open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!file.ok()) return file;
    struct stat status;
    int reason = EINVAL;  // not a regular file
    // Asks about the open descriptor, not the path, which could name another file by now.
    if (fstat(file.get(), &status) != 0)
        reason = errno;
    else if (S_ISREG(status.st_mode))
        return file;
    file.close();
    // Set after the close, which may overwrite errno.
    errno = reason;
    return Descriptor();
}

Descriptor createExclusiveFile(const std::string& path, int flags) {
    return Descriptor(open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool writeAll(int fd, const char* data, size_t length) {
    size_t written = 0;
    while (written < length) {
        const ssize_t n = write(fd, data + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 also ends the loop, which would otherwise spin without progress.
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace qp
