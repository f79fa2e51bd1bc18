/*
 * Writes the form of the single page, with controls named so that the submitted address carries
 * the whole query. Numbered fields form the condition, order and column rows, and hidden counts go
 * with them. writeSingleForm runs the order: hidden fields for the instance, view and mode, then
 * the choices of view and mode, then the rows of that mode, then the buttons. The helpers write
 * straight to the output and keep no state, so the order of calls is the order on the page. Some
 * leave a tag open for the caller to close.
 */
#include "pages/single_form.h"

#include <string>

#include "cgi/output.h"
#include "config/offers.h"
#include "pages/option_lists.h"
#include "pages/page_words.h"
#include "query/catalog.h"
#include "request/decode.h"
#include "request/vocabulary.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

using S = InstanceSettings;

// The field names of one row share its number: prefix "c" with 2 gives "c2", next to "x2" and
// "v2".
std::string fieldName(const char* prefix, int n) {
    return sqlFormat("%s%d", prefix, n);
}

// <label for="qp-NAME">TEXT</label>; `hidden` keeps the name for screen
// readers only (rows whose legend says what they are).
void writeLabel(const std::string& name, const std::string& text, bool hidden = false) {
    outRaw(hidden ? "<label class=\"qp-sr\" for=\"qp-" : "<label for=\"qp-");
    outHtml(name);
    outRaw("\">");
    // The text goes out as it stands, so a caller that puts request data into a label has to
    // escape it first, as writeAreaRow does with the bbox-crs.
    outRaw(text);
    outRaw("</label>\n");
}

// <select name id> whose change redraws the form (data-redraw) or not.
void writeSelectOpen(const std::string& name, bool redraw) {
    // The id is the field name with "qp-" before it, which is what writeLabel puts in its for
    // attribute. The select stays open: the caller writes the options and the closing tag.
    outRaw("<select id=\"qp-");
    outHtml(name);
    outRaw("\" name=\"");
    outHtml(name);
    outRaw(redraw ? "\" data-redraw>\n" : "\">\n");
}

// Only the value is escaped. The name is written as it is, so it has to be a plain literal, as in
// the calls here.
void writeHidden(const char* name, const std::string& value) {
    outRaw("<input type=\"hidden\" name=\"");
    outRaw(name);
    outRaw("\" value=\"");
    outHtml(value);
    outRaw("\">\n");
}

// A condition row (filter or group): column, operator, value and the
// button that opens the values of the column.
void writeConditionRow(const RequestContext& request, const ViewFacts& view,
                       const FilterCondition& row, const Text& legend, const char* columnPrefix,
                       const char* opPrefix, const char* valuePrefix, bool invalid = false) {
    const InstanceSettings& s = request.settings;
    // The number in the field names is the row's own position, not its index in the request's
    // list. Position 1 gives c1, x1 and v1 for a filter row, and gc1, gx1 and gv1 for a group row.
    const int n = row.position;
    const std::string column = fieldName(columnPrefix, n);
    const std::string op = fieldName(opPrefix, n);
    const std::string value = fieldName(valuePrefix, n);
    outRaw("<fieldset class=\"qp-condition\">\n<legend>");
    outOptional(legend);
    outRaw("</legend>\n<span class=\"qp-field\">");
    writeLabel(column, pageWord(s, &S::LabelColumn), true);
    // A change of the column redraws the form, while a change of the operator below does not.
    writeSelectOpen(column, true);
    writeColumnOptions(request, view, row.column);
    outRaw("</select></span>\n<span class=\"qp-field\">");
    writeLabel(op, pageWord(s, &S::LabelOperator), true);
    writeSelectOpen(op, false);
    writeOperatorOptions(request, row.op);
    outRaw("</select></span>\n<span class=\"qp-field qp-value\">");
    writeLabel(value, pageWord(s, &S::LabelValue), true);
    outRaw("<input type=\"text\" id=\"qp-");
    outHtml(value);
    outRaw("\" name=\"");
    outHtml(value);
    outRaw("\" value=\"");
    outHtmlOptional(row.value);
    // The error state refers to the element with the id qp-problem, so that id has to stay the
    // same wherever the problem is shown. Group rows leave `invalid` at its default and so are not
    // marked.
    outRaw(invalid
               ? "\" autocomplete=\"off\" aria-invalid=\"true\" aria-describedby=\"qp-problem\">\n"
               : "\" autocomplete=\"off\">\n");
    // The values dialog needs the script; it shows the button.
    outRaw("<button type=\"button\" class=\"qp-values\" hidden data-column=\"qp-");
    // The two data attributes hold element ids, not field names: for row 2 of the filter they are
    // qp-c2 and qp-v2, the select to read the column from and the text field beside it.
    outHtml(column);
    outRaw("\" data-value=\"qp-");
    outHtml(value);
    outRaw("\">");
    outRaw(pageWord(s, &S::LabelShowValues));
    outRaw("</button></span>\n</fieldset>\n");
}

