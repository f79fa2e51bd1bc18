// The reading loop of both configuration files: Expat over 8192-byte blocks
// with one character-data accumulator per reading.
#pragma once

#include <expat.h>

#include <climits>
#include <cstdio>

#include "config/char_data.h"

namespace qp {

// The parser's user data: the text of the element being read and the record
// the handlers fill.
struct ConfigReading {
    CharData text;
    void* target = nullptr;
};

inline ConfigReading& readingOf(void* userData) {
    return *static_cast<ConfigReading*>(userData);
}

// Parses the file (already open) with the given element handlers, which find
// `target` in the reading. `prefix` names the reader in its messages
// ("queryPumpMain", "queryPumpInstance"); an element text longer than
// `maxText` bytes fails like an allocation that fails. Returns 1 when the
// whole file was parsed, 0 after writing the cause to standard error.
int readConfigXml(FILE* file, void* target, const char* prefix, XML_StartElementHandler start,
                  XML_EndElementHandler end, long long maxText = INT_MAX);

}  // namespace qp
