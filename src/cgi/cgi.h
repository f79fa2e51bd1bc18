// The CGI layer: decodes the request's form fields, reads the CGI variables
// and writes every byte of the response, all through the transport of the
// active exchange (cgi/exchange.h), which also holds the decoded fields and
// what of the response was written. Nothing else in the program touches the
// response, the request body or the CGI variables. Outside a request (no
// active exchange) there are no fields or variables and nothing is written.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/text.h"

namespace qp {

// Decodes the form fields of the request: GET (or no method) from
// QUERY_STRING, POST from at most CONTENT_LENGTH bytes (and at most 1 MiB) of
// standard input, no fields for any other method. The rest of a longer body
// is read and dropped, so the web server is never left waiting to send it.
void decodeForm();

// Decodes fields from a query text (split at "&", then at the first "=";
// values form-urlencoded, names kept as sent). Replaces earlier fields.
void decodeFormText(std::string_view text);

// The value of the first field named `name` ignoring letter case; none when
// there is no such field or its value is empty.
Text lookupField(std::string_view name);

// Every decoded field as name and value, in the order they were sent (empty
// values included).
std::vector<std::pair<std::string, std::string>> formFields();

// Releases the decoded fields; called last in every request. The response's
// last bytes go out as the transport finishes (Transport::finish), together
// with whatever closes the response, so a FastCGI answer ends in one write.
void finishCgi();

// A CGI variable of the request, or none.
Text cgiVariable(const char* name);

// Writes "Content-type: text/html" and an empty line the first time it is
// called in the request; later calls write nothing. With the security
// headers on, "Content-type: text/html; charset=utf-8" and the page's
// security headers (sendSecurityHeaders) before the empty line.
void sendHtmlHeader();

// Whether this request's answers carry the security headers (the main
// configuration's SecurityHeaders); off until the configuration says so.
void setSecurityHeaders(bool on);
// The answers whose security headers differ.
enum class AnswerKind { Page, PageWithOwnPolicy, Download };
// The one place that writes the security headers, each line ending in
// "\r\n", nothing while they are off:
//   Page: "X-Content-Type-Options: nosniff",
//         "Content-Security-Policy: frame-ancestors 'self'",
//         "X-Frame-Options: SAMEORIGIN";
//   PageWithOwnPolicy: the Page lines without the policy, for a page that
//         sends a policy of its own (a second policy line would be joined
//         to the first by some web servers, Apache among them);
//   Download: "X-Content-Type-Options: nosniff", "Cache-Control: no-store".
void sendSecurityHeaders(AnswerKind kind);
// The page header of the single page: the Content-type line with its
// charset, nosniff (with the security headers on, the PageWithOwnPolicy
// lines), one "Content-Security-Policy: <policy>" line and the empty line;
// the first time it is called in the request, like sendHtmlHeader. The
// policy must hold frame-ancestors 'self' for the security headers' frame
// rule to stay.
void sendHtmlHeaderWithPolicy(std::string_view policy);

// Writes the text followed by "\r\n".
void sendHeaderLine(std::string_view text);

// Writes the last header line of a download and the empty line that ends
// the header block, both ending in "\r\n" like every other header line: a
// web server that looks for the block's end as "\r\n\r\n" or "\n\n" (Apache's
// mod_proxy_fcgi) finds it.
void endHeaderBlock(std::string_view lastLine);

// Copies a file to the output unchanged and returns 1; when it cannot be
// opened, writes the layer's warning and returns 0.
int includeFile(const std::string& path);

// Copies an open stream, from where it stands to its end, to the output.
void cgiWriteFile(FILE* file);

// The response sink: every byte of the response passes through here. After
// a write the client did not receive, the rest of the response is dropped.
// (SIGPIPE is ignored, so a departed client makes a write fail.)
void cgiWrite(const char* data, size_t length);
inline void cgiWrite(std::string_view text) {
    cgiWrite(text.data(), text.size());
}
void cgiFlush();
// True once a write or flush of this request failed: the client is gone and
// the request should stop at its next step (mustStop() says so too).
bool cgiClientGone();
// Whether any byte of the response was written (or captured) in this request.
bool cgiResponseStarted();
// Asks the transport whether the web server closed the connection, and marks
// the client gone when it did; returns cgiClientGone(). Cheap: for the loops
// that build a download before its first byte is written.
bool cgiCheckClient();

}  // namespace qp
