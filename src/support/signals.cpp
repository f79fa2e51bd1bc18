#include "support/signals.h"

#include <signal.h>

namespace qp {
namespace {

const int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t gTerminated = 0;
volatile sig_atomic_t gActNow = 0;

extern "C" void onTermination(int) {
    gTerminated = 1;
}

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kTerminationSignals) sigaddset(&set, signal);
    return set;
}

}  // namespace

bool installTerminationHandling(TerminationPolicy policy) {
    // Without SA_RESTART a write or wait that blocks when the signal comes
    // is interrupted, so the CGI program gives up instead of waiting for a
    // reader that never comes. Held signals arrive only where the server
    // takes them, outside any system call of a request.
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) != 0) return false;
    for (int signal : kTerminationSignals)
        if (sigaction(signal, &action, nullptr) != 0) return false;
    gActNow = policy == TerminationPolicy::ActNow;
    if (policy == TerminationPolicy::HoldWhileRequestRuns) {
        sigset_t set = terminationSet();
        if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    }
    return true;
}

bool terminationRequested() {
    return gTerminated != 0;
}

bool terminationStopsRequest() {
    return gActNow && gTerminated;
}

void takeTerminationSignals() {
    sigset_t set = terminationSet();
    sigset_t pending;
    if (sigpending(&pending) != 0) return;
    for (int signal : kTerminationSignals)
        if (sigismember(&pending, signal)) {
            // Pending signals are delivered as the mask lets them through.
            sigprocmask(SIG_UNBLOCK, &set, nullptr);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            return;
        }
}

sigset_t waitingMask() {
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    for (int signal : kTerminationSignals) sigdelset(&mask, signal);
    return mask;
}

TerminationHeld::TerminationHeld() {
    sigset_t set = terminationSet();
    sigprocmask(SIG_BLOCK, &set, &before_);
}

TerminationHeld::~TerminationHeld() {
    // The mask before, not an unblocking: a server holds them already.
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace qp
