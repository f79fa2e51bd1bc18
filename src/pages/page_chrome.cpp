/*
 * Assembles the HTML shared by the pages from short fragments. Private helpers write the opening
 * part of an element, and the public writers finish it with either escaped or unescaped text,
 * which is the main difference between the paired functions. A page calls them in document order:
 * head, body start, content, end.
 */
#include "pages/page_chrome.h"

#include "cgi/output.h"

namespace qp {
namespace {

// ` ATTRIBUTE="VALUE"` with the value HTML-escaped; nothing for an empty value.
void writeAttribute(std::string_view attribute, std::string_view value) {
    if (value.empty()) return;
    outRaw(" ");
    outRaw(attribute);
    outRaw("=\"");
    outHtml(value);
    outRaw("\"");
}

// `<input type="hidden" name="NAME" id="ID" value="` (no id when empty).
void writeHiddenStart(std::string_view name, std::string_view id) {
    outRaw("<input type=\"hidden\"");
    writeAttribute("name", name);
    writeAttribute("id", id);
    // Written by hand because writeAttribute would drop an empty value and would escape settings.
    // The quote stays open, and the caller must close it.
    outRaw(" value=\"");
}

void writeOptionStart(bool selected, std::string_view value) {
    outRaw(selected ? "<option selected=\"1\" value=\"" : "<option value=\"");
    outHtml(value);
    outRaw("\">");
}

}  // namespace

void appendPageHead(std::string& out, const PageHead& head) {
    out += kHtmlPrologue;
    if (head.viewport)
        out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "<title>";
    out += htmlEscape(head.title);
    out += "</title>\n";
    // Two levels of absence: a null pointer writes no link, while a pointer to an unset setting
    // writes one with an empty href.
    if (head.styleSheet) {
        out += "<link rel=\"stylesheet\" type=\"text/css\" href=\"";
        if (*head.styleSheet) out += **head.styleSheet;
        out += "\">\n";
    }
}

void writePageHead(const PageHead& head) {
    std::string text;
    appendPageHead(text, head);
    outRaw(text);
}

void writePageStart(const PageHead& head) {
    writePageHead(head);
    writeBodyStart();
}

void writeBodyStart() {
    outRaw(kBodyStart);
}

void writePageEnd() {
    outRaw(kPageEnd);
}

void writeHiddenInput(std::string_view name, std::string_view id, std::string_view value) {
    writeHiddenStart(name, id);
    outHtml(value);
    outRaw("\">\n");
}

void writeHiddenSetting(std::string_view name, std::string_view id, const Text& setting) {
    writeHiddenStart(name, id);
    outOptional(setting);
    outRaw("\">\n");
}

void writeOption(bool selected, std::string_view value, std::string_view text) {
    writeOptionStart(selected, value);
    outHtml(text);
    outRaw("</option>\n");
}

void writeLabelOption(bool selected, std::string_view value, const Text& label) {
    writeOptionStart(selected, value);
    outOptional(label);
    outRaw("</option>\n");
}

void writeSelectStart(std::string_view cssClass, std::string_view name, std::string_view id,
                      std::string_view onChange) {
    outRaw("<select");
    writeAttribute("class", cssClass);
    writeAttribute("name", name);
    writeAttribute("id", id);
    // Bypasses writeAttribute, which would escape the script. A double quote inside onChange would
    // end the attribute, so callers must keep them out.
    if (!onChange.empty()) {
        outRaw(" onChange=\"");
        outRaw(onChange);
        outRaw("\"");
    }
    outRaw(">\n");
}

}  // namespace qp
