#include "app/driver.h"

#include <sqlite3.h>
#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>

#include "app/process_cache.h"
#include "cgi/cgi.h"
#include "cgi/exchange.h"
#include "cgi/transport.h"
#include "config/instance_config.h"
#include "config/main_config.h"
#include "config/offers.h"
#include "download/geojson_features.h"
#include "download/map_data.h"
#include "download/producers.h"
#include "log/access_log.h"
#include "ogcapi/service.h"
#include "pages/frame_pages.h"
#include "pages/geturl_page.h"
#include "pages/help_page.h"
#include "pages/map_page.h"
#include "pages/page_common.h"
#include "pages/query_form.h"
#include "pages/result_page.h"
#include "pages/single_page.h"
#include "query/bbox_sql.h"
#include "query/catalog.h"
#include "request/decode.h"
#include "request/query_url.h"
#include "support/diagnostics.h"
#include "support/mapped_reads.h"
#include "support/request_guard.h"
#include "support/signals.h"
#include "support/spatialite_api.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

using Producer = int (*)(RequestContext&, int*);

// A page: written after the HTML header.
using PageWriter = void (*)(RequestContext&);

// The map page; a view that cannot be shown in WGS 84 gets the download's
// failure page, as its data would.
void writeMapAnswer(RequestContext& request) {
    if (lookupGeoJsonSource(request, "The map"))
        writeMapPage(request);
    else
        writeIncludePage(request.settings, kZipErrorInclude);
}

// The map's data, up to the map's feature cap: a page's data, answered
// like a download (zip_error.inc when nothing was sent).
int writeMapDataAnswer(RequestContext& request, int*) {
    return writeMapData(request, mapFeatureCap(request.settings));
}

// The form drawn for another view or mode than the one it was drawn for:
// its rows start again.
void writeNewViewForm(RequestContext& request) {
    detectViewChange(request);
    writeQueryForm(request);
}

// Every answer and how it is written: a download (and the map's data) by
// its producer, with its own headers; a page by its writer. `fmt` is the
// results format that asks for a download (compared case-sensitively);
// EnableTextXml may refuse "xml", and a format with a label member exists
// only where that label is set.
struct AnswerRow {
    Answer answer;
    const char* fmt = nullptr;
    Producer producer = nullptr;
    Text InstanceSettings::*label = nullptr;
    PageWriter page = nullptr;
};

constexpr AnswerRow kAnswers[] = {
    {Answer::XmlDocument, "xml", writeXmlDocument},
    {Answer::XmlZipDownload, "xmlzip", writeXmlZipDownload},
    {Answer::CsvDownload, "csv", writeCsvDownload},
    {Answer::CsvExcelDownload, "csvx", writeCsvExcelDownload,
     &InstanceSettings::LabelOutputCsvExcel},
    {Answer::DbfDownload, "dbf", writeDbfDownload},
    {Answer::ShapefileDownload, "shp", writeShapefileDownload},
    {Answer::SpatialiteDownload, "sqlite", writeSpatialiteDownload},
    {Answer::GeoJsonDownload, "geojson", writeGeoJsonDownload,
     &InstanceSettings::LabelOutputGeoJson},
    {Answer::GeoPackageDownload, "gpkg", writeGeoPackageDownload,
     &InstanceSettings::LabelOutputGeoPackage},
    {Answer::MapData, "mapdata", writeMapDataAnswer, &InstanceSettings::LabelOutputMap},
    {.answer = Answer::MapPage, .page = writeMapAnswer},
    {.answer = Answer::FramePage, .page = [](RequestContext& r) { writeFramePage(r); }},
    {.answer = Answer::FieldHelpPage, .page = [](RequestContext& r) { writeFieldHelpPage(r); }},
    {.answer = Answer::GetUrlPage, .page = [](RequestContext& r) { writeGetUrlPage(r); }},
    {.answer = Answer::UnsupportedXml,
     .page = [](RequestContext& r) { writeIncludePage(r.settings, kUnsupportedXmlInclude); }},
    {.answer = Answer::HtmlResultPage, .page = writeHtmlResultPage},
    {.answer = Answer::QueryForm, .page = [](RequestContext& r) { writeQueryForm(r); }},
    {.answer = Answer::NewViewForm, .page = writeNewViewForm},
    {.answer = Answer::VoidPage, .page = [](RequestContext&) { writeVoidPage(); }},
};

// Each answer has exactly one row. (Whether a row has its producer or its
// page writer cannot be asked at compile time in every build: a sanitizer
// build does not take a function's address as a constant.)
constexpr bool everyAnswerOnce() {
    for (int kind = 0; kind < kAnswerKinds; ++kind) {
        int rows = 0;
        for (const AnswerRow& row : kAnswers)
            if (static_cast<int>(row.answer) == kind) ++rows;
        if (rows != 1) return false;
    }
    return std::size(kAnswers) == kAnswerKinds;
}
static_assert(everyAnswerOnce(), "every answer needs exactly one row in kAnswers");

