// The reading loop of both configuration files: Expat over 8192-byte blocks
// with the shared character-data accumulator.
#pragma once

#include <expat.h>

#include <string>

#include "request/request_context.h"

namespace qp {

// Parses the file at `path` (already known to open) with the given element
// handlers; the request is the parser's user data. `prefix` names the reader
// in its messages ("queryPumpMain", "queryPumpInstance"). Returns 1 when the
// whole file was parsed, 0 after writing the cause to standard error.
int readConfigXml(FILE* file, RequestContext& request, const char* prefix,
                  XML_StartElementHandler start, XML_EndElementHandler end);

// The handlers' view of the parser's user data.
inline RequestContext& requestOf(void* userData) {
    return *static_cast<RequestContext*>(userData);
}

}  // namespace qp
