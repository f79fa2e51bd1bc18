// The single page (PageLayout "single"): one HTML document whose address is
// the query, holding the form and, when the request asks for results (go),
// the results of that query below it. Its parts share one chrome:
//   single_page   - the chrome (head, heading, landmarks, configuration
//                   data) and the page as a whole;
//   single_form   - the form, sent by GET;
//   single_results - the results: messages, counts, paging, downloads bar,
//                   table, aggregate table, map.
// Every stored text is escaped; the page carries no inline script or style,
// its CSS and JavaScript are files the installation serves.
#pragma once

#include <string>

#include "pages/form_frame.h"
#include "request/request_context.h"
#include "support/request_guard.h"

namespace qp {

// True when the instance's main configuration chose the single layout and
// the request is not one of the frameset's (target or cgi_url fields).
bool answersWithSinglePage(const RequestContext& request);

// The page's Content-Security-Policy: "default-src 'self'" plus MapTileUrl's
// origin when set; no inline script or style.
std::string singlePagePolicy(const InstanceSettings& settings);

// The origin ("https://host:port") of an absolute http(s) address; empty for
// any other.
std::string urlOrigin(std::string_view url);

// Writes the whole page (after the header). A `refusal` (the reason the
// request's query by area cannot be answered, as text) takes the place of
// the results, and the form keeps the area so it can be mended or cleared.
void writeSinglePage(RequestContext& request, std::string_view refusal = {});

// The page when the database could not be read at all (busy, the time
// limit): the reason and a link that asks the same address again, which
// keeps the query (the form needs the database to be drawn).
void writeSinglePageFailure(const RequestContext& request, Failure failure);

// What the parts of the page read once and share.
struct SinglePage {
    FormView form;
    bool mapOffered = false;  // a spatial view in filter mode with the map configured
    bool results = false;     // the request asked for results
    std::string heading;      // the query in words, escaped
    // The conditions in words ("column operator “value” and ... in the area
    // “box”"), escaped; empty without any.
    std::string conditions;
    // The same query without its area (href, escaped), when the request
    // carries one and asks for results; empty otherwise.
    std::string anyAreaUrl;
    // Why the results cannot be drawn (a view or column that is gone, a
    // value that is no number), and the filter row whose value is wrong.
    std::string problem;
    int invalidRow = -1;
};

}  // namespace qp
