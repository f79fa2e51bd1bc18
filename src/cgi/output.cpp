/*
 * Turns text into the form each place in a response needs: HTML, a script string, a URL query, a
 * download's file name or JSON. The functions that write hand their result to cgiWrite, while the
 * escaping ones return or append strings and need no active request. Each escape fits its own
 * context only and must be applied once, since a second htmlEscape would turn "&amp;" into
 * "&amp;amp;". Most work byte by byte; the file name and JSON functions also use
 * utf8CharacterLength to find where a character ends.
 */
#include "cgi/output.h"

#include <sqlite3.h>

#include <cstdarg>

#include "cgi/cgi.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {

void outRaw(std::string_view text) {
    cgiWrite(text);
}

void outOptional(const Text& text) {
    if (text) cgiWrite(*text);
}

// The format follows SQLite's printf, with its own conversions such as %q, not the C library's.
// The text comes from SQLite's allocator, so sqlite3_free must release it; when memory runs out it
// is null and nothing is written.
void outFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = sqlite3_vmprintf(format, args);
    va_end(args);
    if (text) {
        cgiWrite(text, std::char_traits<char>::length(text));
        sqlite3_free(text);
    }
}

// Both kinds of quote are replaced, so the result also fits inside an attribute value quoted
// either way.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

void outHtml(std::string_view text) {
    // Text without special characters is written without building a copy. This set must match the
    // cases in htmlEscape, as must the one in appendStoredText: a character added only there would
    // slip through unescaped here.
    size_t plain = text.find_first_of("&<>\"'");
    if (plain == std::string_view::npos) {
        cgiWrite(text);
        return;
    }
    cgiWrite(htmlEscape(text));
}

void outHtmlOptional(const Text& text) {
    if (text) outHtml(*text);
}

// Looks only at the outermost characters apart from blanks and tabs: " <b>x</b> " counts, "see
// <b>" does not. A lone "<" is both first and last, so it fails the test for ">".
bool isMarkupText(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    const size_t last = text.find_last_not_of(" \t");
    return text[first] == '<' && text[last] == '>';
}

bool isSafeLinkUrl(std::string_view url) {
    // Browsers strip leading blanks and control characters from a URL, so a scheme could hide
    // behind them.
    if (!url.empty() && static_cast<unsigned char>(url[0]) <= ' ') return false;
    for (char c : url) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Browsers also drop tabs and line breaks inside a URL; a scheme split by one would not be
        // recognised below but would still work in the link.
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    // A colon ends a scheme only when it comes before any "/", "?" or "#". "page?t=10:30" stops at
    // "?" and is relative; "javascript:x" stops at the colon, and its scheme is not in the list.
    const size_t end = url.find_first_of(":/?#");
    if (end == std::string_view::npos || url[end] != ':') return true;  // relative
    const std::string scheme = lowerCaseAscii(url.substr(0, end));
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// A Link value that does not qualify as a link is still shown, just without the anchor.
void appendStoredText(std::string& out, std::string_view text, StoredText kind, bool escape) {
    const bool link =
        kind == StoredText::Link && !isMarkupText(text) && (!escape || isSafeLinkUrl(text));
    // Declared out here because shown may be a view into it and is used until the end.
    std::string escaped;
    const bool needsEscape = escape && text.find_first_of("&<>\"'") != std::string_view::npos;
    if (needsEscape) escaped = htmlEscape(text);
    const std::string_view shown = needsEscape ? std::string_view(escaped) : text;
    if (link)
        out.append("<a href=\"")
            .append(shown)
            .append("\" target=\"_blank\">")
            .append(shown)
            .append("</a>");
    else
        out.append(shown);
}

std::string jsEscape(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                // continue goes on to the next byte of the loop; the default's break leaves only
                // the switch and reaches the tests below.
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        // Escaping "<" keeps a "</script>" in the text from ending an inline script. "<" is 0x3C,
        // so its digits are 3 and 12, giving "\x3C". JSON has no \x escape, so appendJsonString
        // cannot share this.
        if (c < 0x20 || c == 0x7F || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&') {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else if (c == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // U+2028 and U+2029 end a line inside older JavaScript strings.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Together with the loop's own step this passes all three bytes of the character.
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

void outJs(std::string_view text) {
    cgiWrite(jsEscape(text));
}

std::string urlEscape(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The worst case is three characters for each byte.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        // "+" for a blank is form encoding, which formDecode reverses; it suits query values, not
        // paths. A real "+" becomes "%2B" and so does not come back as a blank.
        if (c == ' ') {
            out.push_back('+');
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-' || c == '.') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string fileNameParameters(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    auto alphanumeric = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    auto token = [&](unsigned char c) {
        return alphanumeric(c) ||
               (c != 0 && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                              std::string_view::npos);
    };
    // An empty name is not a valid token, so it takes the quoted form.
    bool plain = !name.empty();
    for (unsigned char c : name) plain = plain && token(c);
    if (plain) return "filename=" + std::string(name);

    // Two forms are sent: a plain ASCII fallback, and the exact bytes percent-encoded for clients
    // that know filename*. For "é 1.csv" they are "_ 1.csv" and "%C3%A9%201.csv".
    std::string fallback, encoded;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    for (size_t at = 0; at < name.size();) {
        const unsigned char c = bytes[at];
        const size_t size = c < 0x80 ? 1 : utf8CharacterLength(bytes, name.size(), at);
        // Quotes and backslashes would end or escape the quoted string, so they become "_" too.
        fallback.push_back(c >= 0x20 && c < 0x7F && c != '"' && c != '\\' ? static_cast<char>(c)
                                                                          : '_');
        // A whole UTF-8 character yields one "_"; where no valid one starts, the length is 0 and a
        // single byte is passed, so the loop always advances.
        at += size ? size : 1;
    }
    // Fewer characters stay plain than in token: "'" separates the charset and language, "%"
    // starts an escape, and "*" is not allowed in this form either.
    for (unsigned char c : name) {
        if (alphanumeric(c) ||
            (c != 0 && std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) !=
                           std::string_view::npos)) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 15]);
        }
    }
    return "filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

void appendJsonString(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        // Runs of plain characters are copied at once.
        size_t plain = i;
        while (plain < text.size()) {
            const unsigned char c = static_cast<unsigned char>(text[plain]);
            // Stops at every byte that needs a closer look, including all those from 0x80 up,
            // which must be checked as UTF-8.
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' ||
                c == '&' || c == 0x7F)
                break;
            ++plain;
        }
        out.append(text.substr(i, plain - i));
        i = plain;
        if (i >= text.size()) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = utf8CharacterLength(
                reinterpret_cast<const unsigned char*>(text.data()), text.size(), i);
            if (length == 0) {
                // Each byte that starts no valid character becomes one replacement character, so
                // the output stays valid UTF-8.
                out += "\\ufffd";
                ++i;
            } else if (length == 3 && c == 0xE2 &&
                       static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                        static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                // The length of 3 already shows that both following bytes lie inside the text.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 3;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
        }
        // Only the single-byte cases reach this step; the UTF-8 branch has already moved i itself.
        ++i;
    }
    out.push_back('"');
}

}  // namespace qp
