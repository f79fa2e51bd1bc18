#include "pages/help_page.h"

#include <string>
#include <vector>

#include "cgi/output.h"
#include "pages/page_chrome.h"
#include "pages/page_common.h"
#include "query/value_list.h"
#include "request/vocabulary.h"
#include "support/number_text.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

// How the list of values ended.
enum class ListEnd { Complete, Cut, Failed };

// Writes the value rows of the query, at most MaxHelpResultSetRows and one
// more. Failed (the administrator told why) when stepping through the
// values failed; a statement that cannot be prepared lists nothing.
ListEnd writeValueRows(const RequestContext& request, const std::string& sql) {
    Statement stmt = prepareStatement(request.db, sql);
    if (!stmt) return ListEnd::Complete;
    const int limit = request.settings.MaxHelpResultSetRows;
    int k = 0;
    Step step;
    while ((step = stepRow(stmt.get())) == Step::Row) {
        const int type = sqlite3_column_type(stmt.get(), 1);
        const int count = sqlite3_column_int(stmt.get(), 0);
        if (limit > 0 && k > limit) return ListEnd::Cut;
        const char* countClass = k % 2 == 0 ? "result_num_even_row" : "result_num_odd_row";
        const char* valueClass = k % 2 == 0 ? "result_even_row" : "result_odd_row";
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
            // A number is its own script literal, written as the result
            // page shows it.
            std::string value;
            if (type == SQLITE_INTEGER)
                appendInteger(value, sqlite3_column_int64(stmt.get(), 1));
            else
                appendFixed(value, sqlite3_column_double(stmt.get(), 1), kShownDecimals);
            outFormat(
                "<tr><td class=\"%s\">(%d)</td><td class=\"%s\"><a href=\"#\" "
                "onClick=\"setFieldValue(%s);return true;\">%s</a></td></tr>\n",
                countClass, count, valueClass, value.c_str(), value.c_str());
        } else if (type == SQLITE_TEXT) {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1));
            const std::string value = text ? text : "";
            // A JavaScript string inside an attribute: escaped for the
            // script first, then for the attribute, so the browser hands
            // the script the stored text and nothing can end the string.
            outFormat(
                "<tr><td class=\"%s\">(%d)</td><td class=\"%s\"><a href=\"#\" "
                "onClick=\"setFieldValue('",
                countClass, count, valueClass);
            outHtml(jsEscape(value));
            outRaw("');return true;\">");
            outHtml(value);
            outRaw("</a></td></tr>\n");
        } else {
            continue;  // NULL and BLOB values are not offered
        }
        ++k;
    }
    if (step == Step::Error) {
        reportStatementFailure(request.db, "listing the values of column \"" +
                                               request.helpColumn.value_or("") + "\" of view \"" +
                                               request.vw.value_or("") + "\"");
        return ListEnd::Failed;
    }
    return ListEnd::Complete;
}

// The list of the conditions the values are counted under.
void writeConditionList(const RequestContext& request,
                        const std::vector<const FilterCondition*>& conditions) {
    for (const FilterCondition* row : conditions) {
        outRaw("<li>");
        outHtml(*row->column);
        outRaw(" ");
        outOptional(operatorLabel(request.settings, row->op));
        if (operatorTakesValue(row->op)) {
            outRaw(" ");
            outHtml(*row->value);
        }
        outRaw("</li>\n");
    }
}

}  // namespace

void writeFieldHelpPage(const RequestContext& request) {
    const InstanceSettings& s = request.settings;
    writePageHead({.title = "queryPump Field Help", .styleSheet = &s.CssStyleSheetUrl});
    outRaw("<script language=\"javascript\">\n\n");
    outRaw("function setFieldValue(value)\n");
    outRaw("{\n// setting a Filed Value\n");
    outRaw("\topener.document.getElementById('");
    if (request.helpTarget) outJs(*request.helpTarget);
    outRaw("').value = value;\n");
    outRaw("\twindow.close();\n");
    outRaw("}\n\n");
    outRaw("</script>\n");
    writeBodyStart();

    outRaw("<h1>");
    if (request.vw)
        outHtml(*request.vw);
    else
        outRaw("NULL");
    outRaw("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;");
    if (request.helpColumn)
        outHtml(*request.helpColumn);
    else
        outRaw("NULL");
    outRaw("</h1>\n<ul>\n");
    const std::vector<const FilterCondition*> conditions = valueListConditions(request);
    writeConditionList(request, conditions);
    outRaw("</ul>\n<h2>");
    outOptional(s.LabelHelpPanelHeader);
    outRaw("</h2>\n");
    outRaw("<table class=\"results_table\">\n");

    ListEnd end = ListEnd::Complete;
    std::optional<Failure> failure;  // why the list is missing or ended early
    const ValueListSql query = buildValueListSql(request, conditions);
    if (query.sql) {
        end = writeValueRows(request, *query.sql);
        if (end == ListEnd::Failed) failure = requestFailure();
    } else {
        failure = query.failure;
    }

    outRaw("</table>\n");
    if (failure) {
        const std::string message = failureMessage(s, *failure);
        if (!message.empty()) {
            outRaw("<h1>");
            outRaw(message);
            outRaw("</h1>\n");
        }
    }
    if (end == ListEnd::Cut) {
        outRaw("<h1>");
        outOptional(s.LabelHelpPanelTruncation);
        outRaw("</h1>\n");
    }
    writePageEnd();
}

}  // namespace qp
