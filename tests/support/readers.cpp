/*
 * Reads produced files with independent programs (Python libraries, xmllint, LibreOffice) and
 * returns what they saw as plain strings. The Python readers prefix a short script with
 * kValueCodec, run it through runPython and split its standard output into rows at line ends and
 * columns at tabs. Text crosses that pipe in hexadecimal, so tabs, line breaks or odd bytes inside
 * a value cannot disturb the framing. Working files get their names from scratchPath and are
 * removed after use.
 */
#include "support/readers.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "support/harness.h"

namespace qptest {
namespace {

// Separates the names made within one process, as the pid separates processes. It is a plain int,
// so calls must not run in parallel threads.
int scratchCounter = 0;

// Only makes up a name, such as "/tmp/qp-reader-42-1.py" for pid 42; creating and removing the
// file is up to the caller.
std::string scratchPath(const std::string& suffix) {
    return "/tmp/qp-reader-" + std::to_string(getpid()) + "-" + std::to_string(++scratchCounter) +
           suffix;
}

// The value encoding every script shares: kind letter, ":", the UTF-8 bytes
// of its text in hexadecimal (decoded on our side).
const char* const kValueCodec = R"PY(
import sys, datetime
def enc(v):
    if v is None: return '-'
    if isinstance(v, bool): k = 'o'
    elif isinstance(v, int): k = 'i'
    elif isinstance(v, float): k = 'f'
    elif isinstance(v, str): k = 's'
    elif isinstance(v, (datetime.date, datetime.datetime)): k = 'd'
    else: k = 'o'
    t = repr(v) if k == 'f' else str(v)
    return k + ':' + t.encode('utf-8', 'surrogateescape').hex()
def hx(t): return t.encode('utf-8', 'surrogateescape').hex()
)PY";

// Works on bytes, not characters: "c3a9" gives the two UTF-8 bytes of one accented letter. A
// single digit left at the end is ignored, and std::stoi throws on a pair such as "zz".
std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// "-" stays, "k:hex" becomes "k:text".
std::string decodeValue(const std::string& field) {
    // "s:4142" becomes "s:AB". An empty string arrives as "s:" and stays so, which keeps it
    // distinct from the "-" of a null.
    if (field == "-" || field.size() < 2) return field;
    return field.substr(0, 2) + unhex(field.substr(2));
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string piece;
    while (std::getline(in, piece, '\t')) out.push_back(piece);
    // std::getline yields no piece after a final tab, so "a\t" would lose its empty second column
    // without this. An empty line still gives no columns at all.
    if (!line.empty() && line.back() == '\t') out.emplace_back();
    return out;
}

std::vector<std::vector<std::string>> lines(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    std::stringstream in(out);
    std::string line;
    while (std::getline(in, line)) rows.push_back(splitTabs(line));
    return rows;
}

}  // namespace

// The bytes are written as given and the file lives as long as this object, so the path must not
// be used after it.
ScratchFile::ScratchFile(const std::string& bytes, const std::string& suffix)
    : path(scratchPath(suffix)) {
    writeFile(path, bytes);
}

ScratchFile::~ScratchFile() {
    std::remove(path.c_str());
}

// The arguments are shell-quoted and reach sys.argv unchanged. Standard error goes to a file of
// its own, so warnings and tracebacks never mix with the rows parsed from standard output; it has
// to be read before the files are removed.
ScriptRun runPython(const std::string& script, const std::vector<std::string>& args) {
    const std::string scriptPath = scratchPath(".py");
    const std::string errPath = scratchPath(".err");
    writeFile(scriptPath, script);
    // The absolute path selects the system's Python whatever PATH says, so the modules the scripts
    // import must be installed for that one.
    std::string command = "/usr/bin/python3 " + shellQuote(scriptPath);
    for (const std::string& arg : args) command += " " + shellQuote(arg);
    ScriptRun run;
    run.out = shell(command + " 2>" + shellQuote(errPath), &run.status);
    run.err = readFile(errPath);
    std::remove(scriptPath.c_str());
    std::remove(errPath.c_str());
    return run;
}

std::string DbfReadTable::value(size_t record, const std::string& field) const {
    if (record >= records.size()) return "<missing>";
    // Both lengths bound the index, so a record shorter than the field list gives "<missing>"
    // instead of reading past its end.
    for (size_t i = 0; i < fields.size() && i < records[record].size(); ++i)
        if (fields[i].name == field) return records[record][i];
    return "<missing>";
}

