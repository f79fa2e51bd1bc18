/*
 * Rebuilds a query string from the decoded request. One shared function writes the fixed part from
 * "?in=" to "go=go", with either the aggregate rows or the filter rows in the middle. The two
 * public builders choose the format and append the optional parameters. Incomplete rows are left
 * out and the rest are numbered from 0, so requests that differ only in such rows give the same
 * string.
 */
#include "request/query_url.h"

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "request/decode.h"
#include "request/query_params.h"
#include "request/vocabulary.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

// An unset text becomes an empty value, so its field name still appears in the URL, as in "vw=".
std::string escaped(const Text& text) {
    return text ? urlEscape(*text) : std::string();
}

// The canonical query string with the given fmt.
std::string queryUrlWithFormat(const RequestContext& request, bool htmlSeparator, const Text& fmt) {
    const char* sep = htmlSeparator ? "&amp;" : "&";
    std::string url = "?in=" + escaped(request.instanceName);
    url += sep;
    url += "vw=" + escaped(request.vw);
    url += sep;
    url += "q=" + escaped(request.q);

    // Any other mode, or none, takes the filter branch, the same split that isFilterMode makes.
    if (request.q && *request.q == "aggregate") {
        int groups = 0;
        // The count stands before the rows it covers, so the rows are passed over twice; both
        // passes must skip the same ones, or the count would disagree with the fields.
        for (const GroupCondition& row : request.groupRows) groups += row.column ? 1 : 0;
        url += sqlFormat("%scntg=%d", sep, groups);
        int i = 0;
        for (const GroupCondition& row : request.groupRows) {
            // The column alone decides here, unlike in the filter branch: a group row without a
            // condition is still written, with "none" as its operator.
            if (!row.column) continue;
            url += sqlFormat("%sgc%d=%s%sgx%d=%s%sgv%d=%s", sep, i, escaped(row.column).c_str(),
                             sep, i, operatorText(row.op), sep, i, escaped(row.value).c_str());
            ++i;
        }
        int aggregates = 0;
        for (const AggregateItem& row : request.aggregateRows) aggregates += row.column ? 1 : 0;
        url += sqlFormat("%scnta=%d", sep, aggregates);
        i = 0;
        for (const AggregateItem& row : request.aggregateRows) {
            if (!row.column) continue;
            url +=
                sqlFormat("%sac%d=%s%saf%d=%s%shc%d=%s%shv%d=%s", sep, i,
                          escaped(row.column).c_str(), sep, i, functionText(row.function), sep, i,
                          operatorText(row.havingOp), sep, i, escaped(row.havingValue).c_str());
            ++i;
        }
    } else {
        // A filter row needs a column and a condition that restricts something. From Name eq Bob,
        // Age with any, and City in, the first and last remain: cnt=2, c0=Name, x0=eq, v0=Bob,
        // c1=City, x1=in and an empty v1.
        auto written = [](const FilterCondition& row) {
            return row.column && conditionApplies(row.op, row.value.has_value());
        };
        int count = 0;
        for (const FilterCondition& row : request.filterRows) count += written(row) ? 1 : 0;
        url += sqlFormat("%scnt=%d", sep, count);
        int i = 0;
        for (const FilterCondition& row : request.filterRows) {
            if (!written(row)) continue;
            url += sqlFormat("%sc%d=%s%sx%d=%s%sv%d=%s", sep, i, escaped(row.column).c_str(), sep,
                             i, operatorText(row.op), sep, i, escaped(row.value).c_str());
            ++i;
        }
    }
    url += sep;
    url += "fmt=" + escaped(fmt);
    url += sep;
    url += "go=go";
    return url;
}

}  // namespace

std::string buildQueryUrl(const RequestContext& request, bool htmlSeparator) {
    std::string url = queryUrlWithFormat(request, htmlSeparator, request.fmt);
    appendQueryParameters(request, htmlSeparator ? "&amp;" : "&", url);
    return url;
}

std::string buildQueryUrlInFormat(const RequestContext& request, bool htmlSeparator,
                                  const Text& fmt) {
    const char* sep = htmlSeparator ? "&amp;" : "&";
    std::string url = queryUrlWithFormat(request, htmlSeparator, fmt);
    // The select list is written by this builder only, between "go=go" and the optional
    // parameters; buildQueryUrl leaves it out.
    if (request.select) url += sqlFormat("%sselect=%s", sep, urlEscape(*request.select).c_str());
    appendQueryParameters(request, sep, url);
    return url;
}

}  // namespace qp
