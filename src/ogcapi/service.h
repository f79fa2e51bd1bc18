// The OGC API - Features service of an instance that sets OgcApi: reached
// under the program's URL through the path after it,
// ".../queryPump/ogcapi/<instance>/...", it answers the landing page,
// /conformance, /api (OpenAPI 3.0), /collections (the visible spatial
// views), /collections/{id}, its /items, /items/{featureId} and
// /queryables, in JSON and HTML; errors as OGC exception JSON.
#pragma once

#include <optional>
#include <string>

#include "request/request_context.h"

namespace qp {

// The parts of a request path "/ogcapi/<instance>[/<rest>]"; none for any
// other path.
struct ServicePath {
    std::string instance;
    std::string rest;  // from its "/" on; empty for the landing page
};
std::optional<ServicePath> parseServicePath(const Text& pathInfo);

// Answers a request for `rest` of the service; the request's instance,
// settings and connection are set up.
void answerOgcApi(RequestContext& request, const std::string& rest);

// The answer when the service's database could not be read at all (busy,
// time up) or the instance could not be set up.
void answerOgcApiUnavailable(RequestContext& request);

// The conformance classes the service declares.
const std::vector<std::string>& conformanceClasses();

}  // namespace qp
