// The character-data accumulator shared by both configuration readers: it
// holds the text of the element being read (not NUL-terminated) and grows in
// steps of 8192 bytes.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

namespace qp {

struct CharDataFree {
    void operator()(char* p) const { std::free(p); }
};

struct CharData {
    // Held with malloc so that growing reallocates in place where the
    // allocator can (large blocks are remapped, not copied): a text of many
    // megabytes then costs no more than reading it.
    std::unique_ptr<char, CharDataFree> buffer{static_cast<char*>(std::malloc(8192))};
    int length = 0;
    int capacity = 8192;
    bool failed = false;  // set when the buffer could not grow
    // The most the buffer may grow to; a text that needs more fails like an
    // allocation that fails.
    long long maxCapacity = INT_MAX;

    std::string text() const { return std::string(buffer.get(), static_cast<size_t>(length)); }
};

// Appends bytes, growing the capacity by 8192 until they fit. Returns false
// (and sets `failed`) when the buffer cannot grow; nothing is then written.
bool appendCharData(CharData& data, const char* text, int length);

}  // namespace qp
