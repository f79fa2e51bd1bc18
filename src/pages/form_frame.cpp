/*
 * Supplies the pieces from which a form page is put together, each written straight to the output,
 * so the caller's order of calls is the order of the page. readFormView comes first and gathers
 * the views and the facts of the drawn view; the row writers then work from that and the request.
 * writeFormStart opens the form but not the table, which leaves room for hidden fields before the
 * caller opens it; writeFormEnd closes both. Within a condition row, writeConditionCells returns
 * the inactive state that the help and value cells need.
 */
#include "pages/form_frame.h"

#include <algorithm>
#include <string>

#include "cgi/output.h"
#include "config/offers.h"
#include "pages/option_lists.h"
#include "pages/page_chrome.h"
#include "pages/page_common.h"
#include "pages/page_words.h"
#include "query/catalog.h"
#include "request/decode.h"
#include "request/fields.h"

namespace qp {

size_t drawnRowCount(int count, size_t listSize) {
    // The test for zero or less comes before the cast, since a negative count would turn into a
    // huge size_t and let the whole list through. Count 3 with five rows gives 3, count 3 with two
    // rows gives 2, count -1 gives 0.
    return count <= 0 ? 0 : std::min(static_cast<size_t>(count), listSize);
}

void writeFormStart(const RequestContext& request) {
    const InstanceSettings& s = request.settings;
    writeIncludePage(s, kParamsHeaderInclude);
    outRaw(s.HttpRequestMethod == 1 ? "<form method=\"POST\" action=\""
                                    : "<form method=\"GET\" action=\"");
    outOptional(s.CgiUrl);
    outRaw("\" target=\"params\">\n");
    writeHiddenInput("in", "in", request.instanceName.value_or(""));
    writeHiddenSetting("cgi_url", "cgi_url", s.CgiUrl);
}

FormView readFormView(const RequestContext& request) {
    FormView form;
    form.views = listVisibleViews(request);
    form.viewChoice = hasViewChoice(form.views);
    Text name;
    if (!form.viewChoice) {
        name = onlyVisibleView(form.views);
    } else if (request.vw) {
        // Takes the name from the list rather than from vw, so the lookup below gets the
        // database's spelling. A vw that matches no visible view leaves name unset, and if several
        // names differ only in case, the last one wins.
        for (const std::string& view : form.views.names)
            if (equalsIgnoreCase(*request.vw, view)) name = view;
    }
    form.view = readViewFacts(schemaOf(request), name);
    return form;
}

void writeCurrentViewField(const RequestContext& request, const FormView& form, bool withId) {
    // With a choice, cvw repeats vw exactly as the request sent it, even if it matches no visible
    // view; form.view.name is used only without a choice.
    if (!form.viewChoice)
        writeHiddenInput("cvw", "", form.view.name.value_or(""));
    else if (request.vw)
        writeHiddenInput("cvw", withId ? "view" : "", *request.vw);
    else
        writeHiddenSetting("cvw", withId ? "view" : "", request.settings.LabelNotSelected);
}

void writeHiddenViewField(const FormView& form) {
    writeHiddenInput("vw", "view", form.view.name.value_or(""));
}

namespace {

// The label cell and the opening of a select that spans the form's fields.
void writeSelectRowStart(const Text& label, int span, std::string_view name, std::string_view id) {
    // Leaves the select, cell and row open: the caller writes the options next and must then call
    // writeSelectRowEnd.
    outRaw("<tr><td class=\"params_label\">");
    outOptional(label);
    outFormat("</td><td class=\"params_background\" colspan=\"%d\">\n", span);
    writeFormSelectStart(name, id);
}

void writeSelectRowEnd() {
    outRaw("</select></td></tr>\n");
}

}  // namespace

void writeInstanceRow(const RequestContext& request) {
    if (!hasInstanceChoice(request.mainConfig)) return;
    // Six field columns in both forms, though the aggregate form's table has
    // seven: browsers draw the row one column short, and the stored form
    // pages that installations and their scripts compare carry these bytes.
    writeSelectRowStart(request.settings.LabelInstance, 6, "muin", "muin");
    writeInstanceOptions(request);
    writeSelectRowEnd();
}

void writeViewRow(const RequestContext& request, const FormView& form, int span) {
    if (!form.viewChoice) return;
    writeSelectRowStart(request.settings.LabelDataSource, span, "vw", "view");
    writeViewOptions(request, form.views);
    writeSelectRowEnd();
}

void writeModeRow(const RequestContext& request, int span) {
    const InstanceSettings& s = request.settings;
    // One flag drives both options, one negated, so exactly one of them is marked as selected.
    const bool filter = isFilterMode(request);
    writeSelectRowStart(s.LabelQueryMode, span, "q", "");
    writeLabelOption(filter, "filter", s.LabelModeFilter);
    writeLabelOption(!filter, "aggregate", s.LabelModeAggregate);
    writeSelectRowEnd();
}

void writeAreaRow(const RequestContext& request, const FormView& form, int span) {
    if (!request.bbox || !form.view.spatial) return;
    const InstanceSettings& s = request.settings;
    outRaw("<tr><td class=\"params_label\">");
    outRaw(pageWord(s, &InstanceSettings::LabelArea));
    outFormat(
        "</td><td class=\"params_background\" colspan=\"%d\">\n<input type=\"text\" "
        "name=\"bbox\" size=\"48\" value=\"",
        span);
    outHtml(*request.bbox);
    outRaw("\"> ");
    // The frameset's own hint when unset: this form has no button that
    // clears the area, so the hint says how.
    outRaw(s.LabelAreaBox.value_or(
        "min. longitude, latitude, max. longitude, latitude; empty: any area"));
    outRaw("\n");
    // Written inside this row, so the reference system is sent on only together with a box.
    if (request.bboxCrs) writeHiddenInput("bbox-crs", "", *request.bboxCrs);
    outRaw("</td></tr>\n");
}

void writeFormatRow(const RequestContext& request, const FormView& form, int span) {
    writeSelectRowStart(request.settings.LabelOutputFormat, span, "fmt", "");
    writeFormatOptions(request, form.view.spatial);
    writeSelectRowEnd();
}

void writeHelpCell(const RequestContext& request, const HelpLink& link, int n, bool inactive) {
    const Text& icon = request.settings.IconHelpUrl;
    const char* end = link.lineBreaks ? "\n</td>\n" : "</td>\n";
    outRaw("<td class=\"params_background\">\n");
    // An inactive row gets the bare icon without a link, so its help script cannot be started from
    // here.
    if (inactive) {
        outRaw("<img class=\"icon_disabled\" src=\"");
        outOptional(icon);
        outRaw("\" alt=\"help\">");
        outRaw(end);
        return;
    }
    // For group row 2 this gives searchFieldValueAggregate('gc2','gv2'). The names must match
    // those that writeConditionCells and writeValueCell give the same row.
    outFormat("<a href=\"#\" onClick=\"%s('%s%d','%s%d'); return true;\">\n", link.script,
              link.columnField, n, link.valueField, n);
    outRaw("<img src=\"");
    outOptional(icon);
    outRaw(link.lineBreaks ? "\" alt=\"help\">\n</a>" : "\" alt=\"help\"></a>");
    outRaw(end);
}

void writeFormSelectStart(std::string_view name, std::string_view id) {
    // Whether a row is inactive is worked out while the page is written, so a changed column or
    // operator shows in the value cell only once the form is redrawn.
    writeSelectStart("params_combo", name, id, "formUpdate();return true;");
}

bool writeConditionCells(const RequestContext& request, const ViewFacts& view, const Text& label,
                         const char* columnName, const char* operatorName,
                         const FilterCondition& row) {
    const int n = row.position;
    outRaw("<tr><td class=\"params_label\">");
    outOptional(label);
    outRaw("</td><td class=\"params_background\">\n");
    writeFormSelectStart(rowField(columnName, n), rowField(columnName, n));
    writeColumnOptions(request, view, row.column);
    outRaw("</select></td>\n");

    outRaw("<td class=\"params_background\">\n");
    writeFormSelectStart(rowField(operatorName, n), rowField(operatorName, n));
    // writeOperatorOptions writes the options and also returns a state, so it has to run first:
    // behind the || it would be skipped for a row without a column, leaving the operator select
    // empty.
    const bool inactive = writeOperatorOptions(request, row.op) || !row.column;
    outRaw("</select></td>\n");
    return inactive;
}

void writeValueCell(const char* name, int n, bool withId, const Text& value, bool inactive,
                    bool blankBeforeSize) {
    outRaw("<td class=\"params_background\">\n");
    // Read-only rather than disabled: browsers still submit a read-only input, so the value of an
    // inactive row is kept in the next request.
    if (inactive)
        outRaw("<input class=\"params_input_disabled\" type=\"text\" readonly=\"readonly\" ");
    else
        outRaw("<input class=\"params_input\" type=\"text\" ");
    outFormat("name=\"%s%d\"", name, n);
    if (withId) outFormat(" id=\"%s%d\"", name, n);
    // An inactive input gets a value attribute even when there is no value, and a value that is
    // set but empty counts as present. Only an active input without a value takes the other
    // branch, where the group rows' form reads id="gv2"size="30".
    if (inactive || value) {
        outRaw(" size=\"30\" value=\"");
        outHtmlOptional(value);
        outRaw("\"></td>\n");
    } else {
        outRaw(blankBeforeSize ? " size=\"30\"></td>\n" : "size=\"30\"></td>\n");
    }
}

void writeAddCell(const RequestContext& request, const char* name, bool last) {
    outRaw("<td class=\"params_background\">\n");
    // Browsers submit an image button as click coordinates, so addg arrives as addg.x and addg.y
    // rather than under its plain name.
    if (last) {
        outFormat("<input type=\"image\" name=\"%s\" src=\"", name);
        outOptional(request.settings.IconAddUrl);
        outRaw("\" onClick=\"formUpdate();return true;\">\n");
    }
    outRaw("</td><td class=\"params_fill\"></td></tr>\n");
}

void writeButtons(const RequestContext& request) {
    // All three are submit buttons of the same form; a browser sends only the name of the one
    // pressed, which tells rst, go and gu apart in the request.
    const InstanceSettings& s = request.settings;
    outRaw("<input class=\"params_button\" type=\"submit\" name=\"rst\" value=\"");
    outOptional(s.LabelButtonReset);
    outRaw("\" onClick=\"formResetAll();return true;\">\n");
    outRaw("<input class=\"params_button\" type=\"submit\" name=\"go\" value=\"");
    outOptional(s.LabelButtonGo);
    outRaw("\" onClick=\"formResults();return true;\">\n");
    outRaw("<input class=\"params_button\" type=\"submit\" name=\"gu\" value=\"");
    outOptional(s.LabelButtonGetUrl);
    outRaw("\" onClick=\"formResults();return true;\">\n");
}

void writeFormEnd(const RequestContext& request) {
    // Closes the table the caller opened and the form from writeFormStart, in that order, so no
    // row may be written after this call.
    outRaw("</table>\n");
    outRaw("</form>\n");
    writeIncludePage(request.settings, kParamsFooterInclude);
}

}  // namespace qp
