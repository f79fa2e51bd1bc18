#include "pages/form_frame.h"

#include <algorithm>

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "pages/option_lists.h"
#include "pages/page_common.h"
#include "query/catalog.h"
#include "support/sqlite_handles.h"

namespace qp {

size_t drawnRowCount(int count, size_t listSize) {
    return count <= 0 ? 0 : std::min(static_cast<size_t>(count), listSize);
}

void writeFormStart(const RequestContext& request) {
    const InstanceSettings& s = request.settings;
    writeIncludePage(s, "params_header.inc");
    outRaw(s.HttpRequestMethod == 1 ? "<form method=\"POST\" action=\""
                                    : "<form method=\"GET\" action=\"");
    outOptional(s.CgiUrl);
    outRaw("\" target=\"params\">\n");
    outRaw("<input type=\"hidden\" name=\"in\" id=\"in\" value=\"");
    outHtmlOptional(request.instanceName);
    outRaw("\">\n");
    outRaw("<input type=\"hidden\" name=\"cgi_url\" id=\"cgi_url\" value=\"");
    outOptional(s.CgiUrl);
    outRaw("\">\n");
}

FormView readFormView(const RequestContext& request) {
    FormView form;
    form.views = listVisibleViews(request);
    form.viewChoice = hasViewChoice(form.views) == 1;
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
    if (form.viewChoice) {
        outRaw(withId ? "<input type=\"hidden\" name=\"cvw\" id=\"view\" value=\""
                      : "<input type=\"hidden\" name=\"cvw\" value=\"");
        if (request.vw)
            outHtml(*request.vw);
        else
            outOptional(request.settings.LabelNotSelected);
        outRaw("\">\n");
        return;
    }
    outRaw("<input type=\"hidden\" name=\"cvw\" value=\"");
    outHtmlOptional(form.view.name);
    outRaw("\">\n");
}

void writeHiddenViewField(const FormView& form) {
    outRaw("<input type=\"hidden\" name=\"vw\" id=\"view\" value=\"");
    outHtmlOptional(form.view.name);
    outRaw("\">\n");
}

void writeInstanceRow(const RequestContext& request) {
    if (!hasInstanceChoice(request)) return;
    outRaw("<tr><td class=\"params_label\">");
    outOptional(request.settings.LabelInstance);
    outRaw("</td><td class=\"params_background\" colspan=\"6\">\n");
    writeSelectStart("<select class=\"params_combo\" name=\"muin\" id=\"muin\" ");
    writeInstanceOptions(request);
    outRaw("</select></td></tr>\n");
}

void writeSelectStart(std::string_view opening) {
    outRaw(opening);
    outRaw("onChange=\"formUpdate();return true;\">\n");
}

bool writeConditionCells(const RequestContext& request, const ViewFacts& view, const Text& label,
                         const char* columnName, const char* operatorName,
                         const FilterCondition& row) {
    const int n = row.position;
    outRaw("<tr><td class=\"params_label\">");
    outOptional(label);
    outRaw("</td><td class=\"params_background\">\n");
    outFormat("<select class=\"params_combo\" name=\"%s%d\" id=\"%s%d\" ", columnName, n,
              columnName, n);
    writeSelectStart("");
    writeColumnOptions(request, view, row.column);
    outRaw("</select></td>\n");

    outRaw("<td class=\"params_background\">\n");
    outFormat("<select class=\"params_combo\" name=\"%s%d\" id=\"%s%d\" ", operatorName, n,
              operatorName, n);
    writeSelectStart("");
    const bool inactive = writeOperatorOptions(request, row.op) == 1 || !row.column;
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
    writeIncludePage(request.settings, "params_footer.inc");
}

}  // namespace qp
