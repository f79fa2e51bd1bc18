#include "pages/option_lists.h"

#include <string>
#include <string_view>
#include <vector>

#include "cgi/output.h"
#include "query/catalog.h"
#include "request/decode.h"
#include "request/vocabulary.h"

namespace qp {
namespace {

// An option with a fixed value and a label as its text.
void writeLabelOption(bool selected, std::string_view value, const Text& label) {
    outRaw(selected ? "<option selected=\"1\" value=\"" : "<option value=\"");
    outRaw(value);
    outRaw("\">");
    outOptional(label);
    outRaw("</option>\n");
}

// An option whose value and text are both a name, escaped.
void writeNameOption(bool selected, std::string_view value, std::string_view text) {
    outRaw(selected ? "<option selected=\"1\" value=\"" : "<option value=\"");
    outHtml(value);
    outRaw("\">");
    outHtml(text);
    outRaw("</option>\n");
}

// The empty entry of the column and view selects.
void writeEmptyOption(const RequestContext& request, bool selected) {
    writeLabelOption(selected, "", request.settings.LabelNotSelected);
}

// A label counts as set only with some text (an empty element stores none).
bool labelSet(const Text& label) {
    return label && !label->empty();
}

}  // namespace

void writeFormatOptions(const RequestContext& request) {
    const InstanceSettings& s = request.settings;
    struct Format {
        const char* value;
        const Text& label;
        bool listed;
    };
    const bool shapefile =
        labelSet(s.LabelOutputShapefile) && isCurrentViewSpatial(request) && isFilterMode(request);
    const Format formats[] = {
        {"html", s.LabelOutputHtml, true},
        {"xml", s.LabelOutputXml, labelSet(s.LabelOutputXml)},
        {"xmlzip", s.LabelOutputXmlZip, labelSet(s.LabelOutputXmlZip)},
        {"csv", s.LabelOutputCsv, labelSet(s.LabelOutputCsv)},
        {"dbf", s.LabelOutputDbf, labelSet(s.LabelOutputDbf)},
        {"shp", s.LabelOutputShapefile, shapefile},
        {"sqlite", s.LabelOutputSpatialite, labelSet(s.LabelOutputSpatialite)},
    };
    for (const Format& format : formats) {
        if (!format.listed) continue;
        const bool selected = request.fmt ? equalsIgnoreCase(*request.fmt, format.value)
                                          : std::string_view(format.value) == "html";
        writeLabelOption(selected, format.value, format.label);
    }
}

int writeOperatorOptions(const RequestContext& request, int code) {
    const InstanceSettings& s = request.settings;
    for (int op = OpAny; op <= OpIsNotNull; ++op) {
        const OperatorWord& word = operatorWord(op);
        const bool selected = op == code;
        if (selected && op == OpLike) {
            // The selected "contains" line has always been written without
            // the blank before value; browsers accept it.
            outRaw("<option selected=\"1\"value=\"");
            outRaw(word.optionValue);
            outRaw("\">");
            outOptional(operatorLabel(s, op));
            outRaw("</option>\n");
        } else {
            writeLabelOption(selected, word.optionValue, operatorLabel(s, op));
        }
    }
    return code == OpAny || !request.vw ? 1 : 0;
}

void writeColumnOptions(RequestContext& request, const Text& selected) {
    if (!request.currentView) {
        writeEmptyOption(request, true);
        return;
    }
    lookupViewGeometry(request);
    bool ok = false;
    const std::vector<std::string> columns = listColumns(request.db, *request.currentView, &ok);
    if (!ok) return;
    writeEmptyOption(request, !selected);
    for (const std::string& column : columns) {
        if (request.currentViewGeometry && equalsIgnoreCase(*request.currentViewGeometry, column))
            continue;
        writeNameOption(selected && equalsIgnoreCase(column, *selected), column, column);
    }
}

void writeOrderOptions(RequestContext& request, int place) {
    Text column;
    if (place >= 0 && static_cast<size_t>(place) < request.orderRows.size())
        column = request.orderRows[static_cast<size_t>(place)].column;
    writeColumnOptions(request, column);
}

void writeFunctionOptions(const RequestContext& request, int code) {
    for (int fn = FnNone; fn <= FnMax; ++fn) {
        writeLabelOption(fn == code, functionWord(fn).optionValue,
                         functionLabel(request.settings, fn));
    }
}

void writeViewOptions(RequestContext& request) {
    if (!request.vw) {
        writeEmptyOption(request, true);
        setCurrentView(request, std::nullopt);
    } else {
        writeEmptyOption(request, false);
    }
    bool ok = false;
    const std::vector<std::string> views = listViews(request.db, &ok);
    if (!ok) return;
    for (const std::string& view : views) {
        if (isHiddenView(request, view)) continue;
        const bool selected = request.vw && equalsIgnoreCase(*request.vw, view);
        writeNameOption(selected, view, view);
        if (selected) setCurrentView(request, view);
    }
}

void writeInstanceOptions(const RequestContext& request) {
    const Text& chosen = request.instanceName;
    for (const InstanceEntry& instance : request.mainConfig.instances)
        writeNameOption(chosen && equalsIgnoreCase(instance.name, *chosen), instance.name,
                        instance.title);
}

}  // namespace qp
