// The page output module. Every page writes through these writers, so the
// escaping of a text is decided here and nowhere else:
//   outRaw     - bytes as they are (markup, labels and settings of the
//                administrator, stored cells of the result page);
//   outFormat  - sqlite3_mprintf formatting;
//   outHtml    - text content and attribute values: & < > " ' as entities;
//   outJs      - the contents of a JavaScript string literal;
//   appendJsonString - a JSON string (GeoJSON answers and downloads);
// and the escaped forms as texts for fragments built first (urlEscape too).
#pragma once

#include <string>
#include <string_view>

#include "support/text.h"

namespace qp {

void outRaw(std::string_view text);
// Writes the text as it is, nothing when it is none.
void outOptional(const Text& text);
void outFormat(const char* format, ...);

void outHtml(std::string_view text);
// HTML-escaped, nothing when it is none.
void outHtmlOptional(const Text& text);
void outJs(std::string_view text);

// The escaped forms as texts, for callers that build a fragment first.
std::string htmlEscape(std::string_view text);
// Backslash, both quotes, < > &, line breaks and other control characters
// (and U+2028/U+2029) become escapes, so the text can neither end the string
// nor the attribute or script element around it.
std::string jsEscape(std::string_view text);
// Blank to "+", letters, digits and "_-." kept, every other byte "%XX".
std::string urlEscape(std::string_view text);
// The file-name parameters of a Content-Disposition header: "filename=NAME"
// when every byte of the name is a token character (as every ASCII view
// name of letters, digits and "_" is); otherwise an ASCII fallback
// "filename=\"...\"" (each character outside printable ASCII, and " and \,
// as "_") and the UTF-8 name of RFC 6266 / RFC 8187,
// "filename*=UTF-8''" with every byte but letters, digits and
// "!#$&+-.^_`|~" as "%XX".
std::string fileNameParameters(std::string_view name);
// How a text read from the database (a value, a column title, a group
// value) is written into a page: the one rule for every page that shows
// stored texts.
//   escape off (the default of an instance): the text as it is, so stored
//     markup stays markup; a link value that is not markup (isMarkupText)
//     becomes <a href="TEXT" target="_blank">TEXT</a>.
//   escape on: the text HTML-escaped as request texts are; a link value
//     that is not markup becomes such a link (escaped in both places) only
//     when isSafeLinkUrl says so, and is escaped text otherwise.
enum class StoredText { Plain, Link };
void appendStoredText(std::string& out, std::string_view text, StoredText kind, bool escape);
// True for an address a link may lead to: one beginning with "http:",
// "https:" or "mailto:" (any letter case), or a relative one (no ":" before
// its first "/", "?" or "#"). Never for a text holding a control character
// or beginning with a blank, which browsers drop before they read the
// scheme ("java\tscript:" is "javascript:" to them).
bool isSafeLinkUrl(std::string_view url);
// True when the text, blanks and tabs around it aside, begins with "<" and
// ends with ">": a link value written as markup.
bool isMarkupText(std::string_view text);

// Appends the text as one JSON string, quotes included: the quote, the
// backslash and every control character escaped, "<" ">" "&" as \u escapes
// (so the text can stand inside a page's script too), U+2028/U+2029 escaped,
// and each byte that is not part of valid UTF-8 replaced by U+FFFD.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace qp
