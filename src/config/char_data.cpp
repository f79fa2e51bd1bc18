/*
 * Appends text to a growing buffer, computing sizes in long long so that neither the sum nor the
 * stepping can overflow an int.
 */
#include "config/char_data.h"

#include <climits>
#include <cstring>

namespace qp {

bool appendCharData(CharData& data, const char* text, int length) {
    if (length <= 0) return true;
    long long needed = static_cast<long long>(data.length) + length;
    if (needed > data.capacity || !data.buffer) {
        long long capacity = data.buffer ? data.capacity : 0;
        while (capacity < needed) capacity += 8192;
        // The limit is held against the stepped capacity: 8500 needed bytes mean 16384, which a
        // maxCapacity of 10000 refuses.
        if (capacity > INT_MAX || capacity > data.maxCapacity) {
            data.failed = true;
            return false;
        }
        char* grown =
            static_cast<char*>(std::realloc(data.buffer.get(), static_cast<size_t>(capacity)));
        if (!grown) {
            data.failed = true;
            return false;
        }
        // realloc has already freed or reused the old block, so the pointer is let go first; reset
        // alone would free it again.
        data.buffer.release();
        data.buffer.reset(grown);
        data.capacity = static_cast<int>(capacity);
    }
    std::memcpy(data.buffer.get() + data.length, text, static_cast<size_t>(length));
    data.length += length;
    return true;
}

}  // namespace qp
