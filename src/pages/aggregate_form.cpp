/*
 * Writes the aggregate-mode page strictly from top to bottom: form start and hidden fields, then
 * the table with its choice rows, group rows, aggregate rows, area and format rows, and last the
 * buttons and form end. The hidden counts go out as the request holds them, while the rows drawn
 * are also capped by the rows in the lists. In each condition row the operator select tells
 * whether the value is inactive, so it is written before the cells that depend on it.
 */
#include "pages/aggregate_form.h"

#include <string>

#include "cgi/output.h"
#include "pages/form_frame.h"
#include "pages/option_lists.h"
#include "pages/page_chrome.h"
#include "request/fields.h"

namespace qp {
namespace {

// The columns of the table after the label column.
constexpr int kFieldSpan = 7;

// One group row: column, operator, help icon, value input, add button.
void writeGroupRow(const RequestContext& request, const ViewFacts& view, const GroupCondition& row,
                   bool last) {
    const InstanceSettings& s = request.settings;
    // The row's own position, not its drawing order, picks the label and numbers the fields:
    // position 2 gives gc2, gx2 and gv2, and the help link is built from the same number.
    const int n = row.position;
    const bool inactive = writeConditionCells(
        request, view, n == 0 ? s.LabelGroupBy : s.LabelAndGroupBy, "gc", "gx", row);

    writeHelpCell(request, {"searchFieldValueAggregate", "gc", "gv", false}, n, inactive);

    writeValueCell("gv", n, true, row.value, inactive, false);
    writeAddCell(request, "addg", last);
}

// One aggregate row: column, function, HAVING operator, HAVING value, add
// button. Its fields carry no ids and it has no help icon.
void writeAggregateRow(const RequestContext& request, const ViewFacts& view,
                       const AggregateItem& row, bool last) {
    const InstanceSettings& s = request.settings;
    const int n = row.position;
    outRaw("<tr><td class=\"params_label\">");
    outOptional(n == 0 ? s.LabelAggregate : s.LabelAndAggregate);
    outRaw("</td><td class=\"params_background\">\n");
    writeFormSelectStart(rowField("ac", n), "");
    writeColumnOptions(request, view, row.column);
    outRaw("</select></td>\n");

    outRaw("<td class=\"params_background\">\n");
    writeFormSelectStart(rowField("af", n), "");
    writeFunctionOptions(request, row.function);
    outRaw("</select></td>\n");

    // Spanning two columns brings the row to eight: label, ac, af, two here, hv, add button and
    // fill cell.
    outRaw("<td class=\"params_background_right\" colspan=\"2\">\n");
    writeFormSelectStart(rowField("hc", n), "");
    // The call must stay left of the ||, because it also writes the options. Swapped, a row
    // without a column would skip it and get an empty hc select.
    const bool inactive = writeOperatorOptions(request, row.havingOp) || !row.column;
    outRaw("</select></td>\n");

    writeValueCell("hv", n, false, row.havingValue, inactive);
    writeAddCell(request, "adda", last);
}

}  // namespace

void writeAggregateForm(const RequestContext& request, const FormView& form) {
    writeFormStart(request);
    writeCurrentViewField(request, form, true);
    writeHiddenInput("cqy", "", "aggregate");
    writeHiddenInput("cntg", "cntg", std::to_string(request.cntg));
    writeHiddenInput("cnta", "", std::to_string(request.cnta));
    // Keeps one vw field in the form: this hidden one without a view choice, else the select from
    // writeViewRow.
    if (!form.viewChoice) writeHiddenViewField(form);
    outRaw("<table class=\"params_table\">\n");
    writeInstanceRow(request);
    writeViewRow(request, form, kFieldSpan);
    writeModeRow(request, kFieldSpan);

    // With cntg 3 and two rows in the list, two are drawn and the second carries the add button.
    const size_t groups = drawnRowCount(request.cntg, request.groupRows.size());
    for (size_t i = 0; i < groups; ++i)
        writeGroupRow(request, form.view, request.groupRows[i], i + 1 == groups);
    const size_t aggregates = drawnRowCount(request.cnta, request.aggregateRows.size());
    for (size_t i = 0; i < aggregates; ++i)
        writeAggregateRow(request, form.view, request.aggregateRows[i], i + 1 == aggregates);

    writeAreaRow(request, form, kFieldSpan);
    writeFormatRow(request, form, kFieldSpan);

    outRaw("<tr><td class=\"params_background_center\" colspan=\"8\">\n");
    writeButtons(request);
    outRaw("</td></tr>\n");
    writeFormEnd(request);
}

}  // namespace qp
