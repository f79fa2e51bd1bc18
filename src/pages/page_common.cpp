/*
 * Builds small self-contained HTML pages for requests that end without an answer, and copies the
 * administrator's include files to the output. Both page writers send a start, one heading and an
 * end in that order; the failure page takes its heading from failureMessage, the refusal page from
 * its caller.
 */
#include "pages/page_common.h"

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "pages/page_chrome.h"
#include "support/sqlite_handles.h"

namespace qp {

std::string failureMessage(const InstanceSettings& settings, Failure failure) {
    switch (failure) {
        case Failure::TooLong:
            // value_or falls back only when the label is unset: a label set to empty text stays
            // empty here, unlike in pageWord.
            return settings.LabelRequestTooLong.value_or(
                "The query took too long and was stopped. Narrow it down with conditions "
                "that select fewer rows, or choose fewer columns, and try again.");
        case Failure::Busy:
            return settings.LabelDatabaseBusy.value_or(
                "The data is being updated just now. Please try again in a few moments.");
        case Failure::ValueTooLong:
            return settings.LabelValueTooLong.value_or(
                "A value of the conditions is too long: \"contains\", \"starts with\" and \"ends "
                "with\" compare at most 50,000 bytes. Shorten the value and try again.");
        case Failure::QueryFailed:
            return settings.LabelQueryFailed.value_or(
                "The query could not be completed because the data could not be read. The "
                "administrator has been told; please try again later.");
        case Failure::Stopped:
            break;
    }
    return std::string();
}

void writeFailurePage(const InstanceSettings& settings, Failure failure) {
    // Leaves before the page start, so a stopped request gets no head and no empty heading.
    if (failure == Failure::Stopped) return;
    writePageStart({.title = "queryPump", .styleSheet = &settings.CssStyleSheetUrl});
    outRaw("<h1>");
    // Labels may hold markup, so the text goes out unescaped; writeRefusalPage escapes its message
    // instead.
    outRaw(failureMessage(settings, failure));
    outRaw("</h1>\n");
    writePageEnd();
}

void writeRefusalPage(const InstanceSettings& settings, std::string_view message) {
    writePageStart({.title = "queryPump", .styleSheet = &settings.CssStyleSheetUrl});
    outRaw("<h1>");
    outHtml(message);
    outRaw("</h1>\n");
    writePageEnd();
}

bool writeIncludePage(const InstanceSettings& settings, const char* name) {
    return includeFile(sqlFormat("%s/%s", cstr(settings.HtmlIncludeDir), name)) == 1;
}

std::string_view framesetLinkMarker(const MainConfig& config) {
    // Already escaped for an href and led by its own separator, so it can only follow an earlier
    // parameter of the URL.
    return config.PageLayout == 1 ? "&amp;target=results" : "";
}

}  // namespace qp
