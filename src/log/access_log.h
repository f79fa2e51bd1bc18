// The access log: one line per delivered download, in a file named by
// instance and date.
#pragma once

#include <string>
#include <string_view>

#include "request/request_context.h"

namespace qp {

// Sets logFilePath from LogFileDirPath, the instance, the start date and the
// rotation and insulation settings.
void buildLogFileName(RequestContext& request);

// Appends the download's line to logFilePath in one write; a line that cannot
// be written is reported to the administrator with the path and the reason.
// Nothing is written once the client is gone.
void writeAccessLog(const RequestContext& request);
// The same with the line's query field given (already fit for the line: no
// quote, backslash or control character), for answers that are not a query
// URL of the form.
void writeAccessLog(const RequestContext& request, const std::string& query);

// The text up to, not including, its first "?".
std::string stripQueryString(std::string_view text);

// A field of the log line taken from the request (address, method, path),
// written between double quotes: the quote, the backslash and every control
// character become "%XX", as they would in a URL, so no text can end the
// field or the line. Other bytes, "%" included, stay as they are.
std::string logFieldText(std::string_view text);

// The start time broken down in local time or UTC, as TimestampsLocalTime says.
struct tm startTimeBrokenDown(const RequestContext& request);

// The elapsed milliseconds between two clock readings, rounding toward zero.
long long elapsedMilliseconds(const struct timeval& start, const struct timeval& now);

}  // namespace qp
