// What may stop a request before it is done, checked wherever it spends
// time: a termination signal where the mode acts on it at once
// (support/signals.h; the web server's SIGTERM to a CGI program, for
// instance when the client went away), a response that can no longer be written (the client is
// gone), and the request's deadline (MaxRequestSeconds). SQLite connections
// are watched through their progress and busy handlers, row loops and
// sending loops ask mustStop().
//
// The facts are the request's own (a RequestGuard, held by the request's
// exchange, cgi/exchange.h); the functions below act on the guard of the
// request in progress. Without one (outside a request) nothing but a
// termination signal stops, and notes are dropped.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>

#include "support/signals.h"

namespace qp {

enum class Stop {
    None,
    Terminated,  // a termination signal arrived
    ClientGone,  // the response could not be written
    TooLong,     // the deadline passed
};

// What may stop one request, and what its statements met. Made with the
// request (every fact starts clear) and active from then until it goes;
// going, it clears the deadline's alarm, so nothing of the request reaches
// the next one (or a persistent server's wait).
class RequestGuard {
  public:
    RequestGuard();
    ~RequestGuard();
    RequestGuard(const RequestGuard&) = delete;
    RequestGuard& operator=(const RequestGuard&) = delete;

    // The one record that the client is gone: set by a failed write, or by
    // the probe.
    bool clientGone = false;
    bool busy = false;  // a statement gave up waiting for a lock
    // A statement failed with a corrupt, not-a-database or I/O error.
    bool damaged = false;
    bool ranOutOfTime = false;  // mustStop() found the deadline passed
    // A condition's LIKE pattern was longer than SQLite compares.
    bool patternTooLong = false;
    int limitSeconds = 0;
    long long deadlineMs = 0;  // on the monotonic clock; 0: none
    // Asks whether the web server closed the request's connection (the
    // client went away while the answer was being built, before any write
    // could fail); stopReason asks it every few thousand checks. Empty: asks
    // nothing.
    std::function<bool()> probe;
    unsigned probeCalls = 0;
    long long busyWaitStart = 0;

  private:
    RequestGuard* previous_;
};

// Sets the active request's deadline `maxSeconds` from now (none when 0 or
// below). With a deadline, an alarm interrupts a write or wait that blocks
// past it, and keeps interrupting every 200 ms until the guard goes: no
// write of the request, the last one included, outlasts the deadline by
// more than that.
void setRequestDeadline(int maxSeconds);

// The first reason found to stop: termination, departed client, deadline.
Stop stopReason();
inline bool mustStop() {
    return stopReason() != Stop::None;
}

// Whether the request gave up because its deadline passed (mustStop() found
// it passed at least once, whatever else it found).
bool requestRanOutOfTime();

// Called by the response sink when a write failed.
void noteClientGone();

// The seconds of the deadline, 0 when the request has none.
int requestSecondsLimit();

// Makes a connection give up when the request must stop (its statements then
// fail with SQLITE_INTERRUPT) and wait at most a few seconds, never past the
// deadline, for a lock another process holds (then SQLITE_BUSY).
void watchConnection(sqlite3* db);

// Whether a statement of this request gave up waiting for a lock.
bool databaseWasBusy();
// Notes that a statement failed because the database was locked.
void noteDatabaseBusy();
// Whether a statement of this request failed in a way that says the
// connection's file is damaged or unreadable (corrupt, not a database, I/O).
bool databaseLooksDamaged();

// Why an operation of this request failed, as the user is told.
enum class Failure {
    Stopped,       // terminated or client gone: nobody reads an answer
    TooLong,       // the deadline passed
    Busy,          // the database was locked by a writer
    ValueTooLong,  // a condition's value was longer than a LIKE pattern may be
    QueryFailed    // anything else: SQLite's reason went to the administrator
};
Failure requestFailure();
// The failure to tell when a step of the request made nothing: set when the
// database was locked or the request must stop; none when what the request
// asked (a name the guard refused, SQL that does not prepare) was the cause.
// Asked where the step failed, and handed on with what the step returns.
std::optional<Failure> lockOrStopFailure();

// Tells the administrator that a statement on the connection failed while
// doing `what` ("reading the rows of view \"x\""), with the database's path
// and SQLite's reason. Nothing when the request was stopped on purpose: the
// stop is reported once, where it is answered.
void reportStatementFailure(sqlite3* db, const std::string& what);
// The same for a failed step over the rows of `view`.
void reportRowsFailure(sqlite3* db, const std::string& view);

// The final section of a delivery: termination signals are held back while
// it lasts and taken afterwards, so the last byte, the log line and the
// removal of the files happen together or not at all. A termination that
// arrived before the section began still shows in mustStop() inside it.
using FinalSection = TerminationHeld;

}  // namespace qp