// The script prints one F row with the fields, one D row with the table's date and an R row per
// record. Strict decoding makes bytes that are not valid UTF-8 stop the script, which then shows
// as ok == false with the traceback in `error`.
DbfReadTable readDbfWithDbfread(const std::string& path) {
    const std::string script = std::string(kValueCodec) + R"PY(
import dbfread
t = dbfread.DBF(sys.argv[1], encoding='utf-8', char_decode_errors='strict', load=True)
print('F\t' + '\t'.join('%s:%s:%d:%d' % (hx(f.name), f.type, f.length, f.decimal_count)
                        for f in t.fields))
print('D\t%s' % t.date)
for r in t.records:
    print('R\t' + '\t'.join(enc(v) for v in r.values()))
)PY";
    ScriptRun run = runPython(script, {path});
    DbfReadTable table;
    table.ok = run.status == 0;
    table.error = run.err;
    for (const auto& row : lines(run.out)) {
        if (row.empty()) continue;
        if (row[0] == "F") {
            for (size_t i = 1; i < row.size(); ++i) {
                // A piece such as "4e414d45:C:20:0" gives the name NAME, type C, length 20 and no
                // decimals. The name is in hexadecimal, so a colon in it cannot split the piece
                // wrongly.
                std::stringstream parts(row[i]);
                std::string name, type, length, decimals;
                std::getline(parts, name, ':');
                std::getline(parts, type, ':');
                std::getline(parts, length, ':');
                std::getline(parts, decimals, ':');
                table.fields.push_back({unhex(name), type.empty() ? '?' : type[0],
                                        std::stoi(length), std::stoi(decimals)});
            }
        } else if (row[0] == "D" && row.size() > 1) {
            table.date = row[1];
        } else if (row[0] == "R") {
            std::vector<std::string> record;
            for (size_t i = 1; i < row.size(); ++i) record.push_back(decodeValue(row[i]));
            table.records.push_back(record);
        }
    }
    return table;
}

// For each record the script prints an S row and then an R row, so shapes[i] and records[i] belong
// together. pyshp lists the deletion flag as its first field, which fields[1:] leaves out.
PyshpLayer readShapefileWithPyshp(const std::string& base) {
    const std::string script = std::string(kValueCodec) + R"PY(
import shapefile
r = shapefile.Reader(sys.argv[1], encoding='utf-8')
print('T\t%d' % r.shapeType)
print('F\t' + '\t'.join(hx(f[0]) for f in r.fields[1:]))
for sr in r.iterShapeRecords():
    s = sr.shape
    pts = ' '.join(hx('%r %r' % (p[0], p[1])) for p in s.points)
    z = ' '.join(hx(repr(v)) for v in getattr(s, 'z', []))
    m = ' '.join(hx(repr(v)) for v in getattr(s, 'm', []))
    parts = ' '.join(str(p) for p in getattr(s, 'parts', []))
    print('S\t%d\t%s\t%s\t%s\t%s' % (s.shapeType, pts, z, m, parts))
    print('R\t' + '\t'.join(enc(v) for v in sr.record))
)PY";
    ScriptRun run = runPython(script, {base});
    PyshpLayer layer;
    layer.ok = run.status == 0;
    layer.error = run.err;
    // Splits a column at blanks. A point is encoded as a whole, "x y" with its inner blank, so it
    // comes back as one word; part indexes are plain decimal and are not decoded.
    auto words = [](const std::string& text, bool hex) {
        std::vector<std::string> out;
        std::stringstream in(text);
        std::string word;
        while (in >> word) out.push_back(hex ? unhex(word) : word);
        return out;
    };
    for (const auto& row : lines(run.out)) {
        if (row.empty()) continue;
        if (row[0] == "T" && row.size() > 1) {
            layer.shapeType = std::stoi(row[1]);
        } else if (row[0] == "F") {
            for (size_t i = 1; i < row.size(); ++i) layer.fields.push_back(unhex(row[i]));
        } else if (row[0] == "S" && row.size() >= 2) {
            PyshpShape shape;
            shape.type = std::stoi(row[1]);
            // A blank column is normal and gives an empty list: a null shape has no points, and a
            // plain 2D shape has no z or m values.
            if (row.size() > 2) shape.points = words(row[2], true);
            if (row.size() > 3) shape.z = words(row[3], true);
            if (row.size() > 4) shape.m = words(row[4], true);
            if (row.size() > 5)
                for (const std::string& part : words(row[5], false))
                    shape.parts.push_back(std::stoi(part));
            layer.shapes.push_back(shape);
        } else if (row[0] == "R") {
            std::vector<std::string> record;
            for (size_t i = 1; i < row.size(); ++i) record.push_back(decodeValue(row[i]));
            layer.records.push_back(record);
        }
    }
    return layer;
}