// The query by area as a condition row: the box in a text field that an
// empty value clears (its bbox-crs kept beside it), and, when the page shows
// results, a link to the same query in any area. Drawn whenever the request
// carries a box, also on a view that refuses one, so it can be cleared.
void writeAreaRow(const RequestContext& request, const SinglePage& page) {
    if (!request.bbox) return;
    const InstanceSettings& s = request.settings;
    outRaw("<fieldset class=\"qp-condition qp-area\">\n<legend>");
    outRaw(pageWord(s, &S::LabelArea));
    outRaw("</legend>\n<span class=\"qp-field qp-value\">");
    std::string label = pageWord(s, &S::LabelAreaBox);
    // writeLabel does not escape its text, so the part that comes from the request is escaped
    // here.
    if (request.bboxCrs) label += " – " + htmlEscape(*request.bboxCrs);
    writeLabel("bbox", label);
    outRaw("<input type=\"text\" id=\"qp-bbox\" name=\"bbox\" value=\"");
    outHtml(*request.bbox);
    outRaw("\" autocomplete=\"off\" spellcheck=\"false\">\n");
    if (request.bboxCrs) writeHidden("bbox-crs", *request.bboxCrs);
    // The address is empty when the request asks for no results, and then the row has no link.
    // Otherwise it was built by anyAreaUrl before the form was written, and it goes into the
    // attribute without another escaping.
    if (!page.anyAreaUrl.empty()) {
        outRaw("<a class=\"qp-any-area\" data-nav href=\"");
        outRaw(page.anyAreaUrl);
        outRaw("\">");
        outRaw(pageWord(s, &S::LabelAnyArea));
        outRaw("</a>");
    }
    outRaw("</span>\n</fieldset>\n");
}

// A browser sends the name of the pressed submit button only. Pressing this one therefore sends,
// for example, addf.x=1 without go, along with all the rows filled in so far.
void writeAddButton(const RequestContext& request, const char* name) {
    outRaw("<button type=\"submit\" class=\"qp-add\" name=\"");
    outRaw(name);
    outRaw("\" value=\"1\">");
    outRaw(pageWord(request.settings, &S::LabelAddCondition));
    outRaw("</button>\n");
}

// Draws three order rows whatever the request holds: fields o0 to o2 for the columns and od0 to
// od2 for the direction. The count is repeated as the hidden cnto in writeSingleForm, so the two
// have to change together.
void writeOrderRows(const RequestContext& request, const ViewFacts& view) {
    const InstanceSettings& s = request.settings;
    outRaw("<fieldset class=\"qp-order\">\n<legend>");
    outOptional(s.LabelOrderBy);
    outRaw("</legend>\n");
    for (int i = 0; i < 3; ++i) {
        const std::string name = fieldName("o", i);
        const std::string flag = fieldName("od", i);
        // The request may hold fewer than three order rows, so the index is checked before the row
        // is read. A missing row counts as ascending.
        const bool descending = static_cast<size_t>(i) < request.orderRows.size() &&
                                request.orderRows[static_cast<size_t>(i)].descending;
        outRaw("<span class=\"qp-field\">");
        // Field numbers start at 0 but the reader's numbers at 1: o0 is labelled with the column
        // word and " 1".
        writeLabel(name, pageWord(s, &S::LabelColumn) + sqlFormat(" %d", i + 1), true);
        writeSelectOpen(name, false);
        writeOrderOptions(request, view, i);
        outRaw("</select>\n<label class=\"qp-check\"><input type=\"checkbox\" name=\"");
        outRaw(flag);
        // An unticked box is not sent at all, so od0=1 means descending and the absence of od0
        // means ascending.
        outRaw(descending ? "\" value=\"1\" checked> " : "\" value=\"1\"> ");
        outRaw(pageWord(s, &S::LabelDescending));
        outRaw("</label></span>\n");
    }
    outRaw("</fieldset>\n");
}

