// Expected fragments of the query forms, written out from the page formats
// (the default test installation's labels), for tests that compare whole
// pages.
#pragma once

#include <string>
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

}  // namespace qptest
