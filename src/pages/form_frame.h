// The parts the filter form and the aggregate form share: the include files
// around the page, the form start with its hidden instance fields, the
// current-view fields, the instance row, the select openings and the button
// row. The write* functions write through the current transport; only
// readFormView reads the database.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "query/catalog.h"
#include "request/request_context.h"

namespace qp {

// What a form knows of the database, read once before it draws: the visible
// views, whether the user chooses among them, and the facts of the view the
// form draws for (with a choice, the visible view vw names ignoring case,
// spelled as the database spells it; without one, the single visible view).
struct FormView {
    VisibleViews views;
    bool viewChoice = false;
    ViewFacts view;
};
// Needs the request's database open; a view list or column lookup that
// fails leaves its part empty (views.ok, view.columnsRead false).
FormView readFormView(const RequestContext& request);

// The rows a form draws: the first `count` rows of the list. The hidden count
// field carries `count` and the next request decodes only that many rows, so
// drawing more (after a view change reset the count but kept the rows) would
// show rows whose input is silently dropped.
size_t drawnRowCount(int count, size_t listSize);

// params_header.inc, the form start (GET or POST to CgiUrl) and the hidden
// in and cgi_url fields.
void writeFormStart(const RequestContext& request);

// The hidden cvw field. With a view choice it carries vw (or the
// LabelNotSelected text); otherwise the single visible view. `withId` adds
// id="view" in the view-choice case.
void writeCurrentViewField(const RequestContext& request, const FormView& form, bool withId);

// The hidden vw field (id "view") with the single visible view; written when
// there is no view choice.
void writeHiddenViewField(const FormView& form);

// The instance row, only when the instance can be chosen.
void writeInstanceRow(const RequestContext& request);
// The view row, only when the form offers a view choice; `span` is the
// form's field columns (6 in the filter form, 7 in the aggregate form).
void writeViewRow(const RequestContext& request, const FormView& form, int span);
// The query-mode row, the request's mode selected.
void writeModeRow(const RequestContext& request, int span);
// The row of a query by area: the request's box in a text field that an
// empty value clears (and its bbox-crs kept); nothing for a request without
// a box or a view that is not spatial.
void writeAreaRow(const RequestContext& request, const FormView& form, int span);
// The output-format row (writeFormatOptions for the form's view).
void writeFormatRow(const RequestContext& request, const FormView& form, int span);

// The help icon of a condition row: its script (from params_header.inc),
// called with the row's column and value field names; `lineBreaks` puts the
// icon's closing tags on lines of their own, as the filter form has them
// (the group rows have them run together; both are read alike).
struct HelpLink {
    const char* script;
    const char* columnField;
    const char* valueField;
    bool lineBreaks;
};
// The help cell: the link, or the disabled icon when the row is inactive.
void writeHelpCell(const RequestContext& request, const HelpLink& link, int n, bool inactive);

// The opening tag of a form select whose change redraws the form (class
// params_combo, onChange formUpdate()); without ` id=` when `id` is empty.
void writeFormSelectStart(std::string_view name, std::string_view id);

// The label cell (`label`), the column select <columnName><n> and the
// operator select <operatorName><n>, both with ids equal to their names, of
// a filter or group row. Returns true when the row is inactive: its operator
// leaves the value disabled or it has no column.
bool writeConditionCells(const RequestContext& request, const ViewFacts& view, const Text& label,
                         const char* columnName, const char* operatorName,
                         const FilterCondition& row);

// The value cell of a condition row: a read-only input with the value when
// the row is inactive, else an input with the value, or without one. The
// input is named <name><n>, with the same id when `withId`. With
// `blankBeforeSize` false the empty active input has no blank between its id
// and size, as the group rows write it: browsers read the two attributes
// apart all the same, and the stored form pages that installations and
// their scripts compare carry these bytes.
void writeValueCell(const char* name, int n, bool withId, const Text& value, bool inactive,
                    bool blankBeforeSize = true);

// The add-button cell, with the image button <name> in the last row only,
// and the fill cell that ends the row.
void writeAddCell(const RequestContext& request, const char* name, bool last);

// The rst, go and gu buttons.
void writeButtons(const RequestContext& request);

// The end of the table and the form, then params_footer.inc.
void writeFormEnd(const RequestContext& request);

}  // namespace qp
