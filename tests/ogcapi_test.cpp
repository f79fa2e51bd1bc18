// The OGC API - Features service as a client meets it: every endpoint's
// status and body (bodies read by Python's json), the hidden-view rule over
// every endpoint, paging, bbox, CQL2 and property filters, datetime, CRSs,
// the HTML representation, the access-log line of an items page, and an
// instance without OgcApi that answers such a path as it always has.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/geo_reader.h"
#include "support/harness.h"

using namespace qptest;

namespace {

// Sites (points, WGS 84, indexed) site_id 1..12 at (10 + i/10, 45 + i/10),
// kind a for odd ids, visits 10 i (NULL for 6), seen the first of month i
// of 2024; parcels (polygons in UTM 32N, no index); private_sites (a
// hidden spatial view); notes (plain).
const char* const kDatabaseSql = R"(
CREATE TABLE sites_t (id INTEGER PRIMARY KEY, name TEXT, kind TEXT, visits INTEGER, seen DATE);
SELECT AddGeometryColumn('sites_t', 'geom', 4326, 'POINT', 'XY');
WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 12)
INSERT INTO sites_t SELECT i, CASE WHEN i = 7 THEN 'O''Hara "7"' ELSE 'Site ' || i END,
  CASE WHEN i % 2 = 1 THEN 'a' ELSE 'b' END, CASE WHEN i = 6 THEN NULL ELSE i * 10 END,
  date('2024-01-01', '+' || (i - 1) || ' months'), MakePoint(10 + i / 10.0, 45 + i / 10.0, 4326)
  FROM s;
SELECT CreateSpatialIndex('sites_t', 'geom');
CREATE VIEW sites AS SELECT id AS site_id, name, kind, visits, seen, geom FROM sites_t;
CREATE TABLE parcels_t (id INTEGER PRIMARY KEY, label TEXT);
SELECT AddGeometryColumn('parcels_t', 'geom', 32632, 'POLYGON', 'XY');
INSERT INTO parcels_t VALUES (1, 'north', Transform(BuildMbr(10.0, 45.5, 10.2, 45.7, 4326), 32632));
INSERT INTO parcels_t VALUES (2, 'south', Transform(BuildMbr(10.0, 45.0, 10.2, 45.2, 4326), 32632));
CREATE VIEW parcels AS SELECT id, label, geom FROM parcels_t;
CREATE VIEW private_sites AS SELECT site_id, name, geom FROM sites;
CREATE VIEW notes AS SELECT 1 AS n;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
  f_geometry_column, read_only) VALUES ('sites', 'geom', 'site_id', 'sites_t', 'geom', 1),
  ('parcels', 'geom', 'id', 'parcels_t', 'geom', 1),
  ('private_sites', 'geom', 'site_id', 'sites_t', 'geom', 1);
)";

// Built at the first call and shared by the tests of the process, so a test must only read it.
// mkdtemp writes the chosen name into dir and returns a null pointer on failure; the database then
// lands in /tmp itself.
const std::string& serviceDatabase() {
    static const std::string path = [] {
        char dir[] = "/tmp/qp-ogcapi-XXXXXX";
        const char* made = mkdtemp(dir);
        std::string db = std::string(made ? made : "/tmp") + "/service.sqlite";
        createSpatialDatabase(db, kDatabaseSql);
        return db;
    }();
    return path;
}

// Limits of 5 and 8 are small enough that the twelve sites need several pages and that a larger
// limit is cut. The fixture's system views are hidden along with private_sites, so /collections is
// expected to list just parcels and sites.
InstallationOptions serviceOptions() {
    InstallationOptions options;
    options.dbPath = serviceDatabase();
    options.settings["OgcApi"] = "1";
    options.settings["OgcApiDefaultLimit"] = "5";
    options.settings["OgcApiMaxLimit"] = "8";
    options.extraInstanceXml = "<HiddenView>private_sites</HiddenView>\n";
    for (const std::string& view : fixtureSystemViews())
        options.extraInstanceXml += "<HiddenView>" + view + "</HiddenView>\n";
    return options;
}