bool labelSet(const Text& label) {
    return label && !label->empty();
}

// The answer of a results request (go), by its format.
Answer resultsAnswer(const RequestContext& request) {
    const Text& fmt = request.fmt;
    if (!fmt) return Answer::HtmlResultPage;
    for (const AnswerRow& row : kAnswers) {
        if (!row.fmt || *fmt != row.fmt) continue;
        if (row.label && !labelSet(request.settings.*row.label)) break;
        if (row.answer == Answer::XmlDocument && !request.settings.EnableTextXml)
            return Answer::UnsupportedXml;
        return row.answer;
    }
    // The map exists only where it is configured; elsewhere "map" is an
    // unknown format, as before.
    if (*fmt == "map" && mapConfigured(request.settings)) return Answer::MapPage;
    return Answer::HtmlResultPage;
}

// Runs a producer; when it sent nothing, answers with zip_error.inc, or with
// the reason when the time was up or the database busy. A request that was
// stopped, or whose response had begun, gets nothing more.
void answerDownload(RequestContext& request, Producer producer) {
    int truncated = 0;
    if (producer(request, &truncated)) return;
    const Failure failure = requestFailure();
    if (failure == Failure::Stopped || cgiResponseStarted()) return;
    sendHtmlHeader();
    if (failure == Failure::QueryFailed)
        writeIncludePage(request.settings, kZipErrorInclude);
    else
        writeFailurePage(request.settings, failure);
}

// In the single layout the pages of the frameset are all one page; the
// frameset's own requests (and target=frames) still get the frameset.
bool answeredBySinglePage(const RequestContext& request, Answer chosen) {
    if (!answersWithSinglePage(request)) return false;
    switch (chosen) {
        case Answer::FramePage:
        case Answer::QueryForm:
        case Answer::NewViewForm:
        case Answer::VoidPage:
        case Answer::GetUrlPage:
        case Answer::HtmlResultPage:
        case Answer::MapPage:
            return true;
        default:
            return false;
    }
}

// Writes the chosen answer: the downloads with their own headers, every page
// after the HTML header.
void answer(RequestContext& request, Answer chosen) {
    if (request.mainConfig.PageLayout == 1 && request.framesRequested) chosen = Answer::FramePage;
    if (answeredBySinglePage(request, chosen)) {
        sendHtmlHeaderWithPolicy(singlePagePolicy(request.settings));
        return writeSinglePage(request);
    }
    for (const AnswerRow& row : kAnswers) {
        if (row.answer != chosen) continue;
        if (row.producer) return answerDownload(request, row.producer);
        sendHtmlHeader();
        return row.page(request);
    }
}

// The path of a request for the OGC API service: its PATH_INFO names a
// listed instance whose configuration sets OgcApi. Any other path is
// answered as if there were none.
std::optional<ServicePath> servicePath(const RequestContext& request, ProcessCache& cache) {
    std::optional<ServicePath> path = parseServicePath(cgiVariable("PATH_INFO"));
    if (!path) return std::nullopt;
    for (const InstanceEntry& entry : request.mainConfig.instances) {
        if (entry.name != path->instance) continue;
        InstanceSettings settings;
        if (cache.instanceConfig(entry.configPath, settings) && settings.OgcApi) return path;
        return std::nullopt;
    }
    return std::nullopt;
}

// Start-up up to the decoded request; false when the configuration-error
// page must answer. `service` gets the rest of the path of a request for
// the OGC API service.
bool startUp(RequestContext& request, const RequestSetup& setup, ProcessCache& cache,
             std::optional<std::string>& service) {
    // The request's time limit starts once its instance is known.
    decodeForm();
    if (Text muin = lookupField("muin"))
        setInstanceName(request, *muin);
    else if (Text in = lookupField("in"))
        setInstanceName(request, *in);

    if (!cache.mainConfig(setup.mainConfigPath, request.mainConfig)) {
        reportError("queryPump: Invalid Main config-file\n");
        return false;
    }
    setSecurityHeaders(request.mainConfig.SecurityHeaders != 0);
    if (std::optional<ServicePath> path = servicePath(request, cache)) {
        setInstanceName(request, path->instance);
        service = path->rest;
    }
    chooseInstance(request);
    const char* instance = cstr(request.instanceName);
    if (!request.instanceConfigPath) {
        reportError("queryPump: Undefined Instance config-file [in=%s]\n",
                    instance ? instance : "");
        return false;
    }
    const std::string& instancePath = *request.instanceConfigPath;
    if (!cache.instanceConfig(instancePath, request.settings)) {
        reportError("queryPump: Invalid Instance config-file [in=%s]\n", instance ? instance : "");
        return false;
    }
    buildLogFileName(request);
    setRequestDeadline(request.settings.MaxRequestSeconds);
    request.db = cache.connection(*request.settings.DBPath,
                                  mmapBytesFor(request.settings.MmapSizeMB), &request.schemaMemo);
    if (!request.db) return false;
    beginReadTransaction(request.db);
    if (checkDatabase(request.db, *request.settings.DBPath, request.schemaMemo) ==
        DatabaseState::Broken)
        return false;
    decodeRequest(request);
    return true;
}

}  // namespace

