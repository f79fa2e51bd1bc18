// The XML result document shared by the xml and xmlzip downloads: header,
// column list, one dataRow per result row, truncation line. Where its lines
// go, and by which formatter they are made, is the sink's business.
#pragma once

#include <sqlite3.h>

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "request/request_context.h"
#include "support/number_text.h"

namespace qp {

// The text with & > < and the double quote as entities, a carriage return
// as "&#13;" (a reader would turn a raw one into a line feed), and every
// character XML 1.0 cannot carry (control characters other than tab, line
// feed and carriage return, U+FFFE, U+FFFF, bytes that are no UTF-8) as
// U+FFFD; every other byte (the apostrophe included) copied.
std::string xmlEscape(std::string_view text);
// xmlEscape for an attribute value: a tab and a line feed too as "&#9;"
// and "&#10;", which a reader would otherwise read as blanks.
std::string xmlAttributeEscape(std::string_view text);

// The element name of a column name: the name itself when it is an XML
// name without ":" (so the document is namespace-well-formed too);
// otherwise every character a name may not hold becomes "_", and a "_" goes
// in front when the first character may not start a name (an empty name
// gives "_").
std::string xmlElementName(std::string_view name);

// The element names of the statement's columns: xmlElementName of each; a
// name so changed that equals (ASCII case ignored) the row-number element or
// another column's element name gets the first of "_1", "_2", ... that makes
// it unique. Unchanged names stay as they are.
std::vector<std::string> columnElementNames(sqlite3_stmt* query, const std::string& rowElement);

// The row-number element name: "ufid", else the first of "ufid_1", "ufid_2",
// ... that equals no result column name ignoring case.
std::string rowNumberElementName(sqlite3_stmt* query);

// Where the document's lines go. Each line is formatted from a printf-style
// format by the sink's own formatter.
class XmlLineSink {
  public:
    virtual ~XmlLineSink() = default;
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void formatLine(const char* format, va_list args) = 0;
    // The formatter whose "%1.18f" text a real keeps where it reads back.
    virtual FixedFormatter realFormatter() const = 0;
};

// Writes the whole document of the prepared query: header with `timestamp`,
// the column infos (scan mode steps and resets the statement first), the
// rows up to the row limit, the truncation line and the closing lines. Sets
// *truncated to 1 when a row beyond the limit exists. Gives the rows
// written; -1, the document left unfinished and the administrator told why,
// when stepping through the rows failed: such a document is never sent.
long long writeXmlResultDocument(XmlLineSink& out, RequestContext& request, sqlite3_stmt* query,
                                 const std::string& timestamp, int* truncated);

}  // namespace qp
