#include "pages/help_page.h"

#include <string>
#include <vector>

#include "cgi/output.h"
#include "pages/page_common.h"
#include "query/catalog.h"
#include "request/vocabulary.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

// A condition that restricts the listed values: it has a column other than
// the help column, an operator, and a value when its operator takes one.
bool isApplicable(const FilterCondition& row, const Text& helpColumn) {
    if (!row.column || !conditionApplies(row.op, row.value.has_value())) return false;
    return !helpColumn || !equalsIgnoreCase(*row.column, *helpColumn);
}

// The query runs only on a view of the database, for a help column and
// condition columns of that view; any other name never reaches the SQL.
bool namesOnlyViewColumns(const RequestContext& request,
                          const std::vector<const FilterCondition*>& conditions) {
    if (!request.helpColumn) return false;
    std::vector<std::string> names = {*request.helpColumn};
    for (const FilterCondition* condition : conditions) names.push_back(*condition->column);
    return namesOnlyColumnsOfView(request.db, request.vw, names);
}

// Writes the value rows of the query; returns true when the list was cut at
// MaxHelpResultSetRows. *failed tells that stepping through the values
// failed (the administrator was told why).
bool writeValueRows(const RequestContext& request, const std::string& sql, bool* failed) {
    Statement stmt = prepareStatement(request.db, sql);
    if (!stmt) return false;
    const int limit = request.settings.MaxHelpResultSetRows;
    int k = 0;
    Step step;
    while ((step = stepRow(stmt.get())) == Step::Row) {
        const int type = sqlite3_column_type(stmt.get(), 1);
        const int count = sqlite3_column_int(stmt.get(), 0);
        if (limit > 0 && k > limit) return true;
        const char* countClass = k % 2 == 0 ? "result_num_even_row" : "result_num_odd_row";
        const char* valueClass = k % 2 == 0 ? "result_even_row" : "result_odd_row";
        if (type == SQLITE_INTEGER) {
            const sqlite3_int64 value = sqlite3_column_int64(stmt.get(), 1);
            outFormat(
                "<tr><td class=\"%s\">(%d)</td><td class=\"%s\"><a href=\"#\" "
                "onClick=\"setFieldValue(%lld);return true;\">%lld</a></td></tr>\n",
                countClass, count, valueClass, value, value);
        } else if (type == SQLITE_FLOAT) {
            const double value = sqlite3_column_double(stmt.get(), 1);
            outFormat(
                "<tr><td class=\"%s\">(%d)</td><td class=\"%s\"><a href=\"#\" "
                "onClick=\"setFieldValue(%1.5f);return true;\">%1.5f</a></td></tr>\n",
                countClass, count, valueClass, value, value);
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
        *failed = true;
    }
    return false;
}

}  // namespace

void writeFieldHelpPage(RequestContext& request) {
    const InstanceSettings& s = request.settings;
    writeHtmlPrologue();
    outRaw("<title>queryPump Field Help</title>\n");
    outRaw("<link rel=\"stylesheet\" type=\"text/css\" href=\"");
    outOptional(s.CssStyleSheetUrl);
    outRaw("\">\n");

    outRaw("<script language=\"javascript\">\n\n");
    outRaw("function setFieldValue(value)\n");
    outRaw("{\n// setting a Filed Value\n");
    outRaw("\topener.document.getElementById('");
    if (request.helpTarget) outJs(*request.helpTarget);
    outRaw("').value = value;\n");
    outRaw("\twindow.close();\n");
    outRaw("}\n\n");
    outRaw("</script>\n");

    outRaw("</head>\n<body>\n");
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

    std::vector<const FilterCondition*> conditions;
    std::string where;
    for (const FilterCondition& row : request.filterRows) {
        if (!isApplicable(row, request.helpColumn)) continue;
        conditions.push_back(&row);
        outRaw("<li>");
        outHtml(*row.column);
        outRaw(" ");
        outOptional(operatorLabel(s, row.op));
        if (operatorTakesValue(row.op)) {
            outRaw(" ");
            outHtml(*row.value);
        }
        outRaw("</li>\n");

        // The condition's column is written as the identifier it is (only
        // its double quotes doubled), so a view column whose name ends in a
        // blank can be a condition of the list.
        if (!where.empty()) where += " AND ";
        where += sqlFormat("\"%w\" %s", row.column->c_str(), sqlOperator(row.op));
        if (operatorTakesValue(row.op))
            where += sqlFormat(" %Q", operandOf(row.op, *row.value).c_str());
    }

    outRaw("</ul>\n<h2>");
    outOptional(s.LabelHelpPanelHeader);
    outRaw("</h2>\n");
    outRaw("<table class=\"results_table\">\n");

    bool truncated = false;
    bool failed = false;
    if (namesOnlyViewColumns(request, conditions)) {
        const std::string column = quotedName(*request.helpColumn);
        const std::string view = quotedName(*request.vw);
        const std::string sql =
            where.empty()
                ? sqlFormat("SELECT Count(*), \"%s\" FROM \"%s\" GROUP BY \"%s\" ORDER BY \"%s\"",
                            column.c_str(), view.c_str(), column.c_str(), column.c_str())
                : sqlFormat(
                      "SELECT Count(*), \"%s\" FROM \"%s\" WHERE %s GROUP BY \"%s\" ORDER BY "
                      "\"%s\"",
                      column.c_str(), view.c_str(), where.c_str(), column.c_str(), column.c_str());
        truncated = writeValueRows(request, sql, &failed);
    } else if (databaseWasBusy() || mustStop()) {
        failed = true;
    }

    outRaw("</table>\n");
    if (failed) {
        const std::string message = failureMessage(s, requestFailure());
        if (!message.empty()) {
            outRaw("<h1>");
            outRaw(message);
            outRaw("</h1>\n");
        }
    }
    if (truncated) {
        outRaw("<h1>");
        outOptional(s.LabelHelpPanelTruncation);
        outRaw("</h1>\n");
    }
    outRaw("</body>\n</html>\n");
}

}  // namespace qp