// Entries come in the order of the zip's central directory, with their flag bits as a decimal
// number; 2048, for example, is the bit that marks a UTF-8 name. Just the output is looked at, so
// an archive Python cannot open gives an empty list.
std::vector<PyZipEntry> listZipWithPython(const std::string& zipPath) {
    const std::string script = std::string(kValueCodec) + R"PY(
import zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        print('%s\t%d' % (hx(info.filename), info.flag_bits))
)PY";
    std::vector<PyZipEntry> entries;
    for (const auto& row : lines(runPython(script, {zipPath}).out))
        if (row.size() == 2) entries.push_back({unhex(row[0]), std::stoi(row[1])});
    return entries;
}

// newline='' leaves line ends to the csv module, so a line break inside a quoted cell stays part
// of its value.
std::vector<std::vector<std::string>> readCsvWithPython(const std::string& path,
                                                        const std::string& encoding,
                                                        char delimiter) {
    const std::string script = std::string(kValueCodec) + R"PY(
import csv
with open(sys.argv[1], encoding=sys.argv[2], newline='') as f:
    for row in csv.reader(f, delimiter=sys.argv[3]):
        print('\t'.join('s:' + hx(v) for v in row))
)PY";
    std::vector<std::vector<std::string>> rows;
    for (const auto& row :
         lines(runPython(script, {path, encoding, std::string(1, delimiter)}).out)) {
        std::vector<std::string> values;
        // The "s:" in front of each cell keeps a row with one empty cell, printed as "s:", apart
        // from a blank CSV line, which prints nothing and gives a row without values.
        for (const std::string& field : row) values.push_back(unhex(field.substr(2)));
        rows.push_back(values);
    }
    return rows;
}

// Stricter than the exit status: with standard error merged in, a mere warning also makes the
// result false. `messages` may be null, and is otherwise set on success too.
bool xmllintAccepts(const std::string& path, std::string* messages) {
    int status = -1;
    std::string out = shell("xmllint --noout " + shellQuote(path) + " 2>&1", &status);
    if (messages) *messages = out;
    return status == 0 && out.empty();
}

// Exit status and messages of soffice are discarded, so the CSV file is the one sign that the
// conversion worked. The timeout ends a hanging soffice after 120 seconds.
std::string libreOfficeDbfToCsv(const std::string& dbfPath) {
    const std::string dir = scratchPath(".lo");
    shell("mkdir -p " + shellQuote(dir));
    // A profile of its own, so parallel or earlier runs do not interfere.
    shell("cd " + shellQuote(dir) + " && HOME=" + shellQuote(dir) +
          " timeout 120 soffice --headless --norestore -env:UserInstallation=file://" + dir +
          "/profile --infilter=dBase:UTF-8 --convert-to 'csv:Text - txt - csv "
          "(StarCalc):44,34,76,1' --outdir " +
          shellQuote(dir) + " " + shellQuote(dbfPath) + " >/dev/null 2>&1");
    // soffice names its output after the input: "/tmp/a/roads.dbf" is cut to "roads.dbf" and then
    // "roads", so "roads.csv" is read. A path without a slash works as well, because npos + 1 is
    // 0.
    std::string base = dbfPath.substr(dbfPath.rfind('/') + 1);
    base = base.substr(0, base.rfind('.'));
    std::string csv = readFile(dir + "/" + base + ".csv");
    shell("rm -rf " + shellQuote(dir));
    return csv;
}