// Runs one request against the main instance. path is what follows /ogcapi/main, so an empty one
// asks for the landing page, and query is passed as is, already percent-encoded. REQUEST_URI
// carries the path without the query.
CgiResult request(const Installation& site, const std::string& path, const std::string& query,
                  const Environment& extra = {}) {
    Environment environment{{"REQUEST_METHOD", "GET"},
                            {"PATH_INFO", "/ogcapi/main" + path},
                            {"QUERY_STRING", query},
                            {"HTTP_HOST", "example.test"},
                            {"REQUEST_URI", "/cgi-bin/queryPump/ogcapi/main" + path}};
    // Entries in extra come last so that they replace the defaults, as the host cases need for
    // HTTP_HOST.
    for (const auto& [name, value] : extra) environment[name] = value;
    return site.run(environment);
}

int statusOf(const CgiResult& result) {
    // A CGI program may leave out the Status header, which means 200. When present it has to be
    // the first header here; its name, colon and space take 8 characters, so for Status: 404 Not
    // Found the three characters from position 8 give 404.
    if (result.out.rfind("Status: ", 0) == 0) return std::stoi(result.out.substr(8, 3));
    return 200;
}

std::string bodyOf(const CgiResult& result) {
    const size_t end = result.out.find("\r\n\r\n");
    return end == std::string::npos ? "" : result.out.substr(end + 4);
}

std::string headerOf(const CgiResult& result, const std::string& name) {
    const std::string head = result.out.substr(0, result.out.find("\r\n\r\n"));
    const size_t at = head.find(name + ": ");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 2;
    // The last header has no line end left after the cut above. find then returns npos, and substr
    // shortens the oversized count to what remains.
    return head.substr(start, head.find("\r\n", start) - start);
}

