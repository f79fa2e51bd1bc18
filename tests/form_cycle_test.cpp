// The form cycle through the driver, as a browser drives it: read the
// fields of the drawn form, change one, submit the whole form, and look at
// the page that comes back. A form submitted unchanged must come back
// unchanged.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

using namespace qptest;

namespace {

std::string decodeEntities(const std::string& text) {
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (auto [entity, plain] : entities) {
            std::string e = entity;
            if (text.compare(i, e.size(), e) == 0) {
                out += plain;
                i += e.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

std::string formEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c == ' ')
            out.push_back('+');
        else if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out.push_back(static_cast<char>(c));
        else
            out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

// The fields a browser submits for the form of a page, in document order:
// hidden and text inputs (read-only ones too) and the selected option of
// every select (the first option when none is marked). Buttons are sent only
// when clicked.
class Form {
  public:
    explicit Form(const std::string& page) {
        size_t at = 0;
        while (true) {
            const size_t input = page.find("<input ", at), select = page.find("<select ", at);
            if (input == std::string::npos && select == std::string::npos) break;
            if (input < select) {
                const std::string tag = page.substr(input, page.find('>', input) - input);
                at = input + tag.size();
                if (tag.find("type=\"hidden\"") == std::string::npos &&
                    tag.find("type=\"text\"") == std::string::npos)
                    continue;
                fields_.emplace_back(attribute(tag, "name"), attribute(tag, "value"));
                continue;
            }
            const std::string tag = page.substr(select, page.find('>', select) - select);
            const size_t close = page.find("</select>", select);
            const std::string options = page.substr(select, close - select);
            at = close;
            std::string chosen;
            bool first = true, marked = false;
            for (size_t o = options.find("<option "); o != std::string::npos;
                 o = options.find("<option ", o + 1)) {
                const std::string option = options.substr(o, options.find('>', o) - o);
                const bool selected = option.starts_with("<option selected=\"1\"");
                if (first || (!marked && selected)) chosen = attribute(option, "value");
                marked = marked || selected;
                first = false;
            }
            fields_.emplace_back(attribute(tag, "name"), chosen);
        }
    }

    // Sets a field (the first of that name), or appends it.
    Form& set(const std::string& field, const std::string& text) {
        for (auto& [name, value] : fields_) {
            if (name == field) {
                value = text;
                return *this;
            }
        }
        fields_.emplace_back(field, text);
        return *this;
    }

    std::string get(const std::string& field) const {
        for (auto& [name, value] : fields_)
            if (name == field) return value;
        return "<absent>";
    }

    std::string query() const {
        std::string q;
        for (auto& [name, value] : fields_) {
            if (!q.empty()) q += "&";
            q += name + "=" + formEncode(value);
        }
        return q;
    }

  private:
    // The decoded value of an attribute of a tag, empty when it is absent.
    static std::string attribute(const std::string& tag, const std::string& name) {
        const size_t at = tag.find(name + "=\"");
        if (at == std::string::npos) return "";
        const size_t start = at + name.size() + 2;
        return decodeEntities(tag.substr(start, tag.find('"', start) - start));
    }

    std::vector<std::pair<std::string, std::string>> fields_;
};

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class FormCycle : public ::testing::Test {
  protected:
    // Submits the form's fields, with `extra` (a clicked button) after them.
    std::string submit(const Form& form, const std::string& extra = "") {
        std::string q = form.query() + extra;
        CgiResult r = install_.get(q);
        EXPECT_EQ(r.err, "") << q;
        return r.out;
    }
    // Submitting a form unchanged draws the same form again.
    void expectFixedPoint(const std::string& page) { EXPECT_EQ(submit(Form(page)), page); }
    Installation install_;
};

TEST_F(FormCycle, FilterFormThroughItsChanges) {
    EXPECT_EQ(responseBody(install_.get("").out), includeText("frame.inc"));
    std::string start = install_.get("in=main&target=form").out;
    EXPECT_EQ(Form(start).get("cvw"), "--- none ---");
    // The start form carries cvw, so submitting it untouched redraws it.
    expectFixedPoint(start);

    // Choosing a view redraws the form for it.
    std::string roads = submit(Form(start).set("vw", "roads"));
    EXPECT_NE(roads.find("<option selected=\"1\" value=\"roads\">roads</option>\n"),
              std::string::npos);
    EXPECT_EQ(Form(roads).get("cvw"), "roads");
    EXPECT_EQ(Form(roads).get("cnt"), "1");
    EXPECT_NE(roads.find("<option value=\"lanes\">lanes</option>\n"), std::string::npos);
    EXPECT_NE(roads.find("<option value=\"shp\">Shapefile (zip)</option>\n"), std::string::npos);
    expectFixedPoint(roads);

    // A column and an operator make the row active.
    std::string active = submit(Form(roads).set("c0", "name").set("x0", "sw"));
    EXPECT_NE(active.find("<input class=\"params_input\" type=\"text\" name=\"v0\" id=\"v0\" "
                          "size=\"30\"></td>\n"),
              std::string::npos);
    EXPECT_NE(active.find("searchFieldValueFilter('c0','v0')"), std::string::npos);

    // addf adds a row; the add button moves to it.
    std::string two = submit(Form(active).set("v0", "Via \"1\""), "&addf.x=4&addf.y=7");
    EXPECT_EQ(Form(two).get("cnt"), "2");
    EXPECT_EQ(Form(two).get("v0"), "Via \"1\"");
    EXPECT_EQ(countOf(two, "name=\"addf\""), 1u);
    EXPECT_LT(two.find("name=\"c1\""), two.find("name=\"addf\""));
    expectFixedPoint(two);

    // gu answers with the Get-URL page of the drawn query.
    CgiResult url = install_.get(Form(two).query() + "&gu=Get+URL");
    EXPECT_EQ(responseBody(url.out),
              includeText("geturl_header.inc") +
                  "/cgi-bin/queryPump?in=main&amp;vw=roads&amp;q=filter&amp;cnt=1&amp;c0=name"
                  "&amp;x0=sw&amp;v0=Via+%221%22&amp;fmt=html&amp;go=go" +
                  includeText("geturl_footer.inc"));

    // f answers with the help page for the row's column, under the other
    // rows' conditions (the fields the help script sends).
    Form help = Form(two).set("v0", "Via");
    CgiResult values = install_.get(help.query() + "&f=v1&c=lanes");
    EXPECT_NE(values.out.find("<li>name starts with Via</li>\n"), std::string::npos);
    EXPECT_EQ(countOf(values.out, "<td class=\"result_num_even_row\">(2)</td>"), 2u);
    EXPECT_EQ(countOf(values.out, "<td class=\"result_num_odd_row\">(2)</td>"), 2u);

    // Another view: the counts start again, so does the drawn form, which
    // shows exactly the rows its hidden count carries.
    std::string towns = submit(Form(two).set("vw", "towns"));
    EXPECT_EQ(Form(towns).get("cvw"), "towns");
    EXPECT_EQ(Form(towns).get("cnt"), "1");
    EXPECT_EQ(countOf(towns, "<td class=\"params_label\">and by</td>"), 0u);
    EXPECT_EQ(countOf(towns, "name=\"addf\""), 1u);
    expectFixedPoint(towns);

    // Another mode: the aggregate form with one group and one aggregate row.
    std::string aggregate = submit(Form(two).set("q", "aggregate"));
    EXPECT_EQ(Form(aggregate).get("cqy"), "aggregate");
    EXPECT_EQ(Form(aggregate).get("cntg"), "1");
    EXPECT_EQ(Form(aggregate).get("cnta"), "1");
    EXPECT_EQ(Form(aggregate).get("cnt"), "<absent>");
    expectFixedPoint(aggregate);

    // rst answers with the frame page.
    EXPECT_EQ(responseBody(submit(Form(two), "&rst=Reset")), includeText("frame.inc"));
}

TEST_F(FormCycle, AggregateFormThroughItsChanges) {
    std::string start = install_.get("in=main&q=aggregate&vw=towns&target=form").out;
    std::string grouped =
        submit(Form(start).set("gc0", "region").set("gx0", "eq").set("gv0", "North"),
               "&addg.x=1&addg.y=1");
    EXPECT_EQ(Form(grouped).get("cntg"), "2");
    EXPECT_EQ(Form(grouped).get("gv0"), "North");
    EXPECT_EQ(countOf(grouped, "name=\"addg\""), 1u);
    EXPECT_LT(grouped.find("name=\"gc1\""), grouped.find("name=\"addg\""));
    expectFixedPoint(grouped);

    std::string aggregated =
        submit(Form(grouped).set("ac0", "population").set("af0", "sum").set("hc0", "gt"),
               "&adda.x=1&adda.y=1");
    EXPECT_EQ(Form(aggregated).get("cnta"), "2");
    EXPECT_NE(aggregated.find("<input class=\"params_input\" type=\"text\" name=\"hv0\" "
                              "size=\"30\"></td>\n"),
              std::string::npos);
    EXPECT_LT(aggregated.find("name=\"ac1\""), aggregated.find("name=\"adda\""));
    expectFixedPoint(aggregated);

    // The Shapefile is never offered in this mode, the SpatiaLite is.
    EXPECT_EQ(aggregated.find("value=\"shp\""), std::string::npos);
    EXPECT_NE(aggregated.find("value=\"sqlite\""), std::string::npos);

    CgiResult url = install_.get(Form(aggregated).set("hv0", "1000").query() + "&gu=1");
    EXPECT_EQ(responseBody(url.out),
              includeText("geturl_header.inc") +
                  "/cgi-bin/queryPump?in=main&amp;vw=towns&amp;q=aggregate&amp;cntg=1"
                  "&amp;gc0=region&amp;gx0=eq&amp;gv0=North&amp;cnta=1&amp;ac0=population"
                  "&amp;af0=sum&amp;hc0=gt&amp;hv0=1000&amp;fmt=html&amp;go=go" +
                  includeText("geturl_footer.inc"));
}

}  // namespace
