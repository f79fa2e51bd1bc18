#include "pages/aggregate_form.h"

#include "cgi/output.h"
#include "pages/form_frame.h"
#include "pages/option_lists.h"

namespace qp {
namespace {

// One group row: column, operator, help icon, value input, add button.
void writeGroupRow(const RequestContext& request, const ViewFacts& view, const GroupCondition& row,
                   bool last) {
    const InstanceSettings& s = request.settings;
    const int n = row.position;
    const bool inactive = writeConditionCells(
        request, view, n == 0 ? s.LabelGroupBy : s.LabelAndGroupBy, "gc", "gx", row);

    outRaw("<td class=\"params_background\">\n");
    if (inactive) {
        outRaw("<img class=\"icon_disabled\" src=\"");
        outOptional(s.IconHelpUrl);
        outRaw("\" alt=\"help\"></td>\n");
    } else {
        outFormat(
            "<a href=\"#\" onClick=\"searchFieldValueAggregate('gc%d','gv%d'); return true;\">\n",
            n, n);
        outRaw("<img src=\"");
        outOptional(s.IconHelpUrl);
        outRaw("\" alt=\"help\"></a></td>\n");
    }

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
    outFormat("<select class=\"params_combo\" name=\"ac%d\" ", n);
    writeSelectStart("");
    writeColumnOptions(request, view, row.column);
    outRaw("</select></td>\n");

    outRaw("<td class=\"params_background\">\n");
    outFormat("<select class=\"params_combo\" name=\"af%d\" ", n);
    writeSelectStart("");
    writeFunctionOptions(request, row.function);
    outRaw("</select></td>\n");

    outRaw("<td class=\"params_background_right\" colspan=\"2\">\n");
    outFormat("<select class=\"params_combo\" name=\"hc%d\" ", n);
    writeSelectStart("");
    const bool inactive = writeOperatorOptions(request, row.havingOp) == 1 || !row.column;
    outRaw("</select></td>\n");

    writeValueCell("hv", n, false, row.havingValue, inactive);
    writeAddCell(request, "adda", last);
}

}  // namespace

void writeAggregateForm(const RequestContext& request, const FormView& form) {
    const InstanceSettings& s = request.settings;
    const bool viewChoice = form.viewChoice;

    writeFormStart(request);
    writeCurrentViewField(request, form, true);
    outRaw("<input type=\"hidden\" name=\"cqy\" value=\"aggregate\">\n");
    outFormat("<input type=\"hidden\" name=\"cntg\" id=\"cntg\" value=\"%d\">\n", request.cntg);
    outFormat("<input type=\"hidden\" name=\"cnta\" value=\"%d\">\n", request.cnta);
    if (!viewChoice) writeHiddenViewField(form);
    outRaw("<table class=\"params_table\">\n");
    writeInstanceRow(request);

    if (viewChoice) {
        outRaw("<tr><td class=\"params_label\">");
        outOptional(s.LabelDataSource);
        outRaw("</td><td class=\"params_background\" colspan=\"7\">\n");
        writeSelectStart("<select class=\"params_combo\" name=\"vw\" id=\"view\" ");
        writeViewOptions(request, form.views);
        outRaw("</select></td></tr>\n");
    }

    outRaw("<tr><td class=\"params_label\">");
    outOptional(s.LabelQueryMode);
    outRaw("</td><td class=\"params_background\" colspan=\"7\">\n");
    writeSelectStart("<select class=\"params_combo\" name=\"q\" ");
    outRaw("<option value=\"filter\">");
    outOptional(s.LabelModeFilter);
    outRaw("</option>\n");
    outRaw("<option selected=\"1\" value=\"aggregate\">");
    outOptional(s.LabelModeAggregate);
    outRaw("</option>\n");
    outRaw("</select></td></tr>\n");

    const size_t groups = drawnRowCount(request.cntg, request.groupRows.size());
    for (size_t i = 0; i < groups; ++i)
        writeGroupRow(request, form.view, request.groupRows[i], i + 1 == groups);
    const size_t aggregates = drawnRowCount(request.cnta, request.aggregateRows.size());
    for (size_t i = 0; i < aggregates; ++i)
        writeAggregateRow(request, form.view, request.aggregateRows[i], i + 1 == aggregates);

    outRaw("<tr><td class=\"params_label\">");
    outOptional(s.LabelOutputFormat);
    outRaw("</td><td class=\"params_background\" colspan=\"7\">\n");
    writeSelectStart("<select class=\"params_combo\" name=\"fmt\" ");
    writeFormatOptions(request, form.view.spatial);
    outRaw("</select></td></tr>\n");

    outRaw("<tr><td class=\"params_background_center\" colspan=\"8\">\n");
    writeButtons(request);
    outRaw("</td></tr>\n");
    writeFormEnd(request);
}

}  // namespace qp
