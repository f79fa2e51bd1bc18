#include "query/timestamp.h"

#include "support/sqlite_handles.h"

namespace qp {

std::string currentTimestamp(const RequestContext& request) {
    TableResult table(request.db, request.settings.TimestampsLocalTime
                                      ? "SELECT datetime('now', 'localtime')"
                                      : "SELECT datetime('now')");
    if (table.ok() && table.rows() > 0) {
        const char* value = table.cell(table.rows() - 1, 0);
        if (value) return value;
    }
    return "0000-00-00 00:00:00";
}

std::string hexEncode(const unsigned char* bytes, size_t length) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 15];
    }
    return out;
}

}  // namespace qp
