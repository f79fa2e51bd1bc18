// What the page writers share besides their chrome (pages/page_chrome.h):
// the administrator's include files and the pages that tell a failure.
// Everything here writes through the current transport (cgi/output.h).
#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"
#include "support/request_guard.h"

namespace qp {

// The include files of an instance, in its HtmlIncludeDir.
inline constexpr const char* kFrameInclude = "frame.inc";
inline constexpr const char* kParamsHeaderInclude = "params_header.inc";
inline constexpr const char* kParamsFooterInclude = "params_footer.inc";
inline constexpr const char* kGetUrlHeaderInclude = "geturl_header.inc";
inline constexpr const char* kGetUrlFooterInclude = "geturl_footer.inc";
inline constexpr const char* kMisconfiguredInclude = "misconfigured.inc";
inline constexpr const char* kUnsupportedXmlInclude = "unsupported_xml.inc";
inline constexpr const char* kZipErrorInclude = "zip_error.inc";

// The decimals of a real on the pages (result table, drill-down links, the
// help pop-up's values), by SQLite's formatter (support/number_text.h).
inline constexpr int kShownDecimals = 5;

// Copies "<HtmlIncludeDir>/<name>" to the output; false (after the CGI
// layer's warning in the page) when the file cannot be opened.
bool writeIncludePage(const InstanceSettings& settings, const char* name);

// What the frameset's links between its own pages add where the single page
// answers the program's address (PageLayout "single"): "&amp;target=results",
// so the results frame keeps showing the frameset's pages. Empty otherwise.
std::string_view framesetLinkMarker(const MainConfig& config);

// What the user is told when an answer failed: LabelRequestTooLong,
// LabelDatabaseBusy or LabelQueryFailed, or its English text when the label
// is unset. Empty for a stopped request (nobody reads it).
std::string failureMessage(const InstanceSettings& settings, Failure failure);

// A page of its own telling the failure, for answers that have no page yet
// (downloads that could not be made in time, a database that is busy).
// Writes nothing for a stopped request.
void writeFailurePage(const InstanceSettings& settings, Failure failure);

// The same page telling why a request was refused: the message is the
// program's text, HTML-escaped.
void writeRefusalPage(const InstanceSettings& settings, std::string_view message);

}  // namespace qp