// The column chooser: one box per column, all ticked when the request
// chose none.
void writeColumnChooser(const RequestContext& request, const ViewFacts& view) {
    // Without the view's columns there is nothing to tick, so the whole chooser is left out, cnts
    // included.
    if (!view.columnsRead || view.columns.empty()) return;
    outRaw("<details class=\"qp-columns\"");
    // The list starts folded and is open only when the request made a choice, so that a
    // restriction of the columns is visible.
    outRaw(request.shownColumns.empty() ? ">\n" : " open>\n");
    outRaw("<summary>");
    outRaw(pageWord(request.settings, &S::LabelColumns));
    outRaw("</summary>\n<fieldset><legend class=\"qp-sr\">");
    outRaw(pageWord(request.settings, &S::LabelColumns));
    outRaw("</legend>\n");
    // The count is that of the boxes drawn, not of those ticked, because unticked boxes are
    // missing from the request. With five columns and the second and fourth ticked, the form sends
    // cnts=5, s1 and s3.
    outFormat("<input type=\"hidden\" name=\"cnts\" value=\"%d\">\n",
              static_cast<int>(view.columns.size()));
    int i = 0;
    for (const std::string& column : view.columns) {
        // Starts as true when nothing was chosen, which ticks every box. Submitting them all names
        // every column, and dropFullColumnChoice in the page turns that back into no choice.
        bool shown = request.shownColumns.empty();
        for (const std::string& name : request.shownColumns)
            shown = shown || sameName(name, column);
        outRaw("<label class=\"qp-check\"><input type=\"checkbox\" name=\"");
        // The number advances for each column, ticked or not, so a box keeps its number as long as
        // the view's column order stays the same.
        outRaw(fieldName("s", i++));
        outRaw("\" value=\"");
        outHtml(column);
        outRaw(shown ? "\" checked> " : "\"> ");
        outHtml(column);
        outRaw("</label>\n");
    }
    outRaw("</fieldset>\n</details>\n");
}

// One aggregate with its HAVING condition. Row 1 has the fields ac1 for the column, af1 for the
// function, hc1 for the operator of the condition and hv1 for its value.
void writeAggregateRow(const RequestContext& request, const ViewFacts& view,
                       const AggregateItem& row) {
    const InstanceSettings& s = request.settings;
    const int n = row.position;
    const std::string column = fieldName("ac", n);
    const std::string function = fieldName("af", n);
    const std::string having = fieldName("hc", n);
    const std::string value = fieldName("hv", n);
    outRaw("<fieldset class=\"qp-condition\">\n<legend>");
    // The first legend depends on the row's position, whereas writeSingleForm picks the legends of
    // filter and group rows by their index in the list.
    outOptional(n == 0 ? s.LabelAggregate : s.LabelAndAggregate);
    outRaw("</legend>\n<span class=\"qp-field\">");
    writeLabel(column, pageWord(s, &S::LabelColumn), true);
    writeSelectOpen(column, true);
    writeColumnOptions(request, view, row.column);
    outRaw("</select></span>\n<span class=\"qp-field\">");
    writeLabel(function, pageWord(s, &S::LabelOperator), true);
    writeSelectOpen(function, false);
    writeFunctionOptions(request, row.function);
    outRaw("</select></span>\n<span class=\"qp-field\">");
    // The function select above uses the same operator word, so the suffix tells the two apart for
    // screen readers.
    writeLabel(having, pageWord(s, &S::LabelOperator) + " (HAVING)", true);
    writeSelectOpen(having, false);
    writeOperatorOptions(request, row.havingOp);
    outRaw("</select></span>\n<span class=\"qp-field qp-value\">");
    writeLabel(value, pageWord(s, &S::LabelValue), true);
    outRaw("<input type=\"text\" id=\"qp-");
    outHtml(value);
    outRaw("\" name=\"");
    outHtml(value);
    outRaw("\" value=\"");
    outHtmlOptional(row.havingValue);
    outRaw("\" autocomplete=\"off\"></span>\n</fieldset>\n");
}

}  // namespace

