// Memory-mapped reads of a read-only connection, and the guard that keeps a
// database file truncated under its mapping from killing the process.
//
// With PRAGMA mmap_size SQLite reads the database's pages straight out of
// the page cache instead of copying them with pread. A mapped page that lies
// beyond the end of a file cut short after it was mapped makes the kernel
// raise SIGBUS on its first touch; the guard answers that signal by mapping a
// zero-filled page over the missing one, so SQLite reads zeros (a page it
// reports as damaged) and the request fails the way a damaged file makes it
// fail, through its progress handler and its error codes, instead of ending
// the process.
#pragma once

#include <sqlite3.h>

namespace qp {

// The mapping size of a connection for the instance's MmapSizeMB: the value
// in mebibytes, 0 for none, and for a negative value (not set) a quarter of
// the machine's memory, at most 1 GiB. SQLite caps it at its own maximum.
long long mmapBytesFor(int mmapSizeMB);

// Sets the connection's mapping size (PRAGMA mmap_size) unless it already has
// it; call while none of its statements is running. Installs the guard the
// first time a size above 0 is set.
void setMmapSize(sqlite3* db, long long bytes);

// Installs the SIGBUS guard (once per process).
void installMappedReadGuard();

// Whether a mapped read met a page beyond the end of its file since the last
// forgetMappedReadFault(); the request then fails as on a damaged file.
bool mappedReadFaulted();
void forgetMappedReadFault();

}  // namespace qp
