/*
 * Turns downloaded files into text that tests can compare, by running outside readers and by
 * evening out text. GeoJSON passes through a Python program whose output is split into lines,
 * while a GeoPackage goes to GDAL's validator through the shell. The remaining functions are pure
 * text changes.
 */
#include "support/geo_reader.h"

#include <regex>
#include <sstream>

#include "support/harness.h"
#include "support/readers.h"

namespace qptest {

std::vector<std::string> geoJsonFeatureLines(const std::string& path) {
    // Python's json accepts NaN and Infinity by default; parse_constant is called for them and
    // raises here. A load failure becomes an ERROR line with exit code 0, and a null geometry
    // prints as "None null".
    static const char* const kProgram = R"PY(
import json, sys
def strict(text):
    raise ValueError('not JSON: ' + text)
def rounded(value):
    if isinstance(value, list):
        return [rounded(v) for v in value]
    return round(float(value), 6)
try:
    with open(sys.argv[1], 'rb') as f:
        data = json.loads(f.read().decode('utf-8'), parse_constant=strict)
except Exception as e:
    print('ERROR', e)
    sys.exit(0)
print('collection', data.get('name'), len(data['features']))
for f in data['features']:
    g = f['geometry']
    if g is None:
        shape = 'None null'
    elif g['type'] == 'GeometryCollection':
        shape = 'GeometryCollection ' + json.dumps([[x['type'], rounded(x['coordinates'])] for x in g['geometries']])
    else:
        shape = g['type'] + ' ' + json.dumps(rounded(g['coordinates']))
    print(f['type'], shape, json.dumps(f['properties'], ensure_ascii=False))
)PY";
    std::vector<std::string> lines;
    const ScriptRun run = runPython(kProgram, {path});
    // Standard error follows the output, so a traceback, say from a feature without properties,
    // shows up among the lines.
    std::stringstream out(run.out + run.err);
    std::string line;
    while (std::getline(out, line)) lines.push_back(line);
    return lines;
}

std::string validateGeoPackage(const std::string& path, int* status) {
    return shell(
        "/usr/bin/python3 /usr/lib/python3/dist-packages/osgeo_utils/samples/"
        "validate_gpkg.py " +
            shellQuote(path) + " 2>&1",
        status);
}

std::string withoutTimestamps(const std::string& text) {
    static const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\])");
    return std::regex_replace(text, stamp, "[T]");
}

std::string urlEncoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes from 128 up positive, so c >> 4 is a valid index: è, bytes C3
    // A8, becomes %C3%A8.
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace qptest
