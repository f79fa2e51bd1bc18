/*
 * Moves the optional query parameters between the form fields and the canonical query string. Each
 * table entry pairs a decoder, which fills fields of the RequestContext, with a writer, which
 * turns the same fields back into text. The two must agree on field names and numbering, or a
 * written link would decode to a different query. The order decoder works on rows that already
 * exist, so cnto and orderRows have to be set before it runs.
 */
#include "request/query_params.h"

#include <algorithm>
#include <cstdio>

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "request/fields.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

// cnto, o%d (not-selected rule) and od%d: a non-empty od%d orders its row's
// column descending. Rows are then compacted: set columns first, no
// duplicates.
void decodeOrderRows(RequestContext& request) {
    for (int i = 0; i < request.cnto; ++i) {
        // cnto and the row vector are separate fields, so the index is checked against the real
        // size as well.
        if (static_cast<size_t>(i) >= request.orderRows.size()) break;
        OrderItem& row = request.orderRows[static_cast<size_t>(i)];
        // A column already in the row survives when its o field is absent; a field that is present
        // but means "not selected" clears it. The direction below is overwritten either way.
        if (lookupField(rowField("o", i)))
            row.column = decodeColumnField(request, rowField("o", i));
        row.descending = lookupField(rowField("od", i)).has_value();
    }
    compactOrderItems(request);
}

// Rows are renumbered without gaps as they are written. Name descending followed by Age gives
// "&cnto=2&o0=Name&od0=1&o1=Age" with "&" as separator. The rows are collected in a string of
// their own because their count has to stand before them.
void writeOrderRows(const RequestContext& request, const char* sep, std::string& url) {
    int ordered = 0;
    std::string order;
    for (const OrderItem& row : request.orderRows) {
        if (!row.column) continue;
        order += sqlFormat("%so%d=%s", sep, ordered, urlEscape(*row.column).c_str());
        if (row.descending) order += sqlFormat("%sod%d=1", sep, ordered);
        ++ordered;
    }
    if (ordered > 0) url += sqlFormat("%scnto=%d", sep, ordered) + order;
}

// cnts and s%d (not-selected rule), filter mode only; a name given twice
// (ignoring case) counts once.
void decodeShownColumns(RequestContext& request) {
    // Cleared before the mode test, so an aggregate request ends with no shown columns whatever
    // the list held before.
    request.shownColumns.clear();
    if (!isFilterMode(request)) return;
    const int count = countField("cnts", 0);
    for (int i = 0; i < count; ++i) {
        Text name = decodeColumnField(request, rowField("s", i));
        if (!name) continue;
        const bool known =
            std::any_of(request.shownColumns.begin(), request.shownColumns.end(),
                        [&](const std::string& shown) { return equalsIgnoreCase(shown, *name); });
        if (!known) request.shownColumns.push_back(std::move(*name));
    }
}

void writeShownColumns(const RequestContext& request, const char* sep, std::string& url) {
    if (request.shownColumns.empty()) return;
    url += sqlFormat("%scnts=%d", sep, static_cast<int>(request.shownColumns.size()));
    int i = 0;
    for (const std::string& name : request.shownColumns)
        url += sqlFormat("%ss%d=%s", sep, i++, urlEscape(name).c_str());
}

// bbox and bbox-crs, kept as sent: the view decides whether they hold
// (resolveRequestBbox).
void decodeBbox(RequestContext& request) {
    request.bbox = lookupField("bbox");
    // A CRS without a box is dropped, so bboxCrs is set only when bbox is.
    request.bboxCrs = request.bbox ? lookupField("bbox-crs") : std::nullopt;
}

void writeBbox(const RequestContext& request, const char* sep, std::string& url) {
    if (!request.bbox) return;
    url += sep;
    url += "bbox=" + urlEscape(*request.bbox);
    if (request.bboxCrs) {
        url += sep;
        url += "bbox-crs=" + urlEscape(*request.bboxCrs);
    }
}

// The order of the entries fixes the order of the fields in the URL; moving one changes the
// canonical string of requests that carry several of them.
const QueryParameter kParameters[] = {
    {"cnto, o%d, od%d", decodeOrderRows, writeOrderRows},
    {"cnts, s%d", decodeShownColumns, writeShownColumns},
    {"bbox, bbox-crs", decodeBbox, writeBbox},
};

}  // namespace

std::span<const QueryParameter> queryParameters() {
    return kParameters;
}

void decodeQueryParameters(RequestContext& request) {
    for (const QueryParameter& parameter : kParameters) parameter.decode(request);
}

void appendQueryParameters(const RequestContext& request, const char* sep, std::string& url) {
    for (const QueryParameter& parameter : kParameters) parameter.write(request, sep, url);
}

}  // namespace qp
