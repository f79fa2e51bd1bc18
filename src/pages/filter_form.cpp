#include "pages/filter_form.h"

#include <string>

#include "cgi/output.h"
#include "pages/form_frame.h"
#include "pages/option_lists.h"
#include "pages/page_chrome.h"

namespace qp {
namespace {

// The order-by selects the form draws (o0, o1, o2); the hidden cnto says so,
// so the next request decodes all three.
constexpr int kOrderRows = 3;

// One condition row: column, operator, help icon, value input, add button.
void writeConditionRow(const RequestContext& request, const ViewFacts& view,
                       const FilterCondition& row, bool last) {
    const InstanceSettings& s = request.settings;
    const int n = row.position;
    const bool inactive = writeConditionCells(
        request, view, n == 0 ? s.LabelFilterBy : s.LabelAndFilterBy, "c", "x", row);

    outRaw("<td class=\"params_background\">\n");
    if (inactive) {
        outRaw("<img class=\"icon_disabled\" src=\"");
        outOptional(s.IconHelpUrl);
        outRaw("\" alt=\"help\">\n</td>\n");
    } else {
        outFormat("<a href=\"#\" onClick=\"searchFieldValueFilter('c%d','v%d'); return true;\">\n",
                  n, n);
        outRaw("<img src=\"");
        outOptional(s.IconHelpUrl);
        outRaw("\" alt=\"help\">\n</a>\n</td>\n");
    }

    writeValueCell("v", n, true, row.value, inactive);
    writeAddCell(request, "addf", last);
}

// The three order-by selects.
void writeOrderRow(const RequestContext& request, const ViewFacts& view) {
    outRaw("<tr><td class=\"params_label\">");
    outOptional(request.settings.LabelOrderBy);
    outRaw("</td><td class=\"params_background\">\n");
    writeFormSelectStart("o0", "");
    writeOrderOptions(request, view, 0);
    outRaw("</select></td>\n");
    outRaw("<td class=\"params_background\">\n");
    writeFormSelectStart("o1", "");
    writeOrderOptions(request, view, 1);
    outRaw("</select></td>\n");
    outRaw("<td class=\"params_background\" colspan=\"4\">\n");
    writeFormSelectStart("o2", "");
    writeOrderOptions(request, view, 2);
    outRaw("</select></td></tr>\n");
}

}  // namespace

void writeFilterForm(const RequestContext& request, const FormView& form) {
    const InstanceSettings& s = request.settings;
    const bool viewChoice = form.viewChoice;

    writeFormStart(request);
    writeCurrentViewField(request, form, false);
    writeHiddenInput("cqy", "", "filter");
    writeHiddenInput("cnt", "cnt", std::to_string(request.cnt));
    writeHiddenInput("cnto", "cnto", std::to_string(kOrderRows));
    if (!viewChoice) writeHiddenViewField(form);
    outRaw("<table class=\"params_table\">\n");
    writeInstanceRow(request);

    if (viewChoice) {
        outRaw("<tr><td class=\"params_label\">");
        outOptional(s.LabelDataSource);
        outRaw("</td><td class=\"params_background\" colspan=\"6\">\n");
        writeFormSelectStart("vw", "view");
        writeViewOptions(request, form.views);
        outRaw("</select></td></tr>\n");
    }

    outRaw("<tr><td class=\"params_label\">");
    outOptional(s.LabelQueryMode);
    outRaw("</td><td class=\"params_background\" colspan=\"6\">\n");
    writeFormSelectStart("q", "");
    writeLabelOption(true, "filter", s.LabelModeFilter);
    writeLabelOption(false, "aggregate", s.LabelModeAggregate);
    outRaw("</select></td></tr>\n");

    const size_t rows = drawnRowCount(request.cnt, request.filterRows.size());
    for (size_t i = 0; i < rows; ++i)
        writeConditionRow(request, form.view, request.filterRows[i], i + 1 == rows);

    writeOrderRow(request, form.view);

    outRaw("<tr><td class=\"params_label\">");
    outOptional(s.LabelOutputFormat);
    outRaw("</td><td class=\"params_background\" colspan=\"6\">\n");
    writeFormSelectStart("fmt", "");
    writeFormatOptions(request, form.view.spatial);
    outRaw("</select></td></tr>\n");

    outRaw("<tr><td class=\"params_background_center\" colspan=\"7\" align=\"center\">\n");
    writeButtons(request);
    outRaw("</td></tr>\n");
    writeFormEnd(request);
}

}  // namespace qp
