// What every answer of the OGC API service shares: the service's address,
// the representation a request asks for, the sending of JSON and HTML
// bodies with their status, and the OGC exception body of an error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "request/request_context.h"

namespace qp {

// The service's answer in one record, filled by the endpoint and sent once.
enum class Representation { Json, Html };

struct ServiceRequest {
    RequestContext& request;
    std::string base;  // absolute URL of the service: ".../queryPump/ogcapi/<instance>"
    std::vector<std::pair<std::string, std::string>> fields;  // the query's fields
    Representation representation = Representation::Json;
};

// The absolute URL of the service of the request's instance: CgiUrl when it
// is absolute, otherwise the scheme and host of the request before it.
std::string serviceBaseUrl(const RequestContext& request);

// A path segment with every byte but letters, digits and "-._~" as %XX.
std::string pathEscape(std::string_view text);
// A query value with every byte but letters, digits and "-._~" as %XX.
std::string queryEscape(std::string_view text);

// The representation the request asks for: f=json or f=html, else the
// Accept header (text/html without JSON before it gives HTML), else JSON.
// False when f names another.
bool chooseRepresentation(ServiceRequest& service);

// The value of a query field (its first occurrence, names compared
// exactly); none when absent.
const std::string* findField(const ServiceRequest& service, std::string_view name);

// Fields that none of `known` names (and `extra` does not accept): the
// first such name, or none.
std::string firstUnknownField(const ServiceRequest& service,
                              const std::vector<std::string_view>& known,
                              const std::function<bool(const std::string&)>& extra = {});

// Sends a complete answer: the status line unless 200, the content type,
// the extra header lines, Content-Length, the body.
void sendServiceAnswer(int status, std::string_view contentType, std::string_view body,
                       const std::vector<std::string>& headers = {});

// An OGC exception: {"code":...,"description":...} as application/json
// with the status (400 InvalidParameterValue, 404 NotFound, 500
// ServerError, 503 ServiceUnavailable).
void sendServiceError(int status, std::string_view description);

// The answer to a request that failed inside SQLite (the reason was told
// to the administrator): 503 for a busy database or the time limit, 500
// otherwise, nothing once the request was stopped.
void sendServiceFailure(const RequestContext& request);

// The beginning and end of an HTML page of the service, in the site's
// style sheet: <h1> holds the title; `links` are (href, text) pairs shown
// above the content as the way back up.
std::string htmlPageStart(const ServiceRequest& service, std::string_view title,
                          const std::vector<std::pair<std::string, std::string>>& links);
std::string htmlPageEnd(const ServiceRequest& service, std::string_view jsonHref);

// A JSON link object.
std::string jsonLink(std::string_view href, std::string_view rel, std::string_view type,
                     std::string_view title = {});

// The CRS URIs of the service.
extern const char* const kCrs84Uri;
std::string epsgUri(int srid);

}  // namespace qp
