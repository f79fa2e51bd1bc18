/*
 * Feeds an open file to Expat block by block. The caller's element handlers and the character-data
 * handler here share one ConfigReading through the parser's user data: text gathers in its
 * accumulator, and its target leads to the record being filled. The first failure ends the loop
 * with a message and 0.
 */
#include "config/xml_reader.h"

#include <cstdio>
#include <memory>

#include "support/diagnostics.h"

namespace qp {
namespace {

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// A text that cannot be held sets the accumulator's failed mark; the reading
// then ends with the allocation message after the current block.
void XMLCALL onCharacterData(void* userData, const XML_Char* text, int length) {
    appendCharData(readingOf(userData).text, text, length);
}

}  // namespace

int readConfigXml(FILE* file, void* target, const char* prefix, XML_StartElementHandler start,
                  XML_EndElementHandler end, long long maxText) {
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        reportError("%s: couldn't allocate memory for XML parser\n", prefix);
        return 0;
    }
    ConfigReading reading;
    reading.target = target;
    reading.text.maxCapacity = maxText;
    XML_SetUserData(parser.get(), &reading);
    XML_SetElementHandler(parser.get(), start, end);
    XML_SetCharacterDataHandler(parser.get(), onCharacterData);

    char block[8192];
    for (;;) {
        size_t got = std::fread(block, 1, sizeof block, file);
        if (std::ferror(file)) {
            reportError("%s: XML Read error\n", prefix);
            return 0;
        }
        // The last block may still carry bytes. A file of exactly 8192 bytes takes a second, empty
        // block with done set, which lets Expat finish and report an element left open.
        bool done = std::feof(file) != 0;
        XML_Status status = XML_Parse(parser.get(), block, static_cast<int>(got), done);
        // Tested before the status: the character-data handler returns nothing, so Expat can
        // accept a block whose text was not held.
        if (reading.text.failed) {
            reportError("%s: couldn't allocate memory for XML parser\n", prefix);
            return 0;
        }
        if (status == XML_STATUS_ERROR) {
            // Two lines: the place, then Expat's reason.
            reportError("%s: XML parse error at line %d:\n", prefix,
                        static_cast<int>(XML_GetCurrentLineNumber(parser.get())));
            reportError("%s\n", XML_ErrorString(XML_GetErrorCode(parser.get())));
            return 0;
        }
        if (done) break;
    }
    return 1;
}

}  // namespace qp
