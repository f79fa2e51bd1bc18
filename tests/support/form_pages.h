// Expected fragments of the query forms, written out from the page formats
// (the default test installation's labels), for tests that compare whole
// pages.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qptest {

// One option line, selected or not.
std::string option(bool selected, const std::string& value, const std::string& text);

// The 15 operator lines with `selected` (an option value) selected.
std::string operatorOptions(const std::string& selected);

// The 6 aggregate-function lines with `selected` selected.
std::string functionOptions(const std::string& selected);

// The empty entry and the columns, `selected` chosen ("" selects the empty
// entry).
std::string columnOptions(const std::vector<std::string>& columns, const std::string& selected);

// The query-mode rows of both forms.
std::string filterModeRow();
std::string aggregateModeRow();

// The order-by row of the filter form around the lines of its three selects.
std::string orderRow(const std::string& o0, const std::string& o1, const std::string& o2);

// The button rows of both forms.
std::string filterButtonRow();
std::string aggregateButtonRow();

// One hidden input line; no id when `id` is empty.
std::string hidden(const std::string& name, const std::string& id, const std::string& value);

// The start of a form page after the header: params_header.inc, the form
// tag ("GET" or "POST") and the hidden in and cgi_url fields of instance
// "main", then `hiddenFields` and the table's start.
std::string formStart(const std::string& method, const std::string& hiddenFields);
// The table's and the form's end and params_footer.inc.
std::string formEnd();

// The data-source row: the empty entry and `views`, `selected` chosen ("":
// the empty entry); colspan 6 in the filter form, 7 in the aggregate form.
std::string viewRow(int colspan, const std::vector<std::string>& views,
                    const std::string& selected);

// The output-format row of the test installation's labels, `selected`
// chosen; the Shapefile line only with `shapefile`.
std::string formatRow(int colspan, const std::string& selected, bool shapefile);

// A condition row of either form: `columns` and `op` are the option lines
// of its two selects. An active row links the help pop-up and takes a value;
// the last row has the add button; without a value an inactive row's input
// has an empty value attribute and an active one none.
struct ConditionRow {
    ConditionRow(int n, std::string label, std::string columns, std::string op)
        : n(n), label(std::move(label)), columns(std::move(columns)), op(std::move(op)) {}
    ConditionRow& active() { return isActive = true, *this; }
    ConditionRow& last() { return isLast = true, *this; }
    ConditionRow& withValue(std::string text) { return value = std::move(text), *this; }

    int n;
    std::string label, columns, op;
    bool isActive = false, isLast = false;
    std::optional<std::string> value;
};
// A filter row (c, x, v; addf).
std::string filterRow(const ConditionRow& row);
// A group row (gc, gx, gv; addg).
std::string groupRow(const ConditionRow& row);

// An aggregate row (ac, af, hc, hv; adda): `columns`, `function` and
// `having` are the option lines of its three selects.
struct AggregateRow {
    AggregateRow(int n, std::string label, std::string columns, std::string function,
                 std::string having)
        : n(n),
          label(std::move(label)),
          columns(std::move(columns)),
          function(std::move(function)),
          having(std::move(having)) {}
    AggregateRow& active() { return isActive = true, *this; }
    AggregateRow& last() { return isLast = true, *this; }
    AggregateRow& withValue(std::string text) { return value = std::move(text), *this; }

    int n;
    std::string label, columns, function, having;
    bool isActive = false, isLast = false;
    std::optional<std::string> value;
};
std::string aggregateRow(const AggregateRow& row);

}  // namespace qptest
