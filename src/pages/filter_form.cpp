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
// The columns of the table after the label column.
constexpr int kFieldSpan = 6;

// One condition row: column, operator, help icon, value input, add button.
void writeConditionRow(const RequestContext& request, const ViewFacts& view,
                       const FilterCondition& row, bool last) {
    const InstanceSettings& s = request.settings;
    const int n = row.position;
    const bool inactive = writeConditionCells(
        request, view, n == 0 ? s.LabelFilterBy : s.LabelAndFilterBy, "c", "x", row);

    writeHelpCell(request, {"searchFieldValueFilter", "c", "v", true}, n, inactive);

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
    writeFormStart(request);
    writeCurrentViewField(request, form, false);
    writeHiddenInput("cqy", "", "filter");
    writeHiddenInput("cnt", "cnt", std::to_string(request.cnt));
    writeHiddenInput("cnto", "cnto", std::to_string(kOrderRows));
    if (!form.viewChoice) writeHiddenViewField(form);
    outRaw("<table class=\"params_table\">\n");
    writeInstanceRow(request);
    writeViewRow(request, form, kFieldSpan);
    writeModeRow(request, kFieldSpan);

    const size_t rows = drawnRowCount(request.cnt, request.filterRows.size());
    for (size_t i = 0; i < rows; ++i)
        writeConditionRow(request, form.view, request.filterRows[i], i + 1 == rows);

    // A query by area keeps its box as a row of its own, which an empty
    // value clears (drawn only for a request that has one).
    writeAreaRow(request, form, kFieldSpan);

    writeOrderRow(request, form.view);

    writeFormatRow(request, form, kFieldSpan);

    outRaw("<tr><td class=\"params_background_center\" colspan=\"7\" align=\"center\">\n");
    writeButtons(request);
    outRaw("</td></tr>\n");
    writeFormEnd(request);
}

}  // namespace qp
