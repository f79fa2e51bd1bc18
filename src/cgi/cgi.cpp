/*
 * Decodes a request's form into the active Exchange and sends the response bytes through cgiWrite
 * to that exchange's transport. The functions take no request argument: they find it through
 * gActive, which an Exchange sets when made and puts back when destroyed. A failed write or flush,
 * or a closed peer, sets guard.clientGone, and from then on cgiWrite drops what it is given. The
 * order of calls matters for headers: setSecurityHeaders must come before the page header is
 * written, and the two page header functions share htmlHeaderSent, so only the first of them
 * writes.
 */
#include "cgi/cgi.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cgi/exchange.h"
#include "cgi/transport.h"
#include "support/diagnostics.h"
#include "support/files.h"
#include "support/request_guard.h"
#include "support/text.h"

namespace qp {
namespace {

// The exchange of the request in progress; nullptr outside a request.
Exchange* gActive = nullptr;

// The body buffer is allocated in full before reading, so this cap also bounds what a large
// CONTENT_LENGTH can make the program allocate.
constexpr size_t kMaxPostBody = 1 << 20;

// Gives -1 for a character that is no hex digit; formDecode tests both digits for that before it
// combines them.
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
    // Decoding never lengthens the text, so the input's size is enough.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. Both digits must lie inside the text: in
            // "a%4" the "%" stands at 1 and 1 + 2 < 3 fails, so it is kept as sent.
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

// A CONTENT_LENGTH is taken only as a plain non-negative decimal; one beyond
// what 64 bits hold counts as the largest they do.
bool parseContentLength(const char* text, uint64_t& length) {
    if (!text || !*text) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        // Signs and blanks are refused too, and length is left untouched whenever the result is
        // false.
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // The bound is tested before multiplying, so nothing wraps. After 1844674407370955161 a
        // digit 5 gives exactly UINT64_MAX, while a digit 6 exceeds the bound and saturates. Once
        // saturated, the value stays so for the digits that follow.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    length = value;
    return true;
}

void toActiveTransport(std::string_view text) {
    if (gActive) {
        gActive->transport.writeError(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

// Both go together: firstField holds positions in fields, which would point past the end if only
// the vector were emptied.
void clearFields(Exchange& exchange) {
    exchange.fields.clear();
    exchange.firstField.clear();
}

}  // namespace

// previous_ takes the old gActive before the body overwrites it. Nested exchanges must therefore
// end in the reverse order of their making.
Exchange::Exchange(Transport& transport_) : transport(transport_), previous_(gActive) {
    gActive = this;
    // The probe captures this, which stays valid because an Exchange cannot be copied and the
    // guard is its own member.
    guard.probe = [this] { return transport.peerClosed(); };
    setErrorSink(toActiveTransport);
}

Exchange::~Exchange() {
    gActive = previous_;
    // Only the outermost exchange removes the sink; an outer one still active needs it, and
    // toActiveTransport looks up gActive for each message.
    if (!gActive) setErrorSink(nullptr);
}

Exchange* activeExchange() {
    return gActive;
}

void decodeFormText(std::string_view text) {
    if (!gActive) return;
    Exchange& exchange = *gActive;
    clearFields(exchange);
    size_t start = 0;
    // With "a=1&&b" the parts are "a=1", an empty one that is skipped, and "b". The last end is 6,
    // the text's size, so start becomes 7 and the loop stops.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (!part.empty()) {
            size_t eq = part.find('=');
            Exchange::Field field;
            // A part without "=" is kept with an empty value: formFields lists it, lookupField
            // reports none.
            if (eq == std::string_view::npos) {
                field.name = std::string(part);
            } else {
                field.name = std::string(part.substr(0, eq));
                field.value = formDecode(part.substr(eq + 1));
            }
            // emplace leaves an existing key alone, so the first of several equal names wins. The
            // size is read before push_back, which makes it the index of the field about to be
            // added.
            exchange.firstField.emplace(lowerCaseAscii(field.name), exchange.fields.size());
            exchange.fields.push_back(std::move(field));
        }
        start = end + 1;
    }
}

void decodeForm() {
    if (!gActive) return;
    // Cleared before any early return, so an unsupported method or an unusable CONTENT_LENGTH
    // leaves no earlier fields behind.
    clearFields(*gActive);
    Transport& transport = gActive->transport;
    const char* method = transport.variable("REQUEST_METHOD");
    if (!method || equalsIgnoreCase(method, "GET")) {
        const char* query = transport.variable("QUERY_STRING");
        if (query && *query) decodeFormText(query);
        return;
    }
    if (!equalsIgnoreCase(method, "POST")) return;
    uint64_t declared = 0;
    if (!parseContentLength(transport.variable("CONTENT_LENGTH"), declared)) return;
    // Of 3000000 declared bytes, 1048576 are kept and the other 1951424 are drained below.
    const size_t length = declared > kMaxPostBody ? kMaxPostBody : static_cast<size_t>(declared);
    std::string body(length, '\0');
    size_t got = 0;
    // readBody may deliver less than asked, so it is called until the buffer is full or it returns
    // 0.
    while (got < length) {
        size_t n = transport.readBody(body.data() + got, length - got);
        if (n == 0) break;
        got += n;
    }
    // Cuts the unfilled NUL bytes when the body ended early.
    body.resize(got);
    // The rest of a longer body is read and dropped before the answer: a web
    // server that sends the whole body before it reads the answer (nginx
    // with a raised client_max_body_size) would otherwise wait on a program
    // that no longer reads, and the program on it. A termination stops it.
    if (got == length && declared > length) {
        uint64_t rest = declared - length;
        char block[1 << 16];
        while (rest > 0 && !mustStop()) {
            const size_t n = transport.readBody(
                block, rest < sizeof block ? static_cast<size_t>(rest) : sizeof block);
            if (n == 0) break;
            rest -= n;
        }
    }
    decodeFormText(body);
}

// Only the first field of a name counts: "a=&a=5" gives none for "a", although a later one has a
// value.
Text lookupField(std::string_view name) {
    if (!gActive) return std::nullopt;
    auto found = gActive->firstField.find(lowerCaseAscii(name));
    if (found == gActive->firstField.end()) return std::nullopt;
    const Exchange::Field& field = gActive->fields[found->second];
    if (field.value.empty()) return std::nullopt;
    return field.value;
}

std::vector<std::pair<std::string, std::string>> formFields() {
    std::vector<std::pair<std::string, std::string>> fields;
    if (!gActive) return fields;
    fields.reserve(gActive->fields.size());
    for (const Exchange::Field& field : gActive->fields)
        fields.emplace_back(field.name, field.value);
    return fields;
}

void finishCgi() {
    if (!gActive) return;
    clearFields(*gActive);
    // clear() keeps the vector's capacity; this asks for the memory back.
    gActive->fields.shrink_to_fit();
}

// A variable that is set but empty comes back as an empty text, not as none, unlike an empty form
// field.
Text cgiVariable(const char* name) {
    const char* value = gActive ? gActive->transport.variable(name) : nullptr;
    if (!value) return std::nullopt;
    return std::string(value);
}

void cgiWrite(const char* data, size_t length) {
    if (length == 0 || !gActive) return;
    Exchange& exchange = *gActive;
    // Set before the test for a departed client, so it is also true when the bytes are then
    // dropped; an empty write does not count.
    exchange.responseStarted = true;
    if (exchange.guard.clientGone) return;
    if (!exchange.transport.write(data, length)) exchange.guard.clientGone = true;
}

void cgiFlush() {
    if (!gActive || gActive->guard.clientGone) return;
    if (!gActive->transport.flush()) gActive->guard.clientGone = true;
}

bool cgiClientGone() {
    return gActive && gActive->guard.clientGone;
}

bool cgiResponseStarted() {
    return gActive && gActive->responseStarted;
}

bool cgiCheckClient() {
    if (!gActive) return false;
    RequestGuard& guard = gActive->guard;
    // The transport is asked only until the client is known to be gone; the flag is never taken
    // back here.
    if (!guard.clientGone && gActive->transport.peerClosed()) guard.clientGone = true;
    return guard.clientGone;
}

void sendHtmlHeader() {
    if (!gActive || gActive->htmlHeaderSent) return;
    // Marked before writing, so the header is not tried again even if the write fails.
    gActive->htmlHeaderSent = true;
    if (!gActive->securityHeaders) {
        cgiWrite("Content-type: text/html\r\n\r\n");
        return;
    }
    cgiWrite("Content-type: text/html; charset=utf-8\r\n");
    sendSecurityHeaders(AnswerKind::Page);
    cgiWrite("\r\n");
}

void setSecurityHeaders(bool on) {
    if (gActive) gActive->securityHeaders = on;
}

void sendSecurityHeaders(AnswerKind kind) {
    if (!gActive || !gActive->securityHeaders) return;
    cgiWrite("X-Content-Type-Options: nosniff\r\n");
    switch (kind) {
        case AnswerKind::Page:
            cgiWrite("Content-Security-Policy: frame-ancestors 'self'\r\n");
            // Falls through on purpose: a Page gets the frame line as well as the policy.
            [[fallthrough]];
        case AnswerKind::PageWithOwnPolicy:
            cgiWrite("X-Frame-Options: SAMEORIGIN\r\n");
            break;
        case AnswerKind::Download:
            cgiWrite("Cache-Control: no-store\r\n");
            break;
    }
}

void sendHtmlHeaderWithPolicy(std::string_view policy) {
    if (!gActive || gActive->htmlHeaderSent) return;
    gActive->htmlHeaderSent = true;
    cgiWrite("Content-type: text/html; charset=utf-8\r\n");
    // nosniff goes out either way: sendSecurityHeaders writes it when the headers are on, the
    // other branch when they are off.
    if (gActive->securityHeaders)
        sendSecurityHeaders(AnswerKind::PageWithOwnPolicy);
    else
        cgiWrite("X-Content-Type-Options: nosniff\r\n");
    cgiWrite("Content-Security-Policy: ");
    cgiWrite(policy);
    cgiWrite("\r\n\r\n");
}

void sendHeaderLine(std::string_view text) {
    cgiWrite(text);
    cgiWrite("\r\n");
}

void endHeaderBlock(std::string_view lastLine) {
    cgiWrite(lastLine);
    cgiWrite("\r\n\r\n");
}

int includeFile(const std::string& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        // Ends the header block first if no page header went out yet, so the warning lands in the
        // body. On success no header is written here.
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

// fread returns 0 at the end and on a read error alike, so a failed read just ends the copy. The
// stream stays open for the caller to close.
void cgiWriteFile(FILE* file) {
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) cgiWrite(block, n);
}

}  // namespace qp
