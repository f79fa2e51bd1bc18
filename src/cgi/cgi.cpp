#include "cgi/cgi.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cgi/transport.h"
#include "support/files.h"
#include "support/request_guard.h"
#include "support/text.h"

namespace qp {
namespace {

struct Field {
    std::string name;
    std::string value;
};

// The decoded fields of this request, in the order they were sent.
std::vector<Field> gFields;
// The index of the first field of each name, by the name in lower case: a
// request of many fields is looked up thousands of times while it is decoded.
std::unordered_map<std::string, size_t> gFirstField;
bool gHtmlHeaderSent = false;
// Set by the first write the client did not receive: the rest of the
// response is dropped, and the request guard is told.
bool gClientGone = false;
// Whether any byte of the response was written.
bool gResponseStarted = false;
bool gCapturing = false;
std::string gCapture;

constexpr size_t kMaxPostBody = 1 << 20;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// form-urlencoded decoding: "+" is a blank, "%" and two hex digits a byte; a
// "%" not followed by two hex digits stays as it is. A value is a text, so it
// ends at its first NUL byte ("%00" or a raw one): what follows is never
// seen, and a value that starts with one is empty, so absent.
std::string formDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            if (c == '\0') break;
            out.push_back(c);
            i += 2;
        } else if (c == '\0') {
            break;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A CONTENT_LENGTH is taken only as a plain non-negative decimal.
bool parseContentLength(const char* text, size_t& length) {
    if (!text || !*text) return false;
    size_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        if (value <= kMaxPostBody) value = value * 10 + static_cast<size_t>(*p - '0');
    }
    length = value;
    return true;
}

void clientGone() {
    gClientGone = true;
    noteClientGone();
}

void clearFields() {
    gFields.clear();
    gFirstField.clear();
}

}  // namespace

void initCgi() {
    // Responses can be large downloads: write them in 64 KiB blocks. The
    // buffer can be set only before the first output, so once per process.
    static const bool buffered = std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16) == 0;
    (void)buffered;
    clearFields();
    gHtmlHeaderSent = false;
    gClientGone = false;
    gResponseStarted = false;
}

void decodeFormText(std::string_view text) {
    clearFields();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (!part.empty()) {
            size_t eq = part.find('=');
            Field field;
            if (eq == std::string_view::npos) {
                field.name = std::string(part);
            } else {
                field.name = std::string(part.substr(0, eq));
                field.value = formDecode(part.substr(eq + 1));
            }
            gFirstField.emplace(lowerCaseAscii(field.name), gFields.size());
            gFields.push_back(std::move(field));
        }
        start = end + 1;
    }
}

void decodeForm() {
    clearFields();
    Transport& transport = currentTransport();
    const char* method = transport.variable("REQUEST_METHOD");
    if (!method || equalsIgnoreCase(method, "GET")) {
        const char* query = transport.variable("QUERY_STRING");
        if (query && *query) decodeFormText(query);
        return;
    }
    if (!equalsIgnoreCase(method, "POST")) return;
    size_t length = 0;
    if (!parseContentLength(transport.variable("CONTENT_LENGTH"), length)) return;
    if (length > kMaxPostBody) length = kMaxPostBody;
    std::string body(length, '\0');
    size_t got = 0;
    while (got < length) {
        size_t n = transport.readBody(body.data() + got, length - got);
        if (n == 0) break;
        got += n;
    }
    body.resize(got);
    decodeFormText(body);
}

Text lookupField(std::string_view name) {
    auto found = gFirstField.find(lowerCaseAscii(name));
    if (found == gFirstField.end()) return std::nullopt;
    const Field& field = gFields[found->second];
    if (field.value.empty()) return std::nullopt;
    return field.value;
}

void finishCgi() {
    clearFields();
    gFields.shrink_to_fit();
    cgiFlush();
    gHtmlHeaderSent = false;
}

Text cgiVariable(const char* name) {
    const char* value = currentTransport().variable(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

void cgiWrite(const char* data, size_t length) {
    if (length == 0) return;
    gResponseStarted = true;
    if (gCapturing) {
        gCapture.append(data, length);
        return;
    }
    if (gClientGone) return;
    if (!currentTransport().write(data, length)) clientGone();
}

void cgiFlush() {
    if (gCapturing || gClientGone) return;
    if (!currentTransport().flush()) clientGone();
}

bool cgiClientGone() {
    return gClientGone;
}

bool cgiResponseStarted() {
    return gResponseStarted;
}

bool cgiCheckClient() {
    if (!gClientGone && !gCapturing && currentTransport().peerClosed()) clientGone();
    return gClientGone;
}

void sendHtmlHeader() {
    if (gHtmlHeaderSent) return;
    gHtmlHeaderSent = true;
    cgiWrite("Content-type: text/html\r\n\r\n");
}

void sendHeaderLine(std::string_view text) {
    cgiWrite(text);
    cgiWrite("\r\n");
}

void endHeaderBlock(std::string_view lastLine) {
    cgiWrite(lastLine);
    cgiWrite("\n");
    cgiWrite("\r\n");
}

int includeFile(const std::string& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        sendHtmlHeader();
        cgiWrite("<b>LibCGI Warning</b>: ");
        cgiWrite("Failed to open include file <b>");
        cgiWrite(path);
        cgiWrite("</b>");
        cgiWrite("<br>\n");
        return 0;
    }
    cgiWriteFile(file.get());
    return 1;
}

void cgiWriteFile(FILE* file) {
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) cgiWrite(block, n);
}

void cgiBeginCapture() {
    gCapturing = true;
    gCapture.clear();
    gResponseStarted = false;
}

std::string cgiEndCapture() {
    gCapturing = false;
    return std::exchange(gCapture, std::string());
}

}  // namespace qp
