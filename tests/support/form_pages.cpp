/*
 * Assembles the expected HTML of the query forms by joining strings. Small helpers make option
 * lines, selects and input cells, and the row functions combine them into complete table rows that
 * belong between formStart() and formEnd(). Spaces, line breaks and attribute order are part of
 * the result, so even a cosmetic change here alters what a page is compared with. Nothing is
 * escaped: callers pass values and labels exactly as they should stand in the page.
 */
#include "support/form_pages.h"

#include <utility>

#include "support/harness.h"

namespace qptest {

std::string option(bool selected, const std::string& value, const std::string& text) {
    return (selected ? "<option selected=\"1\" value=\"" : "<option value=\"") + value + "\">" +
           text + "</option>\n";
}

std::string operatorOptions(const std::string& selected) {
    // The order of this table is the order of the lines on the page. A selected value that is not
    // in it leaves every line unselected.
    static const std::vector<std::pair<std::string, std::string>> operators = {
        {"any", "any value"},           {"eq", "equal to"},
        {"ne", "not equal to"},         {"gt", "greater than"},
        {"ge", "greater or equal"},     {"lt", "less than"},
        {"le", "less or equal"},        {"lk", "contains"},
        {"nlk", "does not contain"},    {"sw", "starts with"},
        {"nsw", "does not start with"}, {"ew", "ends with"},
        {"new", "does not end with"},   {"in", "is null"},
        {"inn", "is not null"},
    };
    std::string lines;
    for (const auto& [value, label] : operators) {
        // The expected line for a selected "contains" has no space between the selected attribute
        // and the value attribute. It is spelled out because option() would put one there.
        if (value == "lk" && selected == "lk")
            lines += "<option selected=\"1\"value=\"lk\">contains</option>\n";
        else
            lines += option(value == selected, value, label);
    }
    return lines;
}

std::string functionOptions(const std::string& selected) {
    static const std::vector<std::pair<std::string, std::string>> functions = {
        {"any", "no function"}, {"sum", "sum"},     {"avg", "average"},
        {"count", "count"},     {"min", "minimum"}, {"max", "maximum"},
    };
    std::string lines;
    for (const auto& [value, label] : functions) lines += option(value == selected, value, label);
    return lines;
}

// A selected name that is missing from columns selects nothing, not even the empty entry.
std::string columnOptions(const std::vector<std::string>& columns, const std::string& selected) {
    std::string lines = option(selected.empty(), "", "--- none ---");
    for (const std::string& column : columns) lines += option(column == selected, column, column);
    return lines;
}

// The filter table is seven columns wide: the label takes one and this cell spans the other six.
std::string filterModeRow() {
    return "<tr><td class=\"params_label\">Query mode</td>"
           "<td class=\"params_background\" colspan=\"6\">\n"
           "<select class=\"params_combo\" name=\"q\" onChange=\"formUpdate();return true;\">\n"
           "<option selected=\"1\" value=\"filter\">Filter</option>\n"
           "<option value=\"aggregate\">Aggregate</option>\n"
           "</select></td></tr>\n";
}

// The aggregate table has eight columns, so this cell spans seven beside the label.
std::string aggregateModeRow() {
    return "<tr><td class=\"params_label\">Query mode</td>"
           "<td class=\"params_background\" colspan=\"7\">\n"
           "<select class=\"params_combo\" name=\"q\" onChange=\"formUpdate();return true;\">\n"
           "<option value=\"filter\">Filter</option>\n"
           "<option selected=\"1\" value=\"aggregate\">Aggregate</option>\n"
           "</select></td></tr>\n";
}

// Each argument is a run of finished option lines. The last cell spans four columns to fill the
// row: 1 + 1 + 1 + 4 = 7.
std::string orderRow(const std::string& o0, const std::string& o1, const std::string& o2) {
    return "<tr><td class=\"params_label\">Order by</td><td class=\"params_background\">\n"
           "<select class=\"params_combo\" name=\"o0\" onChange=\"formUpdate();return true;\">\n" +
           o0 +
           "</select></td>\n"
           "<td class=\"params_background\">\n"
           "<select class=\"params_combo\" name=\"o1\" onChange=\"formUpdate();return true;\">\n" +
           o1 +
           "</select></td>\n"
           "<td class=\"params_background\" colspan=\"4\">\n"
           "<select class=\"params_combo\" name=\"o2\" onChange=\"formUpdate();return true;\">\n" +
           o2 + "</select></td></tr>\n";
}

namespace {

// Starts inside a cell that the caller has opened, and closes both that cell and its row at the
// end.
const char kButtons[] =
    "<input class=\"params_button\" type=\"submit\" name=\"rst\" value=\"Reset\" "
    "onClick=\"formResetAll();return true;\">\n"
    "<input class=\"params_button\" type=\"submit\" name=\"go\" value=\"Show results\" "
    "onClick=\"formResults();return true;\">\n"
    "<input class=\"params_button\" type=\"submit\" name=\"gu\" value=\"Get URL\" "
    "onClick=\"formResults();return true;\">\n"
    "</td></tr>\n";

}  // namespace

// The conversion to std::string is needed because two character arrays cannot be joined with +.
// This cell carries an align attribute that the aggregate form's cell lacks.
std::string filterButtonRow() {
    return std::string(
               "<tr><td class=\"params_background_center\" colspan=\"7\" align=\"center\">\n") +
           kButtons;
}

std::string aggregateButtonRow() {
    return std::string("<tr><td class=\"params_background_center\" colspan=\"8\">\n") + kButtons;
}

std::string hidden(const std::string& name, const std::string& id, const std::string& value) {
    return "<input type=\"hidden\" name=\"" + name + "\"" +
           (id.empty() ? "" : " id=\"" + id + "\"") + " value=\"" + value + "\">\n";
}

// Leaves the form and the table open for the rows, so formEnd() must follow. The extra hidden
// fields stand before the table and should be whole lines, as hidden() returns them.
std::string formStart(const std::string& method, const std::string& hiddenFields) {
    return includeText("params_header.inc") + "<form method=\"" + method +
           "\" action=\"/cgi-bin/queryPump\" target=\"params\">\n" + hidden("in", "in", "main") +
           hidden("cgi_url", "cgi_url", "/cgi-bin/queryPump") + hiddenFields +
           "<table class=\"params_table\">\n";
}

std::string formEnd() {
    return "</table>\n</form>\n" + includeText("params_footer.inc");
}

namespace {

// A select that redraws the form; no id when `id` is empty.
std::string selectStart(const std::string& name, const std::string& id) {
    // The select is left open; the caller adds the option lines and the closing tag.
    return "<select class=\"params_combo\" name=\"" + name + "\"" +
           (id.empty() ? "" : " id=\"" + id + "\"") + " onChange=\"formUpdate();return true;\">\n";
}

// Closes the table row, so it has to be the last piece of one. Rows other than the last keep the
// cell but leave it empty, which holds the columns in line.
std::string addCell(const std::string& button, bool last) {
    return "<td class=\"params_background\">\n" +
           (last ? "<input type=\"image\" name=\"" + button +
                       "\" src=\"/icons/add.png\" onClick=\"formUpdate();return true;\">\n"
                 : std::string()) +
           "</td><td class=\"params_fill\"></td></tr>\n";
}

// The value cell: read-only with its value when inactive; else with the
// value or without one (`sizeBlank` false: the group rows' empty input, its
// id and size run together).
std::string valueCell(const std::string& name, bool withId, bool active,
                      const std::optional<std::string>& value, bool sizeBlank) {
    std::string cell = "<td class=\"params_background\">\n";
    cell += active ? "<input class=\"params_input\" type=\"text\" "
                   : "<input class=\"params_input_disabled\" type=\"text\" readonly=\"readonly\" ";
    cell += "name=\"" + name + "\"" + (withId ? " id=\"" + name + "\"" : "");
    // An inactive cell always has a value attribute, empty if no value was set. An active cell has
    // one only if a value was set, and a set but empty string counts: it yields an empty
    // attribute, not a missing one. The sizeBlank flag matters only for the remaining case, active
    // without a value.
    if (!active || value)
        cell += " size=\"30\" value=\"" + value.value_or("") + "\"></td>\n";
    else
        cell += sizeBlank ? " size=\"30\"></td>\n" : "size=\"30\"></td>\n";
    return cell;
}

// The column and operator cells of a filter or group row.
std::string conditionCells(const ConditionRow& row, const std::string& columnName,
                           const std::string& operatorName) {
    // The row number is added to both name and id, so filter row 2 has c2 and x2. The table row
    // stays open for the help, value and add cells.
    const std::string n = std::to_string(row.n);
    return "<tr><td class=\"params_label\">" + row.label +
           "</td><td class=\"params_background\">\n" + selectStart(columnName + n, columnName + n) +
           row.columns + "</select></td>\n" + "<td class=\"params_background\">\n" +
           selectStart(operatorName + n, operatorName + n) + row.op + "</select></td>\n";
}

}  // namespace

std::string viewRow(int colspan, const std::vector<std::string>& views,
                    const std::string& selected) {
    // This select's name and id differ: the form submits vw, while the id is view.
    std::string row =
        "<tr><td class=\"params_label\">Data source</td>"
        "<td class=\"params_background\" colspan=\"" +
        std::to_string(colspan) + "\">\n" + selectStart("vw", "view");
    row += option(selected.empty(), "", "--- none ---");
    for (const std::string& view : views) row += option(view == selected, view, view);
    return row + "</select></td></tr>\n";
}

std::string formatRow(int colspan, const std::string& selected, bool shapefile) {
    static const std::vector<std::pair<std::string, std::string>> formats = {
        {"html", "HTML page"},          {"xml", "XML"},       {"xmlzip", "XML (zip)"},
        {"csv", "CSV (zip)"},           {"dbf", "DBF (zip)"}, {"shp", "Shapefile (zip)"},
        {"sqlite", "SpatiaLite (zip)"},
    };
    std::string row =
        "<tr><td class=\"params_label\">Output format</td>"
        "<td class=\"params_background\" colspan=\"" +
        std::to_string(colspan) + "\">\n" + selectStart("fmt", "");
    // Leaving out the Shapefile line does not move the selection: with "shp" selected and
    // shapefile false, no line is selected.
    for (const auto& [value, label] : formats)
        if (value != "shp" || shapefile) row += option(value == selected, value, label);
    return row + "</select></td></tr>\n";
}

std::string filterRow(const ConditionRow& row) {
    const std::string n = std::to_string(row.n);
    std::string help = "<td class=\"params_background\">\n";
    // The pop-up call names the column select and the value input by id, so these strings must
    // match the ids written by conditionCells() and valueCell(): row 3 passes c3 and v3. An
    // inactive row shows the greyed icon without a link.
    if (row.isActive)
        help += "<a href=\"#\" onClick=\"searchFieldValueFilter('c" + n + "','v" + n +
                "'); return true;\">\n<img src=\"/icons/help.png\" alt=\"help\">\n</a>\n</td>\n";
    else
        help += "<img class=\"icon_disabled\" src=\"/icons/help.png\" alt=\"help\">\n</td>\n";
    return conditionCells(row, "c", "x") + help +
           valueCell("v" + n, true, row.isActive, row.value, true) + addCell("addf", row.isLast);
}

std::string groupRow(const ConditionRow& row) {
    const std::string n = std::to_string(row.n);
    std::string help = "<td class=\"params_background\">\n";
    // Unlike in a filter row, the link and the cell close on the image's own line, and another
    // script function is called. The two helpers look alike but cannot be merged without changing
    // the expected text.
    if (row.isActive)
        help += "<a href=\"#\" onClick=\"searchFieldValueAggregate('gc" + n + "','gv" + n +
                "'); return true;\">\n<img src=\"/icons/help.png\" alt=\"help\"></a></td>\n";
    else
        help += "<img class=\"icon_disabled\" src=\"/icons/help.png\" alt=\"help\"></td>\n";
    return conditionCells(row, "gc", "gx") + help +
           valueCell("gv" + n, true, row.isActive, row.value, false) + addCell("addg", row.isLast);
}

// These selects and the value input have no ids, and there is no help cell; the cell of the hc
// select spans two columns instead. The widths add up to the table's eight: 1 + 1 + 1 + 2 + 1 + 1
// + 1. Being active changes only the value cell here.
std::string aggregateRow(const AggregateRow& row) {
    const std::string n = std::to_string(row.n);
    return "<tr><td class=\"params_label\">" + row.label +
           "</td><td class=\"params_background\">\n" + selectStart("ac" + n, "") + row.columns +
           "</select></td>\n" + "<td class=\"params_background\">\n" + selectStart("af" + n, "") +
           row.function + "</select></td>\n" +
           "<td class=\"params_background_right\" colspan=\"2\">\n" + selectStart("hc" + n, "") +
           row.having + "</select></td>\n" +
           valueCell("hv" + n, false, row.isActive, row.value, true) + addCell("adda", row.isLast);
}

}  // namespace qptest
