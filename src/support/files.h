// The owner of a C stdio stream and the write-all loop on a descriptor,
// shared by everything that reads or writes files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace qp {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
// A stdio stream, closed when the owner goes.
using File = std::unique_ptr<FILE, FileCloser>;

// Writes all `length` bytes to the descriptor, going on after a partial or
// interrupted write; false on any other error.
bool writeAll(int fd, const char* data, size_t length);

}  // namespace qp
