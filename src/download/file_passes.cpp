/*
 * Patches finished DBF tables and Shapefiles in place, using positioned reads and writes on one
 * descriptor per file. The DBF pass reads the header and field descriptors, sets the date, then
 * realigns the numeric fields block by block. The Shapefile pass copies each record towards the
 * front of the .shp without its measures, rewrites the matching .shx entry, and updates both
 * headers last. Byte-order helpers do the decoding, so the host's own order does not matter. A
 * false result can come after some bytes were already rewritten, so a file whose pass failed may
 * be half changed.
 */
#include "download/file_passes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/files.h"

namespace qp {
namespace {

// A descriptor opened for reading and writing without following a symlink,
// only on a regular file; closed when the owner goes.
class OpenFile {
  public:
    // fd_ is set from file_, so file_ must stay declared before it: members are initialised in
    // declaration order.
    explicit OpenFile(const std::string& path)
        : file_(openRegularFile(path, O_RDWR)), fd_(file_.get()) {}

    bool ok() const { return fd_ >= 0; }
    // Reads exactly `size` bytes at `offset`; false on an error or a short file.
    bool readAt(void* data, size_t size, off_t offset) const {
        auto* bytes = static_cast<char*>(data);
        while (size > 0) {
            // pread may return fewer bytes than asked, hence the loop; 0 means the end of the file
            // and counts as failure. The explicit offset leaves no shared file position, so reads
            // and writes can alternate freely.
            ssize_t n = pread(fd_, bytes, size, offset);
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<size_t>(n);
            offset += n;
        }
        return true;
    }
    bool writeAt(const void* data, size_t size, off_t offset) const {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t n = pwrite(fd_, bytes, size, offset);
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<size_t>(n);
            offset += n;
        }
        return true;
    }
    bool truncateTo(off_t size) const { return ftruncate(fd_, size) == 0; }

