/*
 * Turns request state and lists of names into option lines, marking the one that matches the
 * current choice. The writers share a pattern: walk a fixed table, a code range or a list of
 * names, compare each entry with the chosen one, and pass the result to writeOption or
 * writeLabelOption. When the choice matches no entry, no line is marked, and a browser's drop-down
 * list then shows its first option.
 */
#include "pages/option_lists.h"

#include <string>
#include <string_view>
#include <vector>

#include "cgi/output.h"
#include "config/offers.h"
#include "pages/page_chrome.h"
#include "request/decode.h"
#include "request/vocabulary.h"

namespace qp {
namespace {

// The empty entry of the column and view selects.
void writeEmptyOption(const RequestContext& request, bool selected) {
    writeLabelOption(selected, "", request.settings.LabelNotSelected);
}

}  // namespace

// Fills a table of candidates and copies out those whose flag is set, so the table's order is the
// order on the page. Each label points into request.settings, so the result must not outlive the
// request.
std::vector<OfferedFormat> offeredFormats(const RequestContext& request, bool spatialView) {
    const InstanceSettings& s = request.settings;
    // Both conditions are needed: a spatial view outside filter mode loses the spatial formats
    // just as a plain view does.
    const bool spatialFilter = spatialView && isFilterMode(request);
    const bool shapefile = labelSet(s.LabelOutputShapefile) && spatialFilter;
    const OfferedFormat formats[] = {
        {"html", &s.LabelOutputHtml, true},
        {"xml", &s.LabelOutputXml, labelSet(s.LabelOutputXml)},
        {"xmlzip", &s.LabelOutputXmlZip, labelSet(s.LabelOutputXmlZip)},
        {"csv", &s.LabelOutputCsv, labelSet(s.LabelOutputCsv)},
        {"csvx", &s.LabelOutputCsvExcel, labelSet(s.LabelOutputCsvExcel)},
        {"dbf", &s.LabelOutputDbf, labelSet(s.LabelOutputDbf)},
        {"shp", &s.LabelOutputShapefile, shapefile},
        {"sqlite", &s.LabelOutputSpatialite, labelSet(s.LabelOutputSpatialite)},
        {"geojson", &s.LabelOutputGeoJson, labelSet(s.LabelOutputGeoJson) && spatialFilter},
        {"gpkg", &s.LabelOutputGeoPackage, labelSet(s.LabelOutputGeoPackage) && spatialFilter},
        {"map", &s.LabelOutputMap, mapConfigured(s) && spatialFilter},
    };
    std::vector<OfferedFormat> offered;
    for (const OfferedFormat& format : formats)
        if (format.listed) offered.push_back(format);
    return offered;
}

void writeFormatOptions(const RequestContext& request, bool spatialView) {
    for (const OfferedFormat& format : offeredFormats(request, spatialView)) {
        // A fmt of "CSV" marks the csv line. A fmt of "shp" on a view that is not spatial marks
        // none, because that line is not in the list.
        const bool selected = request.fmt ? equalsIgnoreCase(*request.fmt, format.value)
                                          : std::string_view(format.value) == "html";
        writeLabelOption(selected, format.value, *format.label);
    }
}

bool writeOperatorOptions(const RequestContext& request, int code) {
    const InstanceSettings& s = request.settings;
    // Runs through the codes as consecutive numbers with both ends included, so a new operator
    // must lie between OpAny and OpIsNotNull to be listed.
    for (int op = OpAny; op <= OpIsNotNull; ++op) {
        const OperatorWord& word = operatorWord(op);
        const bool selected = op == code;
        if (selected && op == OpLike) {
            // The selected "contains" line lacks the blank before value.
            // Browsers read it as the attribute it is, and the form pages
            // of existing installations (and the scripts and tests that
            // compare them) carry these bytes, so it stays.
            outRaw("<option selected=\"1\"value=\"");
            outRaw(word.optionValue);
            outRaw("\">");
            outOptional(operatorLabel(s, op));
            outRaw("</option>\n");
        } else {
            writeLabelOption(selected, word.optionValue, operatorLabel(s, op));
        }
    }
    // A code of OpLike without a vw still returns true: an operator alone does not enable the
    // value input.
    return code == OpAny || !request.vw;
}

void writeColumnOptions(const RequestContext& request, const ViewFacts& view,
                        const Text& selected) {
    if (!view.name) {
        writeEmptyOption(request, true);
        return;
    }
    // Nothing is written here, not even the empty entry, unlike the case without a view above.
    if (!view.columnsRead) return;
    // Depends only on whether a column was given, not on whether the view has it.
    writeEmptyOption(request, !selected);
    for (const std::string& column : view.columns) {
        // Skipped before the comparison with the selection, so a selected geometry column leaves
        // no line marked.
        if (view.geometryColumn && equalsIgnoreCase(*view.geometryColumn, column)) continue;
        writeOption(selected && equalsIgnoreCase(column, *selected), column, column);
    }
}

void writeOrderOptions(const RequestContext& request, const ViewFacts& view, int place) {
    Text column;
    // With two order-by rows, places 0 and 1 take their columns; place 2 or -1 leaves the column
    // unset, which selects the empty entry. The sign is tested before the cast, which would turn a
    // negative place into a huge index.
    if (place >= 0 && static_cast<size_t>(place) < request.orderRows.size())
        column = request.orderRows[static_cast<size_t>(place)].column;
    writeColumnOptions(request, view, column);
}

void writeFunctionOptions(const RequestContext& request, int code) {
    // Relies on consecutive codes from FnNone to FnMax, as the operator loop does.
    for (int fn = FnNone; fn <= FnMax; ++fn) {
        writeLabelOption(fn == code, functionWord(fn).optionValue,
                         functionLabel(request.settings, fn));
    }
}

void writeViewOptions(const RequestContext& request, const VisibleViews& views) {
    // Written before the names, so it is there even when the list of views is empty.
    writeEmptyOption(request, !request.vw);
    for (const std::string& view : views.names)
        writeOption(request.vw && equalsIgnoreCase(*request.vw, view), view, view);
}

void writeInstanceOptions(const RequestContext& request) {
    const Text& chosen = request.instanceName;
    // There is no empty entry here: the name is what the form submits and the title is what the
    // user sees.
    for (const InstanceEntry& instance : request.mainConfig.instances)
        writeOption(chosen && equalsIgnoreCase(instance.name, *chosen), instance.name,
                    instance.title);
}

}  // namespace qp
