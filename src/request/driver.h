// The process entry: reads the configuration, opens the instance database,
// decodes the request and hands it to exactly one answer.
#pragma once

namespace qp {

// Answers the one request of this process on standard output; returns the
// exit status, 0 always.
int runCgiRequest();

}  // namespace qp
