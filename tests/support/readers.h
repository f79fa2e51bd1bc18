// The readers users open downloads with, run as separate processes:
// Debian's Python (/usr/bin/python3) with dbfread, pyshp, zipfile and csv,
// xmllint, and LibreOffice headless. Values come back as texts
// "<kind>:<text>" with the kind of the Python value: "i" int, "f" float
// (its repr), "s" str, "d" date, "o" anything else; "-" for None.
#pragma once

#include <string>
#include <vector>

namespace qptest {

// The bytes written to a scratch file, removed when the owner goes.
class ScratchFile {
  public:
    explicit ScratchFile(const std::string& bytes, const std::string& suffix = "");
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    std::string path;
};

// A Python script run by /usr/bin/python3 with arguments.
struct ScriptRun {
    int status = -1;
    std::string out;
    std::string err;
};
ScriptRun runPython(const std::string& script, const std::vector<std::string>& args);

struct DbfReadField {
    std::string name;
    char type = 0;
    int length = 0;
    int decimals = 0;
};

// A DBF table as dbfread reads it, opened with encoding='utf-8' (dbfread
// reads no .cpg) and strict decoding.
struct DbfReadTable {
    bool ok = false;
    std::string error;  // Python's traceback when not ok
    std::vector<DbfReadField> fields;
    std::string date;  // the header's date of last update, "YYYY-MM-DD"
    std::vector<std::vector<std::string>> records;
    // The value of a field in a record, "<missing>" when there is none.
    std::string value(size_t record, const std::string& field) const;
};
DbfReadTable readDbfWithDbfread(const std::string& path);

// One shape as pyshp reads it.
struct PyshpShape {
    int type = 0;
    std::vector<std::string> points;  // "x y" with Python's repr of each
    std::vector<std::string> z;       // repr of each Z (none for 2D types)
    std::vector<std::string> m;       // repr of each M ("None" where absent)
    std::vector<int> parts;
};
struct PyshpLayer {
    bool ok = false;
    std::string error;
    int shapeType = 0;
    std::vector<std::string> fields;  // names, the deletion flag left out
    std::vector<PyshpShape> shapes;
    std::vector<std::vector<std::string>> records;
};
// Opens "<base>.shp" with its .shx and .dbf, encoding='utf-8'.
PyshpLayer readShapefileWithPyshp(const std::string& base);

// An entry as Python's zipfile lists it.
struct PyZipEntry {
    std::string name;  // as zipfile decodes it (UTF-8 with bit 11, CP437 without)
    int flagBits = 0;  // the general purpose bit flag
};
std::vector<PyZipEntry> listZipWithPython(const std::string& zipPath);

// The rows of a CSV file read by Python's csv module with the encoding
// ("utf-8" or "utf-8-sig") and delimiter; values as plain texts.
std::vector<std::vector<std::string>> readCsvWithPython(const std::string& path,
                                                        const std::string& encoding,
                                                        char delimiter);

// `xmllint --noout` accepts the file; its messages in *messages.
bool xmllintAccepts(const std::string& path, std::string* messages = nullptr);

// LibreOffice headless converts a DBF table to CSV (UTF-8, comma, double
// quote), the table opened as UTF-8 (the character set Calc's dBase import
// asks for; it reads no .cpg); the CSV text, empty on failure. Slow
// (seconds): use sparingly.
std::string libreOfficeDbfToCsv(const std::string& dbfPath);

// The values a query gives from a database read by Python's sqlite3 module
// (no SpatiaLite), each coded as the readers' values are ("f:" with the
// float's repr, so a real comes back exactly).
std::vector<std::vector<std::string>> readSqliteWithPython(const std::string& dbPath,
                                                           const std::string& sql);

// The text of every `column` element of every dataRow of an XML result
// document as Python's ElementTree reads it ("-" for an element with
// isNull="1").
std::vector<std::string> readXmlColumnWithPython(const std::string& path,
                                                 const std::string& column);

// LibreOffice Calc opens a CSV file with the import options given (the CSV
// filter's token string, e.g. "59,34,76,1,,1031" for ";" in UTF-8 read as
// de-DE) and saves it as a flat ODF spreadsheet; every cell of the first
// sheet as "<value type>:<text>" ("float:1,5", "string:abc"), a row per
// line, with "formula" for a cell Calc keeps as a formula. Slow (seconds).
std::vector<std::vector<std::string>> libreOfficeCsvCells(const std::string& csvPath,
                                                          const std::string& filterOptions);

}  // namespace qptest
