#include "support/request_guard.h"

#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <cstring>

#include "support/diagnostics.h"
#include "support/mapped_reads.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

volatile sig_atomic_t gTimeUp = 0;
// The guard of the request in progress; none outside a request.
RequestGuard* gActive = nullptr;
// The client's connection is asked once in this many stop checks (one check
// per row, or per thousand SQLite steps): a system call every few thousand rows.
constexpr unsigned kProbeEvery = 2048;

// How often the alarm comes again once the deadline passed.
constexpr long kAlarmRepeatMs = 200;
// Waits for a lock end after this long (or at the deadline, if earlier).
constexpr long long kBusyWaitMs = 3000;
// The progress handler runs every this many virtual machine steps.
constexpr int kProgressSteps = 1000;

long long nowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

extern "C" void onAlarm(int) {
    gTimeUp = 1;
}

// No SA_RESTART: a write or wait that blocks at the deadline is
// interrupted, so the request can give up instead of waiting for a reader
// that never comes.
void handleAlarm() {
    struct sigaction action {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, nullptr);
}

// A mapped page found missing (the file was cut short) stops the statement
// too: what it read there are zeros, not the database.
extern "C" int onProgress(void*) {
    return mustStop() || mappedReadFaulted() ? 1 : 0;
}

extern "C" int onBusy(void*, int count) {
    if (!gActive) return 0;
    RequestGuard& guard = *gActive;
    const long long now = nowMs();
    if (count == 0) guard.busyWaitStart = now;
    if (mustStop()) return 0;
    long long giveUp = guard.busyWaitStart + kBusyWaitMs;
    if (guard.deadlineMs && guard.deadlineMs < giveUp) giveUp = guard.deadlineMs;
    if (now >= giveUp) {
        guard.busy = true;
        return 0;
    }
    // Short sleeps first: most locks are held for milliseconds.
    long long pause = count < 10 ? 2 : 20;
    if (now + pause > giveUp) pause = giveUp - now;
    struct timespec sleep = {static_cast<time_t>(pause / 1000),
                             static_cast<long>(pause % 1000) * 1000000};
    nanosleep(&sleep, nullptr);
    return 1;
}

}  // namespace

RequestGuard::RequestGuard() : previous_(gActive) {
    forgetMappedReadFault();
    gTimeUp = 0;
    gActive = this;
}

RequestGuard::~RequestGuard() {
    if (limitSeconds) {
        struct itimerval timer {};
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    gTimeUp = 0;
    gActive = previous_;
}

void setRequestDeadline(int maxSeconds) {
    if (!gActive) return;
    RequestGuard& guard = *gActive;
    if (maxSeconds > 0) handleAlarm();
    guard.limitSeconds = maxSeconds > 0 ? maxSeconds : 0;
    guard.deadlineMs = guard.limitSeconds ? nowMs() + guard.limitSeconds * 1000LL : 0;
    gTimeUp = 0;
    struct itimerval timer {};
    timer.it_value.tv_sec = guard.limitSeconds;
    // Past the deadline the alarm comes again and again, so a write that
    // blocks after it (a client that reads slowly or not at all, the last
    // bytes of the response) is interrupted too, not only the one that
    // blocks when it passes.
    if (guard.limitSeconds) timer.it_interval.tv_usec = kAlarmRepeatMs * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

Stop stopReason() {
    if (terminationStopsRequest()) return Stop::Terminated;
    if (!gActive) return Stop::None;
    RequestGuard& guard = *gActive;
    if (!guard.clientGone && guard.probe && ++guard.probeCalls % kProbeEvery == 0 && guard.probe())
        guard.clientGone = true;
    // Past the deadline the limit stops the request, also when the write it
    // interrupted left the response unwritable (a client reading slowly).
    const bool late = gTimeUp || (guard.deadlineMs && nowMs() >= guard.deadlineMs);
    if (late) guard.ranOutOfTime = true;
    if (guard.clientGone) return Stop::ClientGone;
    return late ? Stop::TooLong : Stop::None;
}

bool requestRanOutOfTime() {
    return gActive && gActive->ranOutOfTime;
}

void noteClientGone() {
    if (gActive) gActive->clientGone = true;
}

int requestSecondsLimit() {
    return gActive ? gActive->limitSeconds : 0;
}

void watchConnection(sqlite3* db) {
    if (!db) return;
    sqlite3_progress_handler(db, kProgressSteps, onProgress, nullptr);
    sqlite3_busy_handler(db, onBusy, nullptr);
}

bool databaseWasBusy() {
    return gActive && gActive->busy;
}

void noteDatabaseBusy() {
    if (gActive) gActive->busy = true;
}

Failure requestFailure() {
    switch (stopReason()) {
        case Stop::Terminated:
        case Stop::ClientGone:
            return Failure::Stopped;
        case Stop::TooLong:
            return Failure::TooLong;
        case Stop::None:
            break;
    }
    if (databaseWasBusy()) return Failure::Busy;
    if (gActive && gActive->patternTooLong) return Failure::ValueTooLong;
    return Failure::QueryFailed;
}

std::optional<Failure> lockOrStopFailure() {
    if (!databaseWasBusy() && !mustStop()) return std::nullopt;
    return requestFailure();
}

bool databaseLooksDamaged() {
    return (gActive && gActive->damaged) || mappedReadFaulted();
}

void reportStatementFailure(sqlite3* db, const std::string& what) {
    const int code = db ? sqlite3_errcode(db) & 0xFF : SQLITE_OK;
    if ((code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_IOERR) && gActive)
        gActive->damaged = true;
    if (mustStop()) return;
    if (mappedReadFaulted()) {
        const char* path = db ? sqlite3_db_filename(db, "main") : nullptr;
        reportError("queryPump: %s in '%s' failed: the file is shorter than when it was mapped\n",
                    what.c_str(), path ? path : "");
        return;
    }
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) noteDatabaseBusy();
    const char* path = db ? sqlite3_db_filename(db, "main") : nullptr;
    // SQLite's LIKE refuses a pattern longer than its limit (50,000 bytes by
    // default): the request's value was too long, the data is fine.
    if (code == SQLITE_ERROR &&
        std::strcmp(sqlite3_errmsg(db), "LIKE or GLOB pattern too complex") == 0) {
        if (gActive) gActive->patternTooLong = true;
        reportError(
            "queryPump: %s in '%s' failed: a condition's value is longer than the %d bytes "
            "SQLite compares with LIKE (\"contains\", \"starts with\", \"ends with\")\n",
            what.c_str(), path ? path : "",
            sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
        return;
    }
    reportError("queryPump: %s in '%s' failed: %s\n", what.c_str(), path ? path : "",
                sqliteReason(db).c_str());
}

void reportRowsFailure(sqlite3* db, const std::string& view) {
    reportStatementFailure(db, "reading the rows of view \"" + view + "\"");
}

}  // namespace qp
