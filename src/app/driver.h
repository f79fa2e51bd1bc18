// The process entry: reads the configuration, opens the instance database,
// decodes the request and hands it to exactly one answer.
#pragma once

#include "request/request_context.h"

namespace qp {

// The answers a decoded request can get.
enum class Answer {
    FramePage,
    FieldHelpPage,
    GetUrlPage,
    XmlDocument,
    UnsupportedXml,
    XmlZipDownload,
    CsvDownload,
    DbfDownload,
    ShapefileDownload,
    SpatialiteDownload,
    HtmlResultPage,
    QueryForm,
    VoidPage,
};

// Applies the dispatch rules in order and gives the answer of the first that
// applies. Like answering, it drops the help, Get-URL and results requests of
// a request without a view, and runs detectViewChange when the request
// reaches the last rule.
Answer chooseAnswer(RequestContext& request);

// Answers the one request of this process on standard output; returns the
// exit status, 0 always.
int runCgiRequest();

}  // namespace qp
