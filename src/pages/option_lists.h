// The option lines of the form pages' select boxes: output formats,
// operators, columns, order-by columns, aggregate functions, views and
// instances. Each writer prints its lines in order, through the current
// transport; the page writes the surrounding select element. Labels are written as the instance
// file stores them; names and titles that come from the database or the configuration lists are
// HTML-escaped, so a name cannot change the page's markup.
#pragma once

#include <vector>

#include "query/catalog.h"
#include "request/request_context.h"
#include "support/text.h"

namespace qp {

// The formats the instance offers for the view, in the order the format
// select lists them: html always, the others when their label is set (the
// Shapefile, GeoJSON, GeoPackage and map ones only for a spatial view in
// filter mode, the map one only with LeafletUrl set).
struct OfferedFormat {
    const char* value;
    const Text* label;
    bool listed;
};
std::vector<OfferedFormat> offeredFormats(const RequestContext& request, bool spatialView);

// The fmt options of offeredFormats. The option equal to fmt ignoring case
// is selected; without fmt, html is.
void writeFormatOptions(const RequestContext& request, bool spatialView);

// The 15 operator options with the given code selected. Returns whether the
// row's value input is disabled: the code is OpAny or the request has no vw.
bool writeOperatorOptions(const RequestContext& request, int code);

// The empty entry and the columns of the view (its geometry column left
// out), with `selected` chosen ignoring case; only the empty entry when there
// is no view, nothing when the columns could not be read.
void writeColumnOptions(const RequestContext& request, const ViewFacts& view, const Text& selected);

// The column options with the column of the order-by row at `place` selected.
void writeOrderOptions(const RequestContext& request, const ViewFacts& view, int place);

// The 6 aggregate-function options with the given code selected.
void writeFunctionOptions(const RequestContext& request, int code);

// The empty entry and the visible views; the view equal to vw ignoring case
// is selected. Only the empty entry when the views could not be read.
void writeViewOptions(const RequestContext& request, const VisibleViews& views);

// One option per listed instance, the chosen instance selected.
void writeInstanceOptions(const RequestContext& request);

}  // namespace qp
