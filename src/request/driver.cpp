/*
 * Answers one CGI request from start to end. runCgiRequest calls startUp, which reads the form and
 * both configurations, opens the database and decodes the request; dispatch then picks one page or
 * download from the decoded flags. If startUp returns false, the configuration-error page answers
 * instead. The RequestContext carries the state between the steps, but its database handle is
 * borrowed: the local Database owns it, and the pointer is cleared before that closes.
 */
#include "request/driver.h"

#include "support/spatialite_api.h"
#include <sqlite3.h>
#include <sys/time.h>

#include <cstring>
#include <ctime>

#include "config/instance_config.h"
#include "config/main_config.h"
#include "download/producers.h"
#include "forms/geturl_page.h"
#include "forms/help_page.h"
#include "forms/query_form.h"
#include "log/access_log.h"
#include "query/result_page.h"
#include "request/cgi.h"
#include "request/decode.h"
#include "request/driver_pages.h"
#include "support/diagnostics.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

using Producer = int (*)(RequestContext&, int*);

// The zipped downloads by their format code (compared case-sensitively).
// "xml" is answered apart because EnableTextXml may refuse it.
struct Download {
    const char* fmt;
    Producer producer;
};
const Download kDownloads[] = {
    {"xmlzip", writeXmlZipDownload}, {"csv", writeCsvDownload},
    {"dbf", writeDbfDownload},       {"shp", writeShapefileDownload},
    {"sqlite", writeSpatialiteDownload},
};

// The spatial extension's connection cache, released at the end.
struct SpatialCache {
    void* cache = nullptr;
    ~SpatialCache() {
        if (cache) spatialite_cleanup_ex(cache);
    }
};

// Opens the instance database read-only, never creating it.
Database openInstanceDatabase(const std::string& path, void* cache) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        reportError("quryPump: cannot open '%s': %s\n", path.c_str(), sqlite3_errmsg(db));
        // SQLite usually hands back a handle even when opening fails, so it must be closed, and
        // only after its error text was used.
        sqlite3_close(db);
        return Database();
    }
    // Sets up the spatial functions on this connection with the cache, which therefore must
    // outlive it.
    spatialite_init_ex(db, cache, 0);
    return Database(db);
}

// Runs a producer; when it sent nothing, answers with zip_error.inc.
void answerDownload(RequestContext& request, Producer producer) {
    int truncated = 0;
    // A result of 0 must mean that no byte went out, or the HTML header would land in the middle
    // of a download.
    if (!producer(request, &truncated)) {
        sendHtmlHeader();
        writeIncludePage(request, "zip_error.inc");
    }
}

void answerResults(RequestContext& request) {
    const Text& fmt = request.fmt;
    if (fmt && *fmt == "xml") {
        if (!request.settings.EnableTextXml) {
            sendHtmlHeader();
            writeIncludePage(request, "unsupported_xml.inc");
        } else {
            answerDownload(request, writeXmlDocument);
        }
        return;
    }
    // A missing or unknown fmt, "CSV" in capitals for example, matches nothing and falls through
    // to the HTML answer.
    for (const Download& download : kDownloads) {
        if (fmt && *fmt == download.fmt) {
            answerDownload(request, download.producer);
            return;
        }
    }
    sendHtmlHeader();
    writeHtmlResultPage(request);
}

// The dispatch rules, in order; the first that applies answers.
void dispatch(RequestContext& request) {
    if (request.rst) {
        sendHtmlHeader();
        writeFramePage(request);
        return;
    }
    // The help, URL and result answers need a view; without one their flags are cleared, so the
    // request falls to the form, void or frame page.
    if (!request.vw) {
        request.helpRequested = 0;
        request.gu = 0;
        request.go = 0;
    }
    if (request.helpRequested) {
        sendHtmlHeader();
        writeFieldHelpPage(request);
    } else if (request.gu) {
        sendHtmlHeader();
        writeGetUrlPage(request);
    } else if (request.go) {
        answerResults(request);
    } else if (request.targetForm) {
        sendHtmlHeader();
        writeQueryForm(request);
    } else if (request.targetResults) {
        sendHtmlHeader();
        writeVoidPage();
    } else {
        detectViewChange(request);
        sendHtmlHeader();
        // With neither a view now nor a cvw field from an earlier form, the frame page is the
        // starting point.
        if (!request.vw && !request.viewChanged)
            writeFramePage(request);
        else
            writeQueryForm(request);
    }
}

// Start-up up to the decoded request; false when the configuration-error
// page must answer.
bool startUp(RequestContext& request, SpatialCache& spatial, Database& db) {
    initCgi();
    decodeForm();
    // When both fields are sent, muin wins.
    if (Text muin = lookupField("muin"))
        setInstanceName(request, *muin);
    else if (Text in = lookupField("in"))
        setInstanceName(request, *in);

    if (!readMainConfig(request)) {
        reportError("queryPump: Invalid Main config-file\n");
        return false;
    }
    const char* instance = cstr(request.mainConfig.instanceName);
    if (!request.mainConfig.instanceConfigPath) {
        reportError("queryPump: Undefined Instance config-file [in=%s]\n", instance ? instance : "");
        return false;
    }
    if (!readInstanceConfig(request)) {
        reportError("queryPump: Invalid Instance config-file [in=%s]\n", instance ? instance : "");
        return false;
    }
    buildLogFileName(request);
    // Stored in spatial before the open, so the cache is released even when the database cannot be
    // opened.
    spatial.cache = spatialite_alloc_connection();
    db = openInstanceDatabase(*request.settings.DBPath, spatial.cache);
    if (!db) return false;
    request.db = db.get();
    // Decoding needs LabelNotSelected, so it cannot move above the reading of the configuration.
    decodeRequest(request);
    return true;
}

}  // namespace

int runCgiRequest() {
    RequestContext request;
    // Both clocks are read before any work, so that start-up counts in a duration measured from
    // them.
    request.startTime = static_cast<int64_t>(std::time(nullptr));
    gettimeofday(&request.startClock, nullptr);
    {
        SpatialCache spatial;
        Database db;
        if (startUp(request, spatial, db)) {
            dispatch(request);
        } else {
            sendHtmlHeader();
            writeConfigErrorPage(request);
        }
        finishCgi();
        request.db = nullptr;
        // db closes before the cache is released (reverse order of declaration).
    }
    // Placed after the inner block, so the connection and its cache are gone before the library
    // shuts down.
    spatialite_shutdown();
    return 0;
}

}  // namespace qp