// Values keep their kind, so the integer 5 reads "i:5", the text 5 reads "s:5" and NULL reads "-".
// Text that is not valid UTF-8 does not stop the script: surrogateescape carries the bad bytes
// through decoding and encoding, and they arrive here unchanged.
std::vector<std::vector<std::string>> readSqliteWithPython(const std::string& dbPath,
                                                           const std::string& sql) {
    const std::string script = std::string(kValueCodec) + R"PY(
import sqlite3
c = sqlite3.connect(sys.argv[1])
c.text_factory = lambda b: b.decode('utf-8', 'surrogateescape')
for row in c.execute(sys.argv[2]):
    print('\t'.join(enc(v) for v in row))
)PY";
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : lines(runPython(script, {dbPath, sql}).out)) {
        std::vector<std::string> values;
        for (const std::string& field : row) values.push_back(decodeValue(field));
        rows.push_back(values);
    }
    return rows;
}

// Each dataRow gives one value, so positions match the rows of the file. A missing element and one
// with isNull="1" both give "-", while an element without text gives an empty string.
std::vector<std::string> readXmlColumnWithPython(const std::string& path,
                                                 const std::string& column) {
    const std::string script = std::string(kValueCodec) + R"PY(
import xml.etree.ElementTree as ET
for row in ET.parse(sys.argv[1]).getroot().iter('dataRow'):
    e = row.find(sys.argv[2])
    print('-' if e is None or e.get('isNull') == '1' else 's:' + hx(e.text or ''))
)PY";
    std::vector<std::string> values;
    for (const auto& row : lines(runPython(script, {path, column}).out))
        values.push_back(row.empty() || row[0] == "-" ? "-" : unhex(row[0].substr(2)));
    return values;
}

// Shows how LibreOffice interprets a CSV file: it is converted to flat XML, where each cell
// carries its type. Cells come back as "kind:text", for example "float:12", "string:abc" or
// "formula:" with the displayed result.
std::vector<std::vector<std::string>> libreOfficeCsvCells(const std::string& csvPath,
                                                          const std::string& filterOptions) {
    const std::string dir = scratchPath(".lo");
    shell("mkdir -p " + shellQuote(dir));
    // The copy has a fixed name, so the converted file is "table.fods" whatever the original was
    // called.
    const std::string csv = dir + "/table.csv";
    shell("cp " + shellQuote(csvPath) + " " + shellQuote(csv));
    shell("cd " + shellQuote(dir) + " && HOME=" + shellQuote(dir) +
          " timeout 120 soffice --headless --norestore -env:UserInstallation=file://" + dir +
          "/profile --infilter=" + shellQuote("CSV:" + filterOptions) +
          " --convert-to fods --outdir " + shellQuote(dir) + " " + shellQuote(csv) +
          " >/dev/null 2>&1");
    // LibreOffice stores equal neighbouring cells once with a repeat count, which is expanded
    // here. The limit of 50 matters for the empty run that fills the rest of a sheet's width.
    // Empty cells at the end of a row are dropped and rows without content are skipped, so an
    // index into the result counts just the rows that hold something.
    const std::string script = std::string(kValueCodec) + R"PY(
import xml.etree.ElementTree as ET
T = '{urn:oasis:names:tc:opendocument:xmlns:table:1.0}'
O = '{urn:oasis:names:tc:opendocument:xmlns:office:1.0}'
X = '{urn:oasis:names:tc:opendocument:xmlns:text:1.0}'
sheet = ET.parse(sys.argv[1]).getroot().find('.//' + T + 'table')
for row in sheet.iter(T + 'table-row'):
    cells = []
    for cell in row.iter(T + 'table-cell'):
        repeat = int(cell.get(T + 'number-columns-repeated', '1'))
        text = '\n'.join(''.join(p.itertext()) for p in cell.iter(X + 'p'))
        kind = 'formula' if cell.get(T + 'formula') else cell.get(O + 'value-type', 'empty')
        cells += [kind + ':' + text] * min(repeat, 50)
    while cells and cells[-1] == 'empty:': cells.pop()
    if cells: print('\t'.join(hx(c) for c in cells))
)PY";
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : lines(runPython(script, {dir + "/table.fods"}).out)) {
        std::vector<std::string> cells;
        for (const std::string& cell : row) cells.push_back(unhex(cell));
        rows.push_back(cells);
    }
    // Removed only now, because the script above still reads table.fods from it; the LibreOffice
    // profile goes with it.
    shell("rm -rf " + shellQuote(dir));
    return rows;
}

}  // namespace qptest
