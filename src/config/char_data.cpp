#include "config/char_data.h"

#include <climits>
#include <cstring>
#include <new>

namespace qp {

bool appendCharData(CharData& data, const char* text, int length) {
    if (length <= 0) return true;
    long long needed = static_cast<long long>(data.length) + length;
    if (needed > data.capacity) {
        long long capacity = data.capacity;
        while (capacity < needed) capacity += 8192;
        if (capacity > INT_MAX) {
            data.failed = true;
            return false;
        }
        std::unique_ptr<char[]> grown(new (std::nothrow) char[static_cast<size_t>(capacity)]);
        if (!grown) {
            data.failed = true;
            return false;
        }
        std::memcpy(grown.get(), data.buffer.get(), static_cast<size_t>(data.length));
        data.buffer = std::move(grown);
        data.capacity = static_cast<int>(capacity);
    }
    std::memcpy(data.buffer.get() + data.length, text, static_cast<size_t>(length));
    data.length += length;
    return true;
}

}  // namespace qp