Answer chooseAnswer(const RequestContext& request) {
    if (request.rst) return Answer::FramePage;
    // Without a view there is no help, Get-URL or results answer.
    const bool view = request.vw.has_value();
    if (view && request.helpRequested) return Answer::FieldHelpPage;
    if (view && request.gu) return Answer::GetUrlPage;
    if (view && request.go) return resultsAnswer(request);
    if (request.targetForm) return Answer::QueryForm;
    if (request.targetResults) return Answer::VoidPage;
    if (viewChangeRequested(request)) return Answer::NewViewForm;
    if (!view) return Answer::FramePage;
    return Answer::QueryForm;
}

void answerRequest(const RequestSetup& setup, Transport& transport) {
    // Nothing of an earlier request (a departed client, a lock) counts for
    // this one: every fact of it starts with its exchange and goes with it.
    Exchange exchange(transport);
    // A CGI request has a cache of its own, for this request alone.
    std::optional<ProcessCache> oneRequest;
    if (!setup.cache) oneRequest.emplace(ProcessCache::Life::OneRequest);
    ProcessCache& cache = setup.cache ? *setup.cache : *oneRequest;
    RequestContext request;
    request.exchange = &exchange;
    request.serial = setup.serial;
    request.startTime = static_cast<int64_t>(std::time(nullptr));
    gettimeofday(&request.startClock, nullptr);
    std::optional<std::string> service;
    const bool ready = startUp(request, setup, cache, service);
    if (service) {
        if (!ready || databaseWasBusy() || mustStop())
            answerOgcApiUnavailable(request);
        else
            answerOgcApi(request, *service);
        if (requestRanOutOfTime())
            reportError("queryPump: request stopped after MaxRequestSeconds (%d s): %s\n",
                        requestSecondsLimit(), cgiVariable("PATH_INFO").value_or("").c_str());
    } else if (ready) {
        if (databaseWasBusy() || mustStop()) {
            // The database could not even be read: every answer would look
            // empty, so the reason is the answer (on the single page with a
            // link that asks the same query again).
            const Answer page = resultsAnswer(request);
            if (answersWithSinglePage(request) && !request.helpRequested &&
                (page == Answer::HtmlResultPage || page == Answer::MapPage)) {
                sendHtmlHeaderWithPolicy(singlePagePolicy(request.settings));
                writeSinglePageFailure(request, requestFailure());
            } else {
                sendHtmlHeader();
                writeFailurePage(request.settings, requestFailure());
            }
        } else {
            const Answer chosen = chooseAnswer(request);
            // A bounding box holds only on a spatial view: the answers that
            // query the view tell why they refuse one elsewhere.
            std::string refusal;
            const bool queries = chosen != Answer::FramePage && chosen != Answer::QueryForm &&
                                 chosen != Answer::NewViewForm && chosen != Answer::VoidPage &&
                                 chosen != Answer::GetUrlPage;
            if (queries && !resolveRequestBbox(request, &refusal)) {
                if (answeredBySinglePage(request, chosen)) {
                    // The reason in the results, the form kept with the box.
                    sendHtmlHeaderWithPolicy(singlePagePolicy(request.settings));
                    writeSinglePage(request, refusal);
                } else {
                    sendHtmlHeader();
                    writeRefusalPage(request.settings, refusal);
                }
            } else {
                answer(request, chosen);
            }
        }
        if (requestRanOutOfTime())
            reportError("queryPump: request stopped after MaxRequestSeconds (%d s): %s\n",
                        requestSecondsLimit(), buildQueryUrl(request, 0).c_str());
    } else {
        sendHtmlHeader();
        writeConfigErrorPage(request);
    }
    finishCgi();
    cache.endRequest();
    transport.finish();
    request.db = nullptr;
    request.schemaMemo = nullptr;
    // A one-request cache closes its connection before the exchange ends
    // (reverse order of declaration).
}

int runCgiRequest(const std::string& mainConfigPath) {
    installTerminationHandling(TerminationPolicy::ActNow);
    StdioTransport transport;
    answerRequest(RequestSetup{mainConfigPath, nullptr, 0}, transport);
    spatialite_shutdown();
    return 0;
}

}  // namespace qp