// Python's json reads the body (strictly) and prints `expression` of it, d.
std::string python(const std::string& body, const std::string& expression) {
    // The expression is placed in a shell argument quoted with apostrophes, so it must use double
    // quotes for its own strings. Failures before Python starts come back as a short text that no
    // test expects, and so show up as a mismatch.
    char path[] = "/tmp/qp-ogcapi-body-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    if (write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) return "write";
    close(fd);
    // json.load calls parse_constant for NaN, Infinity and -Infinity, which Python would otherwise
    // accept although JSON has no such values; strict raises instead. With standard error joined
    // to the output, the traceback becomes the answer that the test prints.
    const std::string command =
        "python3 -c 'import json,sys\n"
        "def strict(c): raise ValueError(c)\n"
        "d = json.load(open(sys.argv[1], encoding=\"utf-8\"), parse_constant=strict)\n"
        "print(" +
        expression + ")' " + path + " 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    unlink(path);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The same for many bodies in one Python process: one answer per body.
std::vector<std::string> pythonEach(
    const std::vector<std::pair<std::string, std::string>>& bodiesAndExpressions) {
    // The script goes to a file, so no shell quoting limits the expressions. An empty result, as
    // after a failed mkdtemp, is caught by the callers, which first compare the number of answers
    // with the number of cases.
    char dir[] = "/tmp/qp-ogcapi-bodies-XXXXXX";
    if (!mkdtemp(dir)) return {};
    // Each body is loaded and evaluated inside answer's try block, so a bad document or a missing
    // key gives one ERROR line in its own place and the others are still answered.
    std::string script =
        "import json\n"
        "def strict(c): raise ValueError(c)\n"
        "def answer(i, f):\n"
        "    try:\n"
        "        d = json.load(open('" +
        std::string(dir) +
        "/%d.json' % i, encoding='utf-8'),"
        " parse_constant=strict)\n"
        "        return str(f(d))\n"
        "    except Exception as e:\n"
        "        return 'ERROR %r' % e\n";
    for (size_t i = 0; i < bodiesAndExpressions.size(); ++i) {
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before Python runs. Binary mode keeps the body's bytes as they were sent.
        std::ofstream(std::string(dir) + "/" + std::to_string(i) + ".json", std::ios::binary)
            << bodiesAndExpressions[i].first;
        // Line breaks within an answer are written as a backslash and an n, which keeps one line
        // for each body; without this the split below would shift later answers to the wrong case.
        // Wrapping the expression in a lambda delays it until answer can catch its errors.
        script += "print(answer(" + std::to_string(i) +
                  ", lambda d: " + bodiesAndExpressions[i].second + ").replace('\\n', '\\\\n'))\n";
    }
    std::ofstream(std::string(dir) + "/check.py") << script;
    std::string out;
    if (FILE* pipe = popen(("python3 " + std::string(dir) + "/check.py 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    std::system(("rm -rf " + std::string(dir)).c_str());
    std::vector<std::string> answers;
    size_t start = 0;
    // Splits at line ends: a, newline, b, newline gives two answers and no empty third, because
    // start then equals the size. An empty answer between two line ends is kept, so positions
    // still match.
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        answers.push_back(out.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return answers;
}

// The ids of a page in their served order. The double quotes let it be used in both python and
// pythonEach.
const char* const kIds = "[f[\"id\"] for f in d[\"features\"]]";

TEST(OgcApi, EndpointsAnswerWithTheirStatusAndDocuments) {
    Installation site(serviceOptions());
    // expected is what Python's str gives for the value: a bare string prints without quotes, as
    // NotFound, but strings in a list or tuple print with them, as ['parcels', 'sites'], and True
    // and None are spelled the Python way.
    struct Case {
        std::string path, query;
        int status;
        // Empty where the case leaves the header unchecked.
        std::string contentType;
        std::string expression;  // of the JSON body, empty for HTML
        std::string expected;
    };
    // Absolute links start with the HTTP_HOST that request sends. In the paging cases, offset=5
    // follows from the default limit; for limit=100 and offset=8 the prev link goes back to the
    // start, with no offset, while still naming the limit as asked.
    const std::string base = "http://example.test/cgi-bin/queryPump/ogcapi/main";
    // Expected ids follow from the site formulas. The box 10.15 to 10.45 holds 10.2, 10.3 and
    // 10.4, so ids 2, 3 and 4, and a box shrunk to one point still finds site 3, so edges count.
    // kind = 'b' AND visits > 20 drops 2, whose visits are 20, and 6, whose visits are NULL.
    // kind=a has six matches and asks for limit=8, since the default would cut them at 5. The
    // doubled apostrophe in the 'x'' filter keeps the rest of the text inside one string literal,
    // which matches no name.
    const Case cases[] = {
        {"", "", 200, "application/json", "d[\"title\"]", "Main instance"},
        {"/", "f=json", 200, "application/json",
         "sorted(l[\"rel\"] for l in d[\"links\"] if not l[\"rel\"].startswith(\"http\"))",
         "['alternate', 'conformance', 'data', 'self', 'service-desc']"},
        {"/conformance", "", 200, "application/json",
         "[c.rsplit(\"/\", 1)[1] for c in d[\"conformsTo\"]][:4]",
         "['core', 'geojson', 'html', 'oas30']"},
        {"/api", "", 200, "application/vnd.oai.openapi+json;version=3.0",
         "(d[\"openapi\"], sorted(d[\"paths\"])[:6], d[\"servers\"][0][\"url\"])",
         "('3.0.3', ['/', '/api', '/collections', '/collections/parcels', "
         "'/collections/parcels/items', '/collections/parcels/items/{featureId}'], '" +
             base + "')"},
        {"/collections", "", 200, "application/json", "[c[\"id\"] for c in d[\"collections\"]]",
         "['parcels', 'sites']"},
        {"/collections/sites", "", 200, "application/json",
         "(d[\"extent\"][\"spatial\"][\"bbox\"][0][0] <= 10.1, d[\"extent\"][\"temporal\"], "
         "d[\"crs\"], d[\"storageCrs\"])",
         "(True, {'interval': [['2024-01-01', '2024-12-01']]}, "
         "['http://www.opengis.net/def/crs/OGC/1.3/CRS84'], "
         "'http://www.opengis.net/def/crs/OGC/1.3/CRS84')"},
        {"/collections/parcels", "", 200, "application/json", "(d[\"crs\"], d[\"storageCrs\"])",
         "(['http://www.opengis.net/def/crs/OGC/1.3/CRS84', "
         "'http://www.opengis.net/def/crs/EPSG/0/32632'], "
         "'http://www.opengis.net/def/crs/EPSG/0/32632')"},
        {"/collections/sites/queryables", "", 200, "application/schema+json",
         "[(k, v.get(\"type\"), v.get(\"format\")) for k, v in d[\"properties\"].items()]",
         "[('site_id', 'integer', None), ('name', 'string', None), ('kind', 'string', None), "
         "('visits', 'integer', None), ('seen', 'string', 'date'), ('geom', None, "
         "'geometry-point')]"},
        // Paging: the default limit, the maximum, the next and prev links.
        {"/collections/sites/items", "", 200, "application/geo+json",
         "(" + std::string(kIds) +
             ", d[\"numberMatched\"], d[\"numberReturned\"], "
             "[l[\"href\"] for l in d[\"links\"] if l[\"rel\"] == \"next\"])",
         "([1, 2, 3, 4, 5], 12, 5, ['" + base + "/collections/sites/items?offset=5&f=json'])"},
        {"/collections/sites/items", "limit=100&offset=8", 200, "application/geo+json",
         "(" + std::string(kIds) +
             ", [l[\"href\"] for l in d[\"links\"] if l[\"rel\"] in (\"next\", \"prev\")])",
         "([9, 10, 11, 12], ['" + base + "/collections/sites/items?limit=100&f=json'])"},
        {"/collections/sites/items", "offset=50", 200, "application/geo+json",
         "(d[\"features\"], d[\"numberMatched\"], d[\"numberReturned\"])", "([], 12, 0)"},
        // Conditions.
        {"/collections/sites/items", "bbox=10.15,45.15,10.45,45.45", 200, "", kIds, "[2, 3, 4]"},
        {"/collections/sites/items", "bbox=10.3,45.3,10.3,45.3", 200, "", kIds, "[3]"},
        {"/collections/sites/items", "kind=a&limit=8", 200, "", kIds, "[1, 3, 5, 7, 9, 11]"},
        {"/collections/sites/items", "visits=30", 200, "", kIds, "[3]"},
        {"/collections/sites/items", "name=O%27Hara+%227%22", 200, "", kIds, "[7]"},
        {"/collections/sites/items", "filter=kind%3D%27b%27+AND+visits+%3E+20&limit=8", 200, "",
         kIds, "[4, 8, 10, 12]"},
        {"/collections/sites/items", "filter=visits+IS+NULL&filter-lang=cql2-text", 200, "", kIds,
         "[6]"},
        {"/collections/sites/items",
         "filter=S_INTERSECTS(geom,BBOX(10.15,45.15,10.45,45.45))+OR+site_id+IN+(12)", 200, "",
         kIds, "[2, 3, 4, 12]"},
        {"/collections/sites/items", "filter=name+LIKE+%27Site+1_%27", 200, "", kIds,
         "[10, 11, 12]"},
        {"/collections/sites/items", "filter=name+%3D+%27x%27%27+OR+1%3D1+--%27", 200, "", kIds,
         "[]"},
        {"/collections/sites/items", "datetime=2024-03-01/2024-05-01", 200, "", kIds, "[3, 4, 5]"},
        {"/collections/sites/items", "datetime=../2024-02-01", 200, "", kIds, "[1, 2]"},
        {"/collections/sites/items", "datetime=2024-12-01", 200, "", kIds, "[12]"},
        // A collection without a temporal column ignores datetime.
        {"/collections/parcels/items", "datetime=2024-12-01", 200, "", kIds, "[1, 2]"},
        // CRSs: CRS84 by default, the storage CRS on request, bbox in either.
        {"/collections/parcels/items", "bbox=10.05,45.05,10.1,45.1", 200, "",
         "(" + std::string(kIds) +
             ", [round(c, 3) for c in d[\"features\"][0][\"geometry\"][\"coordinates\"][0][0]])",
         "([2], [10, 45])"},
        {"/collections/parcels/items",
         "crs=http%3A%2F%2Fwww.opengis.net%2Fdef%2Fcrs%2FEPSG%2F0%2F32632&bbox=10.05,45.05,10.1,"
         "45.1",
         200, "", "int(d[\"features\"][0][\"geometry\"][\"coordinates\"][0][0][1]) // 100000",
         "49"},
        {"/collections/parcels/items",
         "bbox-crs=http%3A%2F%2Fwww.opengis.net%2Fdef%2Fcrs%2FEPSG%2F0%2F32632&bbox=590000,"
         "5040000,600000,5050000",
         200, "", kIds, "[1]"},
        {"/collections/sites/items/7", "", 200, "application/geo+json",
         "(d[\"type\"], d[\"id\"], d[\"properties\"][\"name\"], d[\"geometry\"][\"coordinates\"], "
         "[l[\"rel\"] for l in d[\"links\"]])",
         "('Feature', 7, 'O\\'Hara \"7\"', [10.7, 45.7], ['self', 'alternate', 'collection'])"},
        // Refusals.
        {"/collections/sites/items/99", "", 404, "application/json", "d[\"code\"]", "NotFound"},
        {"/collections/sites/items", "f=xml", 400, "application/json", "d[\"code\"]",
         "InvalidParameterValue"},
        {"/collections/sites/items", "limit=0", 400, "", "d[\"description\"]",
         "limit must be a whole number from 1"},
        {"/collections/sites/items", "offset=-1", 400, "", "d[\"description\"]",
         "offset must be a whole number from 0"},
        {"/collections/sites/items", "bbox=1,2,3", 400, "", "d[\"description\"][:26]",
         "bbox must be four comma-se"},
        {"/collections/sites/items", "bbox=170,0,-170,1", 400, "", "d[\"description\"][:36]",
         "bbox crossing the antimeridian (minx"},
        {"/collections/sites/items",
         "crs=http%3A%2F%2Fwww.opengis.net%2Fdef%2Fcrs%2FEPSG%2F0%2F32632", 400, "",
         "d[\"description\"]",
         "crs 'http://www.opengis.net/def/crs/EPSG/0/32632' is not offered by this collection"},
        {"/collections/sites/items", "filter=colour+%3D+1", 400, "", "d[\"description\"]",
         "filter: unknown property 'colour' (at character 1)"},
        {"/collections/sites/items", "filter=S_WITHIN(geom,BBOX(0,0,1,1))", 400, "",
         "d[\"description\"]",
         "filter: unsupported CQL2 construct: spatial operator S_WITHIN (at character 1)"},
        {"/collections/sites/items", "filter=S_INTERSECTS(geom,POLYGON((0+0,1+1)))", 400, "",
         "d[\"description\"]", "filter: 'POLYGON((0 0,1 1))' is not a valid geometry"},
        {"/collections/sites/items", "filter=kind%3D%27a%27&filter-lang=cql2-json", 400, "",
         "d[\"description\"]", "filter-lang 'cql2-json' is not supported: use cql2-text"},
        {"/collections/sites/items", "colour=red", 400, "", "d[\"description\"][:33]",
         "unknown query parameter 'colour' "},
        {"/collections/sites", "limit=3", 400, "", "d[\"description\"]",
         "unknown query parameter 'limit'"},
        {"/collections/SITES", "", 404, "", "d[\"code\"]", "NotFound"},
        {"/collections/sites_t/items", "", 404, "", "d[\"code\"]", "NotFound"},
        {"/collections/notes", "", 404, "", "d[\"code\"]", "NotFound"},
        {"/collections/sites/tiles", "", 404, "", "d[\"code\"]", "NotFound"},
        {"/processes", "", 404, "", "d[\"code\"]", "NotFound"},
    };
    std::vector<std::pair<std::string, std::string>> bodies;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + "?" + c.query);
        const CgiResult result = request(site, c.path, c.query);
        EXPECT_EQ(statusOf(result), c.status) << result.out.substr(0, 400);
        if (!c.contentType.empty()) {
            EXPECT_EQ(headerOf(result, "Content-Type"), c.contentType);
        }
        const std::string body = bodyOf(result);
        // Holds for refusals as well as for pages: each answer states the size of its body in
        // bytes.
        EXPECT_EQ(headerOf(result, "Content-Length"), std::to_string(body.size()));
        bodies.emplace_back(body, c.expression);
        // A refused request is the client's mistake and not a failure of the program, so the 400
        // and 404 answers leave standard error empty too.
        EXPECT_EQ(result.err, "");
    }
    const std::vector<std::string> answers = pythonEach(bodies);
    // Has to stop the test, as the loop below uses the index of an answer to read cases.
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], cases[i].expected) << cases[i].path << "?" << cases[i].query;
}

// The links lead where the client connected: the Host header with its port,
// or, for a Host without one (nginx's $host), the server's port when it is
// not the scheme's.
TEST(OgcApi, LinksNameTheHostAndPortTheClientReached) {
    Installation site(serviceOptions());
    struct Case {
        Environment environment;
        std::string base;
    };
    // A port in Host is taken as it is, even when SERVER_PORT differs: [::1]:81 stays 81. Without
    // one, SERVER_PORT is added unless it is the scheme's own, 80 for http and 443 for https,
    // which is why port 80 does appear under HTTPS. The colons inside the brackets of an IPv6
    // address are no port, so [::1] still gets 8080. An empty Host falls back to SERVER_NAME.
    const Case cases[] = {
        {{{"HTTP_HOST", "example.test:8080"}, {"SERVER_PORT", "8080"}}, "http://example.test:8080"},
        {{{"HTTP_HOST", "example.test"}, {"SERVER_PORT", "8080"}}, "http://example.test:8080"},
        {{{"HTTP_HOST", "example.test"}, {"SERVER_PORT", "80"}}, "http://example.test"},
        {{{"HTTP_HOST", "example.test"}, {"SERVER_PORT", "443"}, {"HTTPS", "on"}},
         "https://example.test"},
        {{{"HTTP_HOST", "example.test"}, {"SERVER_PORT", "80"}, {"HTTPS", "on"}},
         "https://example.test:80"},
        {{{"HTTP_HOST", "[::1]"}, {"SERVER_PORT", "8080"}}, "http://[::1]:8080"},
        {{{"HTTP_HOST", "[::1]:81"}, {"SERVER_PORT", "8080"}}, "http://[::1]:81"},
        {{{"HTTP_HOST", ""}, {"SERVER_NAME", "server.test"}, {"SERVER_PORT", "8081"}},
         "http://server.test:8081"},
    };
    std::vector<std::pair<std::string, std::string>> bodies;
    for (const Case& c : cases)
        bodies.emplace_back(bodyOf(request(site, "/", "f=json", c.environment)),
                            "[l[\"href\"] for l in d[\"links\"] if l[\"rel\"] == \"self\"][0]");
    const std::vector<std::string> answers = pythonEach(bodies);
    ASSERT_EQ(answers.size(), std::size(cases));
    // The self link drops the slash that the request's path ended with.
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], cases[i].base + "/cgi-bin/queryPump/ogcapi/main?f=json") << i;
}

