/*
 * Works out the parts the service's answers share and writes them out. serviceBaseUrl and
 * chooseRepresentation read the settings, the query fields and the CGI variables; the link and
 * page helpers build JSON or HTML as strings, so nothing leaves the process until a body is
 * complete. Output then goes through sendServiceAnswer, where sendServiceError and
 * sendServiceFailure end too. One request should reach it once, because the header lines of a
 * second call would land inside the first body.
 */
#include "ogcapi/responses.h"

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "pages/page_chrome.h"
#include "pages/page_common.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"

namespace qp {

const char* const kCrs84Uri = "http://www.opengis.net/def/crs/OGC/1.3/CRS84";

std::string epsgUri(int srid) {
    return "http://www.opengis.net/def/crs/EPSG/0/" + std::to_string(srid);
}

namespace {

// Works byte by byte, so a UTF-8 character becomes one escape for each of its bytes: "é" gives
// "%C3%A9" and a space "%20". The slash is escaped too, so an escaped id stays a single path
// segment.
std::string percentEscape(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // Without the unsigned type a byte above 127 could be negative, and the shift below would
        // index before the start of kHex.
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

const char* statusText(int status) {
    switch (status) {
        case 400:
            return "400 Bad Request";
        case 404:
            return "404 Not Found";
        case 406:
            return "406 Not Acceptable";
        case 503:
            return "503 Service Unavailable";
        default:
            return "500 Internal Server Error";
    }
}

const char* errorCode(int status) {
    switch (status) {
        case 400:
            return "InvalidParameterValue";
        case 404:
            return "NotFound";
        case 503:
            return "ServiceUnavailable";
        default:
            return "ServerError";
    }
}

}  // namespace

std::string pathEscape(std::string_view text) {
    return percentEscape(text);
}

std::string queryEscape(std::string_view text) {
    return percentEscape(text);
}

std::string serviceBaseUrl(const RequestContext& request) {
    std::string program = request.settings.CgiUrl.value_or("");
    if (program.rfind("http://", 0) != 0 && program.rfind("https://", 0) != 0) {
        if (program.empty()) program = cgiVariable("SCRIPT_NAME").value_or("");
        const Text https = cgiVariable("HTTPS");
        // Some servers set HTTPS to "off" for plain requests, so its presence alone does not mean
        // a secure one.
        const bool secure = https && !equalsIgnoreCase(*https, "off");
        std::string host = cgiVariable("HTTP_HOST").value_or("");
        if (host.empty()) host = cgiVariable("SERVER_NAME").value_or("localhost");
        // A host without its port (nginx passes its $host so: the name
        // alone) served on another port than the scheme's gets the
        // server's port, or the links would lead to the scheme's.
        const size_t bracket = host.rfind(']');
        // An IPv6 host has colons inside its brackets, so the search starts at the closing one:
        // "[::1]" counts as having no port, "[::1]:8080" as having one.
        const bool hasPort =
            host.find(':', bracket == std::string::npos ? 0 : bracket) != std::string::npos;
        const std::string port = cgiVariable("SERVER_PORT").value_or("");
        if (!hasPort && !port.empty() &&
            port.find_first_not_of("0123456789") == std::string::npos &&
            port != (secure ? "443" : "80"))
            host += ":" + port;
        program = std::string(secure ? "https://" : "http://") + host + program;
    }
    return program + "/ogcapi/" + pathEscape(request.instanceName.value_or(""));
}

// The pointer leads into service.fields and holds as long as that vector is not changed. A field
// given without a value yields a pointer to an empty string, which differs from null for an absent
// one.
const std::string* findField(const ServiceRequest& service, std::string_view name) {
    for (const auto& [key, value] : service.fields)
        if (key == name) return &value;
    return nullptr;
}

bool chooseRepresentation(ServiceRequest& service) {
    if (const std::string* f = findField(service, "f")) {
        if (*f == "json") {
            service.representation = Representation::Json;
            return true;
        }
        if (*f == "html") {
            service.representation = Representation::Html;
            return true;
        }
        return false;
    }
    const std::string accept = cgiVariable("HTTP_ACCEPT").value_or("");
    const size_t html = accept.find("text/html");
    const size_t json = accept.find("json");
    service.representation = html != std::string::npos && (json == std::string::npos || json > html)
                                 ? Representation::Html
                                 : Representation::Json;
    return true;
}

std::string firstUnknownField(const ServiceRequest& service,
                              const std::vector<std::string_view>& known,
                              const std::function<bool(const std::string&)>& extra) {
    for (const auto& field : service.fields) {
        bool found = false;
        for (std::string_view name : known) found = found || field.first == name;
        if (!found && extra) found = extra(field.first);
        // An empty result means that no field is unknown, so a field whose own name is empty is
        // reported under a substitute text.
        if (!found) return field.first.empty() ? std::string("(empty name)") : field.first;
    }
    return {};
}

void sendServiceAnswer(int status, std::string_view contentType, std::string_view body,
                       const std::vector<std::string>& headers) {
    // A CGI answer without a Status line counts as 200.
    if (status != 200) sendHeaderLine(std::string("Status: ") + statusText(status));
    sendHeaderLine(std::string("Content-Type: ") + std::string(contentType));
    for (const std::string& header : headers) sendHeaderLine(header);
    sendHeaderLine(sqlFormat("Content-Length: %lld", static_cast<long long>(body.size())));
    // The empty line ends the header block, so extra headers have to be sent before it.
    sendHeaderLine("");
    cgiWrite(body);
    cgiFlush();
}

void sendServiceError(int status, std::string_view description) {
    std::string body = "{\"code\":";
    appendJsonString(body, errorCode(status));
    body += ",\"description\":";
    appendJsonString(body, description);
    body += "}\n";
    sendServiceAnswer(status, "application/json", body);
}

void sendServiceFailure(const RequestContext& request) {
    const Failure failure = requestFailure();
    // Once output has begun, a status can no longer be set and an error body would be appended to
    // the partial answer.
    if (failure == Failure::Stopped || cgiResponseStarted()) return;
    sendServiceError(failure == Failure::QueryFailed ? 500 : 503,
                     failureMessage(request.settings, failure));
}

std::string jsonLink(std::string_view href, std::string_view rel, std::string_view type,
                     std::string_view title) {
    std::string out = "{\"href\":";
    appendJsonString(out, href);
    out += ",\"rel\":";
    appendJsonString(out, rel);
    if (!type.empty()) {
        out += ",\"type\":";
        appendJsonString(out, type);
    }
    if (!title.empty()) {
        out += ",\"title\":";
        appendJsonString(out, title);
    }
    out += "}";
    return out;
}

// Leaves the main element open for the caller's content; htmlPageEnd closes it, so the two belong
// together on every page. Title and link texts are escaped here and must be passed unescaped.
std::string htmlPageStart(const ServiceRequest& service, std::string_view title,
                          const std::vector<std::pair<std::string, std::string>>& links) {
    std::string out;
    appendPageHead(out, PageHead{title, &service.request.settings.CssStyleSheetUrl, true});
    out += kBodyStart;
    if (!links.empty()) {
        out += "<nav><p>";
        bool first = true;
        for (const auto& [href, text] : links) {
            if (!first) out += " / ";
            first = false;
            out += "<a href=\"" + htmlEscape(href) + "\">" + htmlEscape(text) + "</a>";
        }
        out += "</p></nav>\n";
    }
    out += "<main>\n<h1>" + htmlEscape(title) + "</h1>\n";
    return out;
}

std::string htmlPageEnd(const ServiceRequest&, std::string_view jsonHref) {
    return "<p><a href=\"" + htmlEscape(jsonHref) + "\">JSON</a></p>\n</main>\n" +
           std::string(kPageEnd);
}

}  // namespace qp