// Needs a page whose form view, problem row and any-area address are already settled, since all
// three are read while the form is being written. Rows are drawn for the current mode only, so the
// rows of the other mode are not submitted.
void writeSingleForm(const RequestContext& request, const SinglePage& page) {
    const InstanceSettings& s = request.settings;
    const FormView& form = page.form;
    const bool filter = isFilterMode(request);
    outRaw("<form id=\"qp-form\" class=\"qp-form\" method=\"get\" action=\"");
    outHtml(s.CgiUrl.value_or(""));
    outRaw("\" aria-label=\"");
    outHtml(pageWord(s, &S::LabelQueryForm));
    outRaw("\">\n");
    // Enter in a text field submits with the form's first submit button:
    // this one, so it shows the results rather than adding a row.
    outRaw("<button type=\"submit\" class=\"qp-sr\" name=\"go\" value=\"go\" tabindex=\"-1\">");
    outOptional(s.LabelButtonGo);
    outRaw("</button>\n");
    // cvw and cqy record the view and mode that this form was drawn for. If the reader then picks
    // view B on a form drawn for view A, the request has cvw=A and vw=B, and forgetOtherView uses
    // that to drop rows that belong to A.
    writeHidden("in", request.instanceName.value_or(""));
    writeHidden("cvw", form.view.name.value_or(""));
    writeHidden("cqy", filter ? "filter" : "aggregate");

    outRaw("<div class=\"qp-head-fields\">\n");
    // The instance select exists only where there is a choice. The hidden field "in" above names
    // the current instance in either case.
    if (hasInstanceChoice(request.mainConfig)) {
        outRaw("<span class=\"qp-field\">");
        writeLabel("muin", s.LabelInstance.value_or(""));
        writeSelectOpen("muin", true);
        writeInstanceOptions(request);
        outRaw("</select></span>\n");
    }
    outRaw("<span class=\"qp-field\">");
    writeLabel("vw", s.LabelDataSource.value_or(""));
    writeSelectOpen("vw", true);
    writeViewOptions(request, form.views);
    outRaw("</select></span>\n<span class=\"qp-field\">");
    writeLabel("q", s.LabelQueryMode.value_or(""));
    writeSelectOpen("q", true);
    outRaw(filter ? "<option selected value=\"filter\">" : "<option value=\"filter\">");
    outOptional(s.LabelModeFilter);
    outRaw(filter ? "</option>\n<option value=\"aggregate\">"
                  : "</option>\n<option selected value=\"aggregate\">");
    outOptional(s.LabelModeAggregate);
    outRaw("</option>\n</select></span>\n</div>\n");

    // Without a view there are no columns to offer, so the rows and the output format are left out
    // and only the choices above and the buttons remain.
    if (form.view.name) {
        if (filter) {
            // The loop below reads filterRows up to this count, so it must not exceed the size of
            // the list. The hidden cnt repeats it, which keeps the submitted count equal to the
            // rows on the page.
            const size_t rows = drawnRowCount(request.cnt, request.filterRows.size());
            outFormat("<input type=\"hidden\" name=\"cnt\" value=\"%d\">\n",
                      static_cast<int>(rows));
            outRaw("<input type=\"hidden\" name=\"cnto\" value=\"3\">\n");
            // page.invalidRow is an index into filterRows, as set by findProblem, and is therefore
            // compared with i and not with the row's position.
            for (size_t i = 0; i < rows; ++i)
                writeConditionRow(request, form.view, request.filterRows[i],
                                  i == 0 ? s.LabelFilterBy : s.LabelAndFilterBy, "c", "x", "v",
                                  static_cast<int>(i) == page.invalidRow);
            writeAddButton(request, "addf.x");
            writeAreaRow(request, page);
            writeOrderRows(request, form.view);
            writeColumnChooser(request, form.view);
        } else {
            // Groups and aggregates are counted separately, each with its own hidden field and its
            // own add button, so one list can grow without the other.
            const size_t groups = drawnRowCount(request.cntg, request.groupRows.size());
            const size_t aggregates = drawnRowCount(request.cnta, request.aggregateRows.size());
            outFormat("<input type=\"hidden\" name=\"cntg\" value=\"%d\">\n",
                      static_cast<int>(groups));
            outFormat("<input type=\"hidden\" name=\"cnta\" value=\"%d\">\n",
                      static_cast<int>(aggregates));
            for (size_t i = 0; i < groups; ++i)
                writeConditionRow(request, form.view, request.groupRows[i],
                                  i == 0 ? s.LabelGroupBy : s.LabelAndGroupBy, "gc", "gx", "gv");
            writeAddButton(request, "addg.x");
            writeAreaRow(request, page);
            for (size_t i = 0; i < aggregates; ++i)
                writeAggregateRow(request, form.view, request.aggregateRows[i]);
            writeAddButton(request, "adda.x");
        }
        outRaw("<span class=\"qp-field\">");
        writeLabel("fmt", s.LabelOutputFormat.value_or(""));
        writeSelectOpen("fmt", false);
        // The formats offered depend on whether the view is spatial.
        writeFormatOptions(request, form.view.spatial);
        outRaw("</select></span>\n");
    }

    outRaw(
        "<div class=\"qp-buttons\">\n<button type=\"submit\" class=\"qp-go\" name=\"go\" "
        "value=\"go\">");
    outOptional(s.LabelButtonGo);
    // This button has no name, so it submits the fields without go: the form is drawn again from
    // the current input and no results are asked for.
    outRaw("</button>\n<button type=\"submit\" class=\"qp-update\">");
    outRaw(pageWord(s, &S::LabelUpdateForm));
    outRaw("</button>\n<a class=\"qp-reset\" href=\"");
    // The reset link carries the instance and nothing else, which drops the view, the conditions
    // and the order. The joined address is escaped as a whole for the attribute.
    outHtml(s.CgiUrl.value_or("") + "?in=" + urlEscape(request.instanceName.value_or("")));
    outRaw("\">");
    outOptional(s.LabelButtonReset);
    outRaw("</a>\n</div>\n</form>\n");
}

}  // namespace qp
