/*
 * Turns one finished request into one line of the access log. The file name and the line's date
 * both come from the request's start time through startTimeBrokenDown, so a request that runs past
 * midnight is still logged under the day it began. buildLogFileName has to run first, because
 * writeAccessLog returns without writing while logFilePath is unset. The line is put together in
 * memory from escaped fields, and failures to open, write or close are reported without stopping
 * the request.
 */
#include "log/access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cgi/cgi.h"
#include "request/query_url.h"
#include "support/diagnostics.h"
#include "support/files.h"
#include "support/sqlite_handles.h"

namespace qp {

struct tm startTimeBrokenDown(const RequestContext& request) {
    // The _r calls below fill the caller's own struct instead of the C library's shared static
    // one, so a later conversion cannot change a result already returned.
    time_t t = static_cast<time_t>(request.startTime);
    struct tm broken {};
    if (request.settings.TimestampsLocalTime)
        localtime_r(&t, &broken);
    else
        gmtime_r(&t, &broken);
    return broken;
}

void buildLogFileName(RequestContext& request) {
    const MainConfig& config = request.mainConfig;
    struct tm date = startTimeBrokenDown(request);
    // struct tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 is printed
    // as 202401.
    int year = date.tm_year + 1900, month = date.tm_mon + 1, day = date.tm_mday;
    const char* dir = cstr(config.LogFileDirPath);
    const char* instance = cstr(request.instanceName);
    // Insulation puts the instance name in the file name, giving each instance its own log.
    // Rotation, when set, leaves out the day, so one file covers a month instead of a day.
    if (config.LogInsulationCriterion) {
        request.logFilePath =
            config.LogRotationCriterion
                ? sqlFormat("%s/queryPumpLog_%s_%04d%02d.log", dir, instance, year, month)
                : sqlFormat("%s/queryPumpLog_%s_%04d%02d%02d.log", dir, instance, year, month, day);
    } else {
        request.logFilePath =
            config.LogRotationCriterion
                ? sqlFormat("%s/queryPumpLog_%04d%02d.log", dir, year, month)
                : sqlFormat("%s/queryPumpLog_%04d%02d%02d.log", dir, year, month, day);
    }
}

std::string stripQueryString(std::string_view text) {
    // Without a "?" find returns npos and substr keeps the whole text; "/a?b=1" becomes "/a".
    return std::string(text.substr(0, text.find('?')));
}

std::string logFieldText(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below; as unsigned they are copied unchanged, which keeps UTF-8 text
        // whole.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
            out.push_back('%');
            // The high half of the byte comes first: a tab (9) becomes %09 and a quote (34)
            // becomes %22.
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

long long elapsedMilliseconds(const struct timeval& start, const struct timeval& now) {
    long long seconds = static_cast<long long>(now.tv_sec) - start.tv_sec;
    long long micros = static_cast<long long>(now.tv_usec) - start.tv_usec;
    // Borrows a second when the microseconds run backwards: from 10.900000 to 12.100000 the
    // differences are 2 and -800000, which become 1 and 200000, hence 1200 ms.
    if (micros < 0) {
        seconds -= 1;
        micros += 1000000;
    }
    return seconds * 1000 + micros / 1000;
}

void writeAccessLog(const RequestContext& request) {
    // The built URL goes into the line without passing through logFieldText.
    writeAccessLog(request, buildQueryUrl(request, 0));
}

void writeAccessLog(const RequestContext& request, const std::string& query) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A download the client did not receive whole is not logged.
    if (!request.logFilePath || cgiClientGone()) return;
    const char* path = request.logFilePath->c_str();
    // O_CREAT starts a new file when the name changes with the date, with permissions 0666 reduced
    // by the process's umask.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        reportError("queryPump: cannot write the access log '%s': %s\n", path,
                    std::strerror(errno));
        return;
    }
    // Every field the client or the web server chose is escaped, so a line
    // always has its eight fields.
    std::string address = logFieldText(cgiVariable("REMOTE_ADDR").value_or("-"));
    std::string method = logFieldText(cgiVariable("REQUEST_METHOD").value_or("-"));
    struct tm date = startTimeBrokenDown(request);
    struct timeval now {};
    // The clock is read here, so the elapsed time runs from startClock up to the writing of the
    // log line.
    gettimeofday(&now, nullptr);
    long long elapsed = elapsedMilliseconds(request.startClock, now);
    // The path is logged without its query string because the query has a field of its own.
    std::string uri = logFieldText(stripQueryString(cgiVariable("REQUEST_URI").value_or("-")));
    // The whole line goes out in one write on a file opened for appending, so
    // the lines of concurrent requests never interleave or split, however long
    // they are. A write that fails or falls short is reported, never finished
    // by a second write that could land after another process's line.
    std::string line =
        sqlFormat("\"%s\",\"[%02d/%s/%04d:%02d:%02d:%02d]\",%lld,\"%s\",\"%s\",\"%s\",200,%lld\n",
                  address.c_str(), date.tm_mday, kMonths[date.tm_mon], date.tm_year + 1900,
                  date.tm_hour, date.tm_min, date.tm_sec, elapsed, method.c_str(), uri.c_str(),
                  query.c_str(), static_cast<long long>(request.bytesSent));
    ssize_t n;
    // An interrupted write that returns -1 has written nothing, so repeating it cannot duplicate
    // part of the line.
    do {
        n = write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        reportError("queryPump: cannot write the access log '%s': %s\n", path,
                    std::strerror(errno));
    else if (static_cast<size_t>(n) != line.size())
        reportError("queryPump: the access log '%s' took %lld of the line's %lld bytes\n", path,
                    static_cast<long long>(n), static_cast<long long>(line.size()));
    // Some file systems report a failed write only on close. The test on n keeps a write that
    // already failed from being reported twice.
    if (close(fd) != 0 && n >= 0)
        reportError("queryPump: cannot write the access log '%s': %s\n", path,
                    std::strerror(errno));
}

}  // namespace qp
