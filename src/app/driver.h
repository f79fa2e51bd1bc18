// The process entry: reads the configuration, opens the instance database,
// decodes the request and hands it to exactly one answer.
#pragma once

#include <cstdint>
#include <string>

#include "config/main_config.h"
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
    CsvExcelDownload,
    DbfDownload,
    ShapefileDownload,
    SpatialiteDownload,
    GeoJsonDownload,
    GeoPackageDownload,
    MapPage,
    MapData,
    HtmlResultPage,
    QueryForm,
    NewViewForm,  // the form of a request whose view or mode changed
    VoidPage,     // stays last: kAnswerKinds counts up to it
};
inline constexpr int kAnswerKinds = static_cast<int>(Answer::VoidPage) + 1;

// Applies the dispatch rules in order and gives the answer of the first that
// applies; a request without a view gets no help, Get-URL or results answer.
// Changes nothing: the new view's form resets the rows when it is written.
Answer chooseAnswer(const RequestContext& request);

class ProcessCache;
class Transport;

// Where a request finds its configuration and what outlives it.
struct RequestSetup {
    std::string mainConfigPath = kMainConfigPath;
    // The persistent process's caches; none: the request gets a cache of its
    // own, closed at its end.
    ProcessCache* cache = nullptr;
    int64_t serial = 0;  // the request's number in a persistent process
};

// Answers one request over the transport, through an exchange made for it:
// every statement of it in one read transaction, every answer byte through
// the CGI layer.
void answerRequest(const RequestSetup& setup, Transport& transport);

// Answers the one request of this process on standard output; returns the
// exit status, 0 always.
int runCgiRequest(const std::string& mainConfigPath = kMainConfigPath);

}  // namespace qp