TEST(OgcApi, HiddenViewsAreNoCollectionsAnywhere) {
    Installation site(serviceOptions());
    // private_sites is built from sites, so item 1 does exist in it and its 404 comes from the
    // hiding and not from a missing row. The upper-case spelling covers a lookup that ignores
    // case, as SQLite does for view names.
    for (const std::string path :
         {"/collections/private_sites", "/collections/private_sites/items",
          "/collections/private_sites/items/1", "/collections/private_sites/queryables",
          "/collections/PRIVATE_SITES/items"}) {
        const CgiResult result = request(site, path, "");
        EXPECT_EQ(statusOf(result), 404) << path;
        EXPECT_EQ(python(bodyOf(result), "d[\"code\"]"), "NotFound") << path;
    }
    for (const std::string path : {"/collections", "/api", "/collections?f=html"}) {
        const CgiResult result = request(site, path.substr(0, path.find('?')),
                                         path.find('?') == std::string::npos ? "" : "f=html");
        EXPECT_EQ(statusOf(result), 200);
        // The whole answer is searched, headers included, so no name, link or schema may mention
        // the view, and a header such as Cache-Control: private would fail the test too.
        EXPECT_EQ(result.out.find("private"), std::string::npos) << path;
    }
}

TEST(OgcApi, HtmlPagesAndTheChoiceOfRepresentation) {
    Installation site(serviceOptions());
    // An empty accept sends no HTTP_ACCEPT, and contains is looked for anywhere in the body.
    struct Case {
        std::string path, query, accept, type, contains;
    };
    // A case chooses by f or by Accept, not by both. Where Accept lists application/json before
    // text/html, JSON is served. The next link keeps f=html, so following it stays in HTML, and it
    // starts at offset=2 because the page held two sites.
    const Case cases[] = {
        {"", "", "text/html,application/xhtml+xml", "text/html; charset=UTF-8",
         "<h1>Main instance</h1>"},
        {"", "", "application/json, text/html", "application/json", "\"title\""},
        {"/collections", "f=html", "", "text/html; charset=UTF-8", ">sites</a></h2>"},
        {"/collections/sites/items", "f=html&limit=2", "", "text/html; charset=UTF-8",
         "<a rel=\"next\" href=\"http://example.test/cgi-bin/queryPump/ogcapi/main/collections/"
         "sites/items?limit=2&amp;offset=2&amp;f=html\">"},
        {"/collections/sites/items", "f=html&site_id=7", "", "text/html; charset=UTF-8",
         "<td>O&#39;Hara &quot;7&quot;</td>"},
        {"/collections/sites/items/7", "", "text/html", "text/html; charset=UTF-8",
         "<tr><th>kind</th><td>a</td></tr>"},
        {"/collections/sites/items", "", "application/geo+json", "application/geo+json",
         "\"numberReturned\":5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + "?" + c.query);
        Environment extra;
        if (!c.accept.empty()) extra["HTTP_ACCEPT"] = c.accept;
        const CgiResult result = request(site, c.path, c.query, extra);
        EXPECT_EQ(statusOf(result), 200);
        EXPECT_EQ(headerOf(result, "Content-Type"), c.type);
        EXPECT_NE(bodyOf(result).find(c.contains), std::string::npos) << bodyOf(result);
    }
    // The page carries the site's style sheet and every text is escaped.
    const std::string page = bodyOf(request(site, "/collections/sites/items/7", "f=html"));
    EXPECT_NE(page.find("<link rel=\"stylesheet\""), std::string::npos);
    // Site 7's name has an apostrophe and double quotes for such checks; the escaped apostrophe
    // differs from the raw one, so the raw form must not occur anywhere on the page.
    EXPECT_EQ(page.find("O'Hara"), std::string::npos);
}

TEST(OgcApi, ItemsPagesAreLoggedAsDownloadsAndOtherAnswersAreNot) {
    Installation site(serviceOptions());
    // The landing page, the list of collections and a single feature are asked for first, while no
    // log file exists, so an entry by one of them cannot be taken for the items page's.
    request(site, "", "");
    request(site, "/collections", "");
    request(site, "/collections/sites/items/3", "");
    EXPECT_TRUE(site.logFiles().empty());
    const CgiResult items = request(site, "/collections/sites/items", "bbox=10,45,11,46&limit=2");
    ASSERT_EQ(statusOf(items), 200);
    // A refused items request must add nothing, which the count of one line at the end confirms.
    request(site, "/collections/sites/items", "limit=0");
    std::string lines;
    for (const auto& [name, text] : site.logFiles()) lines += text;
    // The entry names the address requested and then a query in the program's own terms: in, vw
    // and fmt=ogcapi are put before the client's parameters. The last two fields are the status
    // and the size of the body in bytes.
    EXPECT_NE(lines.find("\"/cgi-bin/queryPump/ogcapi/main/collections/sites/items\","
                         "\"?in=main&vw=sites&fmt=ogcapi&bbox=10,45,11,46&limit=2\",200," +
                         std::to_string(bodyOf(items).size()) + "\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
}

TEST(OgcApi, MaxResultSetRowsBoundsWhatIsServed) {
    InstallationOptions options = serviceOptions();
    // Twelve sites exceed a limit of 10, while the six of kind a stay within it.
    options.settings["MaxResultSetRows"] = "10";
    Installation site(options);
    // More rows than the limit: no numberMatched, and nothing past row 10.
    const std::string page = bodyOf(request(site, "/collections/sites/items", "offset=8&limit=8"));
    EXPECT_EQ(python(page, "(\"numberMatched\" in d, " + std::string(kIds) +
                               ", [l[\"rel\"] for l in d[\"links\"]])"),
              "(False, [9, 10], ['self', 'alternate', 'prev', 'collection'])");
    // Within the limit the count is known.
    EXPECT_EQ(
        python(bodyOf(request(site, "/collections/sites/items", "kind=a")), "d[\"numberMatched\"]"),
        "6");
}

TEST(OgcApi, AnInstanceWithoutTheServiceAnswersSuchPathsAsBefore) {
    InstallationOptions options = serviceOptions();
    options.settings.erase("OgcApi");
    Installation site(options);
    // The first query is empty, the second asks for a result page. PATH_INFO is the only
    // difference between the two requests compared, so it must have no effect on either.
    for (const std::string query : {"", "vw=sites&q=filter&go=go"}) {
        Environment plain{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}};
        Environment service = plain;
        service["PATH_INFO"] = "/ogcapi/main/collections";
        EXPECT_EQ(withoutTimestamps(site.run(service).out), withoutTimestamps(site.run(plain).out))
            << query;
    }
    // A path naming no listed instance is no service request either.
    Installation enabled(serviceOptions());
    Environment plain{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", ""}};
    Environment other = plain;
    other["PATH_INFO"] = "/ogcapi/elsewhere/collections";
    EXPECT_EQ(withoutTimestamps(enabled.run(other).out), withoutTimestamps(enabled.run(plain).out));
}

}  // namespace
