#include "pages/form_frame.h"

#include <algorithm>
#include <string>

#include "cgi/output.h"
#include "config/offers.h"
#include "pages/option_lists.h"
#include "pages/page_chrome.h"
#include "pages/page_common.h"
#include "query/catalog.h"

namespace qp {

size_t drawnRowCount(int count, size_t listSize) {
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
        for (const std::string& view : form.views.names)
            if (equalsIgnoreCase(*request.vw, view)) name = view;
    }
    form.view = readViewFacts(request.db, name);
    return form;
}

void writeCurrentViewField(const RequestContext& request, const FormView& form, bool withId) {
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

void writeInstanceRow(const RequestContext& request) {
    if (!hasInstanceChoice(request.mainConfig)) return;
    outRaw("<tr><td class=\"params_label\">");
    outOptional(request.settings.LabelInstance);
    outRaw("</td><td class=\"params_background\" colspan=\"6\">\n");
    writeFormSelectStart("muin", "muin");
    writeInstanceOptions(request);
    outRaw("</select></td></tr>\n");
}

void writeFormSelectStart(std::string_view name, std::string_view id) {
    writeSelectStart("params_combo", name, id, "formUpdate();return true;");
}

std::string rowFieldName(const char* prefix, int n) {
    return prefix + std::to_string(n);
}

bool writeConditionCells(const RequestContext& request, const ViewFacts& view, const Text& label,
                         const char* columnName, const char* operatorName,
                         const FilterCondition& row) {
    const int n = row.position;
    outRaw("<tr><td class=\"params_label\">");
    outOptional(label);
    outRaw("</td><td class=\"params_background\">\n");
    writeFormSelectStart(rowFieldName(columnName, n), rowFieldName(columnName, n));
    writeColumnOptions(request, view, row.column);
    outRaw("</select></td>\n");

    outRaw("<td class=\"params_background\">\n");
    writeFormSelectStart(rowFieldName(operatorName, n), rowFieldName(operatorName, n));
    const bool inactive = writeOperatorOptions(request, row.op) || !row.column;
    outRaw("</select></td>\n");
    return inactive;
}

void writeValueCell(const char* name, int n, bool withId, const Text& value, bool inactive,
                    bool blankBeforeSize) {
    outRaw("<td class=\"params_background\">\n");
    if (inactive)
        outRaw("<input class=\"params_input_disabled\" type=\"text\" readonly=\"readonly\" ");
    else
        outRaw("<input class=\"params_input\" type=\"text\" ");
    outFormat("name=\"%s%d\"", name, n);
    if (withId) outFormat(" id=\"%s%d\"", name, n);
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
    if (last) {
        outFormat("<input type=\"image\" name=\"%s\" src=\"", name);
        outOptional(request.settings.IconAddUrl);
        outRaw("\" onClick=\"formUpdate();return true;\">\n");
    }
    outRaw("</td><td class=\"params_fill\"></td></tr>\n");
}

void writeButtons(const RequestContext& request) {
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
    outRaw("</table>\n");
    outRaw("</form>\n");
    writeIncludePage(request.settings, kParamsFooterInclude);
}

}  // namespace qp