  private:
    Descriptor file_;
    int fd_ = -1;
};

uint16_t littleEndian16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t littleEndian32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Shapefile file lengths, record headers and index entries are big-endian, while the shape
// contents are little-endian. The bytes are widened to unsigned first, so shifting the top one
// cannot overflow a signed int.
int32_t bigEndian32(const unsigned char* p) {
    return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) |
                                (static_cast<uint32_t>(p[1]) << 16) |
                                (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
}
void putBigEndian32(unsigned char* p, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
double littleEndianDouble(const unsigned char* p) {
    uint64_t bits = 0;
    // Starts at byte 7, the most significant, and shifts each lower byte in below it.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
void putLittleEndianDouble(unsigned char* p, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// Right-aligns the digits of a numeric field, padding with blanks.
void alignNumber(unsigned char* field, size_t length) {
    // A 6-byte field holding "12" and four NULs gives begin 0 and end 2, and becomes four blanks
    // and "12". A field of only padding ends with no digits and is blanked whole.
    size_t begin = 0, end = length;
    auto padding = [](unsigned char c) { return c == 0 || c == ' '; };
    while (begin < end && padding(field[begin])) ++begin;
    while (end > begin && padding(field[end - 1])) --end;
    const size_t digits = end - begin;
    // The digits move before the blanks are written, or the fill would overwrite them. Source and
    // target may overlap, which memmove allows.
    std::memmove(field + length - digits, field + begin, digits);
    std::memset(field, ' ', length - digits);
}

// Shapefile shape types with Z (and, as written, M).
constexpr int32_t kPointZ = 11;
constexpr int32_t kPolyLineZ = 13;
constexpr int32_t kPolygonZ = 15;
constexpr int32_t kMultiPointZ = 18;
constexpr size_t kShapefileHeader = 100;

// The content length of a Z shape without its M part, and its Z range;
// the length unchanged when the shape has none (or is no Z shape).
size_t withoutMeasures(const unsigned char* content, size_t length, double* zMin, double* zMax) {
    if (length < 4) return length;
    const int32_t type = static_cast<int32_t>(littleEndian32(content));
    auto widen = [&](double low, double high) {
        *zMin = std::min(*zMin, low);
        *zMax = std::max(*zMax, high);
    };
    // 4 bytes of type and three 8-byte doubles make 28; the M that follows is dropped.
    if (type == kPointZ) {
        if (length < 28) return length;
        const double z = littleEndianDouble(content + 20);
        widen(z, z);
        return 28;  // type, X, Y, Z
    }
    size_t parts = 0, points = 0, pointsAt = 0;
    if (type == kPolyLineZ || type == kPolygonZ) {
        // The fixed part is 44 bytes: type (4), bounding box (32), part count (4) and point count
        // (4). Each part then adds a 4-byte start index.
        if (length < 44) return length;
        parts = littleEndian32(content + 36);
        points = littleEndian32(content + 40);
        pointsAt = 44 + 4 * parts;
    } else if (type == kMultiPointZ) {
        if (length < 40) return length;
        points = littleEndian32(content + 36);
        pointsAt = 40;
    } else {
        return length;
    }
    // Points, then the Z range and the Z values; the M range and values follow.
    const size_t zAt = pointsAt + 16 * points;
    // With 1 part and 2 points: points at 48, Z range at 80, end at 80 + 16 + 16 = 112.
    const size_t end = zAt + 16 + 8 * points;
    // The counts come from the file, so they are checked against the content length before the Z
    // range is read.
    if (parts > length || points > length || end > length) return length;
    widen(littleEndianDouble(content + zAt), littleEndianDouble(content + zAt + 8));
    return end;
}

}  // namespace

DbfDate dbfDateOf(const std::string& timestamp) {
    DbfDate date;
    // Writes *value only when the whole run is digits, so the range checks below never see an
    // unset number.
    auto digits = [&](size_t at, size_t count, int* value) {
        if (timestamp.size() < at + count) return false;
        int n = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (timestamp[i] < '0' || timestamp[i] > '9') return false;
            n = n * 10 + (timestamp[i] - '0');
        }
        *value = n;
        return true;
    };
    int year, month, day;
    // The header keeps the year in one byte, which limits it to 1900 through 2155. "2024-03-09"
    // gives 124, 3, 9.
    if (digits(0, 4, &year) && digits(5, 2, &month) && digits(8, 2, &day) && year >= 1900 &&
        year <= 1900 + 255 && month >= 1 && month <= 12 && day >= 1 && day <= 31)
        date = {year - 1900, month, day};
    return date;
}

bool finishDbfFile(const std::string& path, const DbfDate& date,
                   std::vector<std::string>* fieldNames) {
    OpenFile file(path);
    if (!file.ok()) return false;
    unsigned char header[32];
    if (!file.readAt(header, sizeof header, 0)) return false;
    const uint32_t records = littleEndian32(header + 4);
    const size_t headerLength = littleEndian16(header + 8);
    const size_t recordLength = littleEndian16(header + 10);
    // 32 header bytes and a descriptor terminator need at least 33. A record length of 0 would
    // divide by zero below.
    if (headerLength < 33 || recordLength < 1) return false;

    // The numeric fields: offset in the record (after the deletion mark) and length.
    std::vector<unsigned char> descriptors(headerLength - 32);
    if (!file.readAt(descriptors.data(), descriptors.size(), 32)) return false;
    std::vector<std::pair<size_t, size_t>> numbers;
    size_t offset = 1;
    // Stops at the 0x0D terminator or when no full 32-byte descriptor is left.
    for (size_t at = 0; at + 32 <= descriptors.size() && descriptors[at] != 0x0D; at += 32) {
        const unsigned char type = descriptors[at + 11];
        const size_t length = descriptors[at + 16];
        if (type == 'N' || type == 'F') numbers.emplace_back(offset, length);
        if (fieldNames) {
            const char* name = reinterpret_cast<const char*>(&descriptors[at]);
            // A name filling all 11 bytes has no terminator, so the length is bounded. Names are
            // appended; earlier entries in the vector stay.
            fieldNames->emplace_back(name, strnlen(name, 11));
        }
        offset += length;
    }
    // Keeps every field inside its record, so alignNumber cannot write past the block.
    if (offset > recordLength) return false;

    header[1] = static_cast<unsigned char>(date.yearsSince1900);
    header[2] = static_cast<unsigned char>(date.month);
    header[3] = static_cast<unsigned char>(date.day);
    if (!file.writeAt(header + 1, 3, 1)) return false;
    // The date is already written here, so a table without numeric fields still gets it.
    if (numbers.empty()) return true;

    // Records in blocks of about 1 MiB.
    const size_t perBlock = std::max<size_t>(1, (1 << 20) / recordLength);
    std::vector<unsigned char> block(perBlock * recordLength);
    for (uint32_t first = 0; first < records;) {
        // The last block may hold fewer records than the buffer.
        const size_t count = std::min<size_t>(perBlock, records - first);
        const off_t at = static_cast<off_t>(headerLength) +
                         static_cast<off_t>(first) * static_cast<off_t>(recordLength);
        if (!file.readAt(block.data(), count * recordLength, at)) return false;
        for (size_t r = 0; r < count; ++r)
            for (const auto& [fieldOffset, length] : numbers)
                alignNumber(block.data() + r * recordLength + fieldOffset, length);
        if (!file.writeAt(block.data(), count * recordLength, at)) return false;
        first += static_cast<uint32_t>(count);
    }
    return true;
}

bool dropShapefileMeasures(const std::string& basePath) {
    OpenFile shp(basePath + ".shp");
    OpenFile shx(basePath + ".shx");
    if (!shp.ok() || !shx.ok()) return false;
    unsigned char header[kShapefileHeader];
    if (!shp.readAt(header, sizeof header, 0)) return false;
    // Shapefile lengths count 16-bit words, hence the doubling here and the halving on writing.
    const off_t fileLength = static_cast<off_t>(bigEndian32(header + 24)) * 2;

    // The range starts inverted, so the first Z value sets both ends; it stays inverted when no Z
    // shape was found.
    double zMin = std::numeric_limits<double>::infinity();
    double zMax = -zMin;
    // writeAt never passes readAt, because a record is never longer than before, so unread records
    // are not overwritten. After one PointZ of 36 content bytes, readAt is 144 and writeAt 136.
    off_t readAt = kShapefileHeader, writeAt = kShapefileHeader;
    std::vector<unsigned char> content;
    for (off_t index = 0; readAt + 8 <= fileLength; ++index) {
        unsigned char recordHeader[8];
        if (!shp.readAt(recordHeader, 8, readAt)) return false;
        const int32_t words = bigEndian32(recordHeader + 4);
        // Checked before the buffer is resized, so a damaged length cannot ask for more than the
        // file holds.
        if (words < 0 || readAt + 8 + 2 * static_cast<off_t>(words) > fileLength) return false;
        content.resize(2 * static_cast<size_t>(words));
        if (!shp.readAt(content.data(), content.size(), readAt + 8)) return false;
        const size_t kept = withoutMeasures(content.data(), content.size(), &zMin, &zMax);
        putBigEndian32(recordHeader + 4, static_cast<int32_t>(kept / 2));
        if (!shp.writeAt(recordHeader, 8, writeAt) ||
            !shp.writeAt(content.data(), kept, writeAt + 8))
            return false;
        unsigned char entry[8];
        putBigEndian32(entry, static_cast<int32_t>(writeAt / 2));
        putBigEndian32(entry + 4, static_cast<int32_t>(kept / 2));
        // The record count does not change, so each index entry is overwritten where it stands and
        // the .shx keeps its size.
        if (!shx.writeAt(entry, 8, static_cast<off_t>(kShapefileHeader) + 8 * index)) return false;
        readAt += 8 + 2 * static_cast<off_t>(words);
        writeAt += 8 + static_cast<off_t>(kept);
    }
    // Cuts off the old bytes left behind the last moved record.
    if (!shp.truncateTo(writeAt)) return false;

    putBigEndian32(header + 24, static_cast<int32_t>(writeAt / 2));
    // Without any Z shape the header's own range is kept.
    if (zMin <= zMax) {
        putLittleEndianDouble(header + 68, zMin);
        putLittleEndianDouble(header + 76, zMax);
    }
    if (!shp.writeAt(header, sizeof header, 0)) return false;
    // The index keeps its own length; it shares the bounding box and Z range.
    unsigned char indexHeader[kShapefileHeader];
    if (!shx.readAt(indexHeader, sizeof indexHeader, 0)) return false;
    // The 16 bytes are the two doubles Z minimum and Z maximum.
    std::memcpy(indexHeader + 68, header + 68, 16);
    return shx.writeAt(indexHeader, sizeof indexHeader, 0);
}

}  // namespace qp
