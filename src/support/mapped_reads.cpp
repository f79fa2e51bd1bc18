#include "support/mapped_reads.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qp {
namespace {

volatile sig_atomic_t gFaulted = 0;
struct sigaction gPrevious {};

constexpr long long kMiB = 1024LL * 1024;
constexpr long long kDefaultCap = 1024 * kMiB;

// A bus error at an address of a file mapping whose page no longer exists
// (BUS_ADRERR) is answered with a private zero page at that address; the
// faulting read is then repeated and reads zeros. Any other bus error goes to
// the handler that was there before (by default: the process ends).
extern "C" void onBusError(int signal, siginfo_t* info, void* context) {
    if (info && info->si_code == BUS_ADRERR && info->si_addr) {
        const long page = sysconf(_SC_PAGESIZE);
        const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
        void* start = reinterpret_cast<void*>(address & ~static_cast<uintptr_t>(page - 1));
        void* mapped = mmap(start, static_cast<size_t>(page), PROT_READ,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (mapped == start) {
            gFaulted = 1;
            return;
        }
    }
    if (gPrevious.sa_flags & SA_SIGINFO) {
        if (gPrevious.sa_sigaction) gPrevious.sa_sigaction(signal, info, context);
        return;
    }
    if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN &&
        gPrevious.sa_handler) {
        gPrevious.sa_handler(signal);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);
}

}  // namespace

long long mmapBytesFor(int mmapSizeMB) {
    if (mmapSizeMB >= 0) return mmapSizeMB * kMiB;
    // The machine's memory is asked once per process (a system call each
    // time otherwise, on every request of a server).
    static const long long byDefault = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0) return 256 * kMiB;
        const long long quarter = static_cast<long long>(pages) * pageSize / 4;
        return quarter < kDefaultCap ? quarter : kDefaultCap;
    }();
    return byDefault;
}

void setMmapSize(sqlite3* db, long long bytes) {
    if (!db || bytes < 0) return;
    // The file's current limit, asked without changing it (-1).
    sqlite3_int64 current = -1;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_MMAP_SIZE, &current) == SQLITE_OK &&
        current == bytes)
        return;
    if (bytes > 0) installMappedReadGuard();
    char sql[64];
    sqlite3_snprintf(sizeof sql, sql, "PRAGMA mmap_size=%lld", bytes);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

void installMappedReadGuard() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGBUS, &action, &gPrevious);
}

bool mappedReadFaulted() {
    return gFaulted != 0;
}

void forgetMappedReadFault() {
    gFaulted = 0;
}

}  // namespace qp
