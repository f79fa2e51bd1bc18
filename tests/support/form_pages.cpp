#include "support/form_pages.h"

#include <utility>

namespace qptest {

std::string option(bool selected, const std::string& value, const std::string& text) {
    return (selected ? "<option selected=\"1\" value=\"" : "<option value=\"") + value + "\">" +
           text + "</option>\n";
}

std::string operatorOptions(const std::string& selected) {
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

std::string columnOptions(const std::vector<std::string>& columns, const std::string& selected) {
    std::string lines = option(selected.empty(), "", "--- none ---");
    for (const std::string& column : columns) lines += option(column == selected, column, column);
    return lines;
}

std::string filterModeRow() {
    return "<tr><td class=\"params_label\">Query mode</td>"
           "<td class=\"params_background\" colspan=\"6\">\n"
           "<select class=\"params_combo\" name=\"q\" onChange=\"formUpdate();return true;\">\n"
           "<option selected=\"1\" value=\"filter\">Filter</option>\n"
           "<option value=\"aggregate\">Aggregate</option>\n"
           "</select></td></tr>\n";
}

std::string aggregateModeRow() {
    return "<tr><td class=\"params_label\">Query mode</td>"
           "<td class=\"params_background\" colspan=\"7\">\n"
           "<select class=\"params_combo\" name=\"q\" onChange=\"formUpdate();return true;\">\n"
           "<option value=\"filter\">Filter</option>\n"
           "<option selected=\"1\" value=\"aggregate\">Aggregate</option>\n"
           "</select></td></tr>\n";
}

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

const char kButtons[] =
    "<input class=\"params_button\" type=\"submit\" name=\"rst\" value=\"Reset\" "
    "onClick=\"formResetAll();return true;\">\n"
    "<input class=\"params_button\" type=\"submit\" name=\"go\" value=\"Show results\" "
    "onClick=\"formResults();return true;\">\n"
    "<input class=\"params_button\" type=\"submit\" name=\"gu\" value=\"Get URL\" "
    "onClick=\"formResults();return true;\">\n"
    "</td></tr>\n";

}  // namespace

std::string filterButtonRow() {
    return std::string(
               "<tr><td class=\"params_background_center\" colspan=\"7\" align=\"center\">\n") +
           kButtons;
}

std::string aggregateButtonRow() {
    return std::string("<tr><td class=\"params_background_center\" colspan=\"8\">\n") + kButtons;
}

}  // namespace qptest
