// The character-data accumulator shared by both configuration readers: it
// holds the text of the element being read (not NUL-terminated) and grows in
// steps of 8192 bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qp {

struct CharData {
    std::unique_ptr<char[]> buffer{new char[8192]};
    int length = 0;
    int capacity = 8192;
    bool failed = false;  // set when the buffer could not grow

    std::string text() const { return std::string(buffer.get(), static_cast<size_t>(length)); }
};

// Appends bytes, growing the capacity by 8192 until they fit. Returns false
// (and sets `failed`) when the buffer cannot grow; nothing is then written.
bool appendCharData(CharData& data, const char* text, int length);

}  // namespace qp
