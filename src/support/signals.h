// The termination signals (SIGTERM, SIGINT, SIGHUP: a web server or an
// administrator stopping the program) and the two ways the modes take them.
// The handler only sets a flag; what stops is decided where it is read.
#pragma once

#include <signal.h>

namespace qp {

enum class TerminationPolicy {
    // The CGI program: the request stops at its next check (mustStop), and a
    // write or wait blocked in the kernel is interrupted.
    ActNow,
    // The FastCGI server: the request in progress is answered in full. The
    // signals are held while it runs and taken between requests, where the
    // server asks terminationRequested().
    HoldWhileRequestRuns,
};

// Installs the termination handler under the policy and ignores SIGPIPE (a
// write to a departed client then fails instead of killing the process).
// Under HoldWhileRequestRuns the signals are held from here on, except where
// the server takes them (takeTerminationSignals, waitingMask). False, with
// errno, when the kernel refuses.
bool installTerminationHandling(TerminationPolicy policy);

// Whether a termination signal was taken.
bool terminationRequested();
// Whether a running request must stop for it: under ActNow once one was
// taken; under HoldWhileRequestRuns never.
bool terminationStopsRequest();

// Takes the termination signals that arrived while held (the handler runs
// for each), then holds them again.
void takeTerminationSignals();
// The mask of the calling thread with the termination signals let through:
// for a wait (ppoll, pselect) during which they are taken.
sigset_t waitingMask();

// Holds the termination signals back while it lives; those that arrived are
// taken when it goes, unless they were held already before it.
class TerminationHeld {
  public:
    TerminationHeld();
    ~TerminationHeld();
    TerminationHeld(const TerminationHeld&) = delete;
    TerminationHeld& operator=(const TerminationHeld&) = delete;

  private:
    sigset_t before_;
};

}  // namespace qp
