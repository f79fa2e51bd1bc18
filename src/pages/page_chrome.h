// The chrome of every page the program writes itself (the include files carry
// their own): the prologue, the head with its title and style sheet, the body
// start and the end; and the small form elements the pages repeat (hidden
// inputs, options, selects).
//
// Escaping follows the output module's rule: texts of the request and of the
// database (titles, names, values) are HTML-escaped; the administrator's
// settings and labels are written as the instance file holds them, since
// they may carry markup. The write* functions write through the current
// transport (cgi/output.h); the append* ones add to a text, for pages that
// assemble their output first. None reads the request or the database.
#pragma once

#include <string>
#include <string_view>

#include "support/text.h"

namespace qp {

// The first three lines of every page the program writes itself.
inline constexpr std::string_view kHtmlPrologue =
    "<!DOCTYPE html PUBLIC '-//W3C//DTD HTML 4.01 Transitional//EN'>\n"
    "<html>\n<head>\n"
    "<meta http-equiv='content-type' content='text/html; charset=UTF-8'>\n";
// Ends the head and opens the body.
inline constexpr std::string_view kBodyStart = "</head>\n<body>\n";
// Ends the body and the document.
inline constexpr std::string_view kPageEnd = "</body>\n</html>\n";

// What a page's head holds besides the prologue.
struct PageHead {
    std::string_view title;            // the <title> text, HTML-escaped
    const Text* styleSheet = nullptr;  // a setting (CssStyleSheetUrl): a style sheet link
                                       // when given, with an empty href when it is unset
    bool viewport = false;             // the mobile viewport line, before the title
};

// The prologue, the viewport line, the title and the style sheet link, in
// that order. The head stays open for the page's own elements (scripts,
// further style sheets); kBodyStart closes it.
void appendPageHead(std::string& out, const PageHead& head);
void writePageHead(const PageHead& head);
// writePageHead, then kBodyStart: for pages with nothing more in their head.
void writePageStart(const PageHead& head);
void writeBodyStart();
void writePageEnd();

// <input type="hidden" name="NAME" id="ID" value="VALUE">, a line of its own;
// without ` id=` when `id` is empty. The value is HTML-escaped.
void writeHiddenInput(std::string_view name, std::string_view id, std::string_view value);
// The same with a setting or label as the value, written as the instance
// file holds it (nothing when it is unset), as every setting on the pages.
void writeHiddenSetting(std::string_view name, std::string_view id, const Text& setting);

// <option value="VALUE">TEXT</option>, a line of its own, with selected="1"
// before value when `selected`. Both HTML-escaped: for names and titles.
void writeOption(bool selected, std::string_view value, std::string_view text);
// The same with a label as its text, written as the instance file holds it
// (nothing when it is unset); the value is one of the program's codes.
void writeLabelOption(bool selected, std::string_view value, const Text& label);

// <select class="CLASS" name="NAME" id="ID" onChange="ONCHANGE">, a line of
// its own; without ` id=` when `id` is empty, without onChange when
// `onChange` is empty. `onChange` is the program's own script, written as it
// is; the names are HTML-escaped. The options and "</select>" follow.
void writeSelectStart(std::string_view cssClass, std::string_view name, std::string_view id,
                      std::string_view onChange);

}  // namespace qp
