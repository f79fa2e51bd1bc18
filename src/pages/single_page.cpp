/*
 * Builds the single HTML page, with its form above its results, and decides which requests get it.
 * writeSinglePage first brings the request and a SinglePage into their final state: rows of
 * another view are dropped, the view is read, problems are looked for and the heading is worded.
 * Only then does it write, because the title, the form and the results all draw on that state.
 * Several helpers change the request they are given, so their order matters. A separate function
 * writes a short page for a failure, and another gives the content security policy.
 */
#include "pages/single_page.h"

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "config/offers.h"
#include "pages/map_page.h"
#include "pages/page_common.h"
#include "pages/page_words.h"
#include "pages/single_form.h"
#include "pages/single_results.h"
#include "query/catalog.h"
#include "query/value_check.h"
#include "request/decode.h"
#include "request/query_url.h"
#include "request/vocabulary.h"
#include "support/request_guard.h"

namespace qp {
namespace {

using S = InstanceSettings;

// A file beside the frameset's style sheet, when its own setting is unset.
std::string besideStyleSheet(const InstanceSettings& s, const Text& own, const char* name) {
    // An own setting that is empty counts as unset. With the style sheet at /css/main.css the
    // result is /css/ plus the given name; with a style sheet address that has no slash, or none
    // at all, it is the bare name, which the browser resolves against the page's address.
    if (own && !own->empty()) return *own;
    const std::string css = s.CssStyleSheetUrl.value_or("");
    const size_t slash = css.rfind('/');
    return (slash == std::string::npos ? std::string() : css.substr(0, slash + 1)) + name;
}

// The conditions in words: "column operator “value” and ...", then the
// area; escaped where they come from the request (the operator labels are
// the administrator's). `rows` is set when a condition row applies.
std::string conditionsInWords(const RequestContext& request, bool* rows) {
    const InstanceSettings& s = request.settings;
    std::string words;
    const auto condition = [&](const FilterCondition& row) {
        // Rows that have no column or do not apply are left out of the words, so the heading does
        // not mention half-filled rows.
        if (!row.column || !conditionApplies(row.op, row.value.has_value())) return;
        if (!words.empty()) words += ' ' + pageWord(s, &S::LabelAnd) + ' ';
        words += htmlEscape(*row.column) + ' ' + operatorLabel(s, row.op).value_or("");
        // Reading the value relies on conditionApplies having turned down an operator that takes a
        // value when the row has none.
        if (operatorTakesValue(row.op)) words += " “" + htmlEscape(*row.value) + "”";
    };
    if (isFilterMode(request))
        for (const FilterCondition& row : request.filterRows) condition(row);
    else
        for (const GroupCondition& row : request.groupRows) condition(row);
    *rows = !words.empty();
    if (request.bbox) {
        if (!words.empty()) words += ' ';
        words += fillWords(pageWord(s, &S::LabelInArea), {{"box", htmlEscape(*request.bbox)}});
    }
    return words;
}

// The query in words: "view where <conditions>" (the area alone follows the
// view without "where").
std::string headingOf(const RequestContext& request, const FormView& form,
                      const std::string& conditions, bool rows) {
    const InstanceSettings& s = request.settings;
    // The result is finished HTML, with the view name escaped here and the conditions already
    // escaped. A view "roads" with one condition gives the name, the word for "where" and the
    // condition; with an area only, the name and the area.
    if (!form.view.name) return pageWord(s, &S::LabelPageHeading);
    std::string heading = htmlEscape(*form.view.name);
    if (rows) heading += ' ' + pageWord(s, &S::LabelWhere);
    if (!conditions.empty()) heading += ' ' + conditions;
    return heading;
}

// The query without its area, when it has one and asks for results.
std::string anyAreaUrl(RequestContext& request, bool results) {
    // Takes the box out of the request, builds the address and puts the box back, because
    // buildQueryUrl works from the request itself. An empty result means that there is no link to
    // offer.
    if (!results || !request.bbox) return std::string();
    Text box = std::move(request.bbox);
    Text crs = std::move(request.bboxCrs);
    // Moving from an optional leaves it holding a moved-from value, so without the resets the
    // request would still count as having a box.
    request.bbox.reset();
    request.bboxCrs.reset();
    std::string url = request.settings.CgiUrl.value_or("") + buildQueryUrl(request, 1);
    // The form is written later and shows the area row only while the request has its box.
    request.bbox = std::move(box);
    request.bboxCrs = std::move(crs);
    return url;
}

// The page drawn for another view or mode than the form was (cvw, cqy):
// its rows, order and columns belong to the old one.
void forgetOtherView(RequestContext& request) {
    // A request with neither field does not come from this form, for instance one from a plain
    // link, and its rows are kept as they are.
    Text cvw = lookupField("cvw");
    Text cqy = lookupField("cqy");
    if (!cvw && !cqy) return;
    detectViewChange(request);
    if (!request.viewChanged) return;
    // The rows are made anew after the change was detected, and the chosen columns are cleared as
    // well since they name columns of the old view.
    rebuildConditionRows(request);
    request.shownColumns.clear();
}

// Shown columns equal to all of the view's, in its order, are no choice.
void dropFullColumnChoice(RequestContext& request, const ViewFacts& view) {
    // The comparison goes position by position. For a view with columns a, b, c the choice a, b, c
    // is dropped, but c, b, a is kept because it asks for another order.
    if (request.shownColumns.size() != view.columns.size()) return;
    for (size_t i = 0; i < view.columns.size(); ++i)
        if (!sameName(view.columns[i], request.shownColumns[i])) return;
    request.shownColumns.clear();
}

// Adds one key and its text to an open JSON object. The first member of an object has to pass
// false for `comma`, or the object would begin with a comma.
void appendWord(std::string& json, const char* key, const std::string& word, bool comma = true) {
    if (comma) json += ',';
    appendJsonString(json, key);
    json += ':';
    appendJsonString(json, word);
}

// The page's configuration for its script, as JSON in a data element.
std::string configJson(const RequestContext& request) {
    // Each nested object opens with its own first member without a comma. The map object is left
    // out altogether when no map is configured, so the script has to cope with its absence.
    const InstanceSettings& s = request.settings;
    std::string json = "{";
    appendWord(json, "cgiUrl", s.CgiUrl.value_or(""), false);
    appendWord(json, "instance", request.instanceName.value_or(""));
    appendWord(json, "notSelected", s.LabelNotSelected.value_or(""));
    json += ",\"words\":{";
    appendWord(json, "preparing", pageWord(s, &S::LabelPreparing), false);
    appendWord(json, "received", pageWord(s, &S::LabelReceived));
    appendWord(json, "close", pageWord(s, &S::LabelClose));
    appendWord(json, "filterValues", pageWord(s, &S::LabelFilterValues));
    appendWord(json, "showValues", pageWord(s, &S::LabelShowValues));
    appendWord(json, "featuresShown", pageWord(s, &S::LabelFeaturesShown));
    appendWord(json, "valuesHeading", s.LabelHelpPanelHeader.value_or(""));
    json += "}";
    // Where the map is configured, the script can load Leaflet itself when
    // results of a spatial view arrive in place.
    if (mapConfigured(s)) {
        json += ",\"map\":{";
        appendWord(json, "leaflet", s.LeafletUrl.value_or(""), false);
        appendWord(json, "tiles", s.MapTileUrl.value_or(""));
        appendWord(json, "attribution", s.MapAttribution.value_or(""));
        json += "}";
    }
    json += "}";
    return json;
}

// The problem that keeps the results from being drawn, found before the
// form is written so the form can point at the wrong value.
void findProblem(RequestContext& request, SinglePage& page) {
    // Checks in order the view, the column names and the values, and stops at the first problem.
    // The caller makes sure that request.vw is set, which the dereference near the end needs. The
    // text put into page.problem is HTML, so the parts taken from the request are escaped here.
    const InstanceSettings& s = request.settings;
    if (!isQueryableView(schemaOf(request), request.vw)) {
        // A busy or stopped database says so in the results instead.
        if (databaseWasBusy() || mustStop()) return;
        page.problem = fillWords(pageWord(s, &S::LabelNoSuchView),
                                 {{"view", htmlEscape(request.vw.value_or(""))}});
        return;
    }
    const ViewFacts& view = page.form.view;
    if (!requestNamesOnlyViewColumns(request)) {
        // Gathers the names the request uses in its current mode, to find the one to report.
        // Chosen columns come first, then the conditions, then the order or aggregate columns, so
        // the first unknown name in that order is shown.
        std::vector<std::string> names = request.shownColumns;
        const auto add = [&names](const Text& name) {
            if (name) names.push_back(*name);
        };
        if (isFilterMode(request)) {
            for (const FilterCondition& row : request.filterRows) add(row.column);
            for (const OrderItem& row : request.orderRows) add(row.column);
        } else {
            for (const GroupCondition& row : request.groupRows) add(row.column);
            for (const AggregateItem& row : request.aggregateRows) add(row.column);
        }
        for (const std::string& name : names) {
            bool known = false;
            for (const std::string& column : view.columns) known = known || sameName(column, name);
            if (known) continue;
            page.problem = fillWords(
                pageWord(s, &S::LabelNoSuchColumn),
                {{"view", htmlEscape(request.vw.value_or(""))}, {"column", htmlEscape(name)}});
            return;
        }
        // Reached when each name gathered is known after all. No problem is set, and the values
        // are not checked either.
        return;
    }
    // Only the values of filter conditions are checked here; those of group and HAVING conditions
    // are not.
    if (!isFilterMode(request)) return;
    // The declared types are read only for a condition with a value.
    bool values = false;
    for (const FilterCondition& row : request.filterRows)
        values = values || (row.column && row.value && operatorTakesValue(row.op));
    if (!values) return;
    std::optional<ValueProblem> wrong = checkConditionValues(
        request.filterRows, declaredColumns(request.db, *request.vw), writesDecimalComma(s));
    if (!wrong) return;
    // Lets the form mark the row whose value is wrong, while the text below names the value and
    // its column.
    page.invalidRow = static_cast<int>(wrong->row);
    page.problem =
        fillWords(pageWord(s, &S::LabelNotANumber),
                  {{"value", htmlEscape(wrong->value)}, {"column", htmlEscape(wrong->column)}});
}

}  // namespace

// The single page needs both the layout setting 1 and a request that is not one for the frameset.
bool answersWithSinglePage(const RequestContext& request) {
    return request.mainConfig.PageLayout == 1 && !request.framesetRequest;
}

// Cuts an http or https address down to scheme, host and port, in the form a policy source needs.
// It returns an empty string for other schemes, for relative addresses and for anything that does
// not fit into a policy.
std::string urlOrigin(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string();
    const std::string_view name = url.substr(0, scheme);
    if (!equalsIgnoreCase(name, "http") && !equalsIgnoreCase(name, "https")) return std::string();
    // The search starts behind "://", as otherwise the slashes of the scheme itself would end the
    // origin.
    size_t end = url.find_first_of("/?#", scheme + 3);
    if (end == std::string_view::npos) end = url.size();
    std::string origin(url.substr(0, end));
    // Placeholders such as {s} in a tile address stand for any subdomain.
    const size_t brace = origin.find('{');
    // A policy source allows a wildcard only as the leftmost part of a host, so all of the host up
    // to the first dot after the brace becomes "*". A host {s}.tiles.test turns into *.tiles.test,
    // and so does a{s}.tiles.test. Without such a dot there is no domain to keep, and the result
    // is empty.
    if (brace != std::string::npos) {
        const size_t dot = origin.find('.', brace);
        if (dot == std::string::npos) return std::string();
        origin = origin.substr(0, scheme + 3) + "*" + origin.substr(dot);
    }
    // Spaces, commas and semicolons separate the parts of a policy, so an origin containing one
    // could add sources or directives of its own. Quotes and control characters are turned down as
    // well.
    for (char c : origin)
        if (c == ' ' || c == ';' || c == ',' || c == '\'' || c == '"' ||
            static_cast<unsigned char>(c) < 0x21)
            return std::string();
    return origin;
}

// The tile server's origin joins the default sources when there is one. LeafletUrl is not added,
// so under this policy Leaflet has to come from the page's own origin or that of the tiles.
std::string singlePagePolicy(const InstanceSettings& settings) {
    std::string policy = "default-src 'self'";
    const std::string tiles = urlOrigin(settings.MapTileUrl.value_or(""));
    if (!tiles.empty()) policy += " " + tiles;
    return policy + "; frame-ancestors 'self'; base-uri 'self'; form-action 'self'";
}

// A refusal is a plain text from the caller that takes the place of the page's own checks. The
// request is changed on the way: rows may be dropped and the view filled in.
void writeSinglePage(RequestContext& request, std::string_view refusal) {
    const InstanceSettings& s = request.settings;
    SinglePage page;
    // Comes before the form view is read and the conditions are worded, so that rows of the old
    // view reach neither.
    forgetOtherView(request);
    page.form = readFormView(request);
    // When the request names no view, the one the form settled on becomes the request's. This has
    // to happen before page.results is worked out, so that go without a view still gives results
    // for it.
    if (page.form.view.name && !request.vw) request.vw = page.form.view.name;
    dropFullColumnChoice(request, page.form.view);
    page.results = request.go && request.vw;
    // A refusal wins over the checks, which are then not run. It is escaped because page.problem
    // holds HTML.
    if (!refusal.empty())
        page.problem = htmlEscape(refusal);
    else if (page.results)
        findProblem(request, page);
    page.mapOffered = mapConfigured(s) && isFilterMode(request) && page.form.view.spatial;
    bool rows = false;
    page.conditions = conditionsInWords(request, &rows);
    page.heading = headingOf(request, page.form, page.conditions, rows);
    page.anyAreaUrl = anyAreaUrl(request, page.results);

    const std::string lang = pageLanguage(s);
    outRaw("<!DOCTYPE html>\n<html lang=\"");
    outHtml(lang);
    outRaw(
        "\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
    // The heading was escaped when it was put together, so it is written as it is both here and in
    // the h1.
    outRaw(page.heading);
    outRaw(" – queryPump</title>\n");
    if (page.mapOffered) {
        outRaw("<link rel=\"stylesheet\" href=\"");
        outHtml(s.LeafletUrl.value_or("") + "/leaflet.css");
        outRaw("\">\n");
    }
    // The page's own sheet follows Leaflet's, so its rules win where both are equally specific.
    outRaw("<link rel=\"stylesheet\" href=\"");
    outHtml(besideStyleSheet(s, s.PageStyleSheetUrl, "queryPump-page.css"));
    outRaw("\">\n");
    // Deferred scripts run in document order, so Leaflet has to stand before the page's script to
    // be loaded when that one runs.
    if (page.mapOffered) {
        outRaw("<script src=\"");
        outHtml(s.LeafletUrl.value_or("") + "/leaflet.js");
        outRaw("\" defer></script>\n");
    }
    outRaw("<script src=\"");
    outHtml(besideStyleSheet(s, s.PageScriptUrl, "queryPump-page.js"));
    outRaw(
        "\" defer></script>\n</head>\n<body>\n<header class=\"qp-header\">\n<h1 "
        "id=\"qp-heading\">");
    outRaw(page.heading);
    outRaw("</h1>\n<p class=\"qp-frames\"><a href=\"");
    // The address uses a plain "&" because outHtml escapes the whole of it.
    outHtml(s.CgiUrl.value_or("") + "?in=" + urlEscape(request.instanceName.value_or("")) +
            "&target=frames");
    outRaw("\">");
    outRaw(pageWord(s, &S::LabelFramesLayout));
    outRaw("</a></p>\n</header>\n<main id=\"qp-main\">\n");
    writeSingleForm(request, page);
    writeSingleResults(request, page);
    // With the type application/json the browser treats the element as data and does not run it,
    // so the policy's ban on inline scripts does not affect it.
    outRaw("</main>\n<script type=\"application/json\" id=\"qp-config\">");
    outRaw(configJson(request));
    outRaw("</script>\n</body>\n</html>\n");
}

// Writes a complete page of its own with the failure message and a link to try again. It uses the
// settings and the request and does not read the form view, so it needs no SinglePage.
void writeSinglePageFailure(const RequestContext& request, Failure failure) {
    const InstanceSettings& s = request.settings;
    const std::string message = failureMessage(s, failure);
    // A failure without a message gets no output at all from here.
    if (message.empty()) return;
    // The same address again: the canonical query when it asked for
    // results, else the form of its instance and view.
    std::string again = s.CgiUrl.value_or("");
    if (request.go)
        again += buildQueryUrl(request, 1);
    else
        again += "?in=" + urlEscape(request.instanceName.value_or("")) +
                 "&amp;vw=" + urlEscape(request.vw.value_or(""));
    outRaw("<!DOCTYPE html>\n<html lang=\"");
    outHtml(pageLanguage(s));
    outRaw(
        "\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
    outRaw(pageWord(s, &S::LabelPageHeading));
    outRaw(" – queryPump</title>\n<link rel=\"stylesheet\" href=\"");
    outHtml(besideStyleSheet(s, s.PageStyleSheetUrl, "queryPump-page.css"));
    outRaw("\">\n</head>\n<body>\n<header class=\"qp-header\">\n<h1>");
    outRaw(pageWord(s, &S::LabelPageHeading));
    outRaw("</h1>\n</header>\n<main id=\"qp-main\">\n<div class=\"qp-message\" role=\"alert\"><p>");
    outRaw(message);
    outRaw("</p><p><a class=\"qp-retry\" href=\"");
    // The address goes out unescaped, which is why the part built above already spells its
    // separator as an entity.
    outRaw(again);
    outRaw("\">");
    outRaw(pageWord(s, &S::LabelTryAgain));
    outRaw("</a></p></div>\n</main>\n</body>\n</html>\n");
}

}  // namespace qp
