/*
 * Supplies the single page's texts and number format from the instance's settings. A caller takes
 * a label through pageWord and passes it to fillWords with values such as counts from
 * groupedNumber. The language tag decides the thousands separator, but not the default words,
 * which are English for every language.
 */
#include "pages/page_words.h"

#include <cctype>

namespace qp {
namespace {

using S = InstanceSettings;

// Ties a label to its default by pointer to member, so the table needs no label names and one
// lookup serves every label.
struct Word {
    Text S::*label;
    const char* english;
};

// The names in braces must match the keys that callers give fillWords, since an unmatched name
// stays visible in the page.
const Word kWords[] = {
    {&S::LabelPageHeading, "Query the data"},
    {&S::LabelWhere, "where"},
    {&S::LabelAnd, "and"},
    {&S::LabelQueryForm, "Query"},
    {&S::LabelResults, "Results"},
    {&S::LabelRowCount, "{total} rows"},
    {&S::LabelRowsRange, "rows {first}–{last} of {total}"},
    {&S::LabelRowsCapped, "first {shown} of more than {limit} rows"},
    {&S::LabelPage, "Page"},
    {&S::LabelFirstPage, "First page"},
    {&S::LabelPreviousPage, "Previous page"},
    {&S::LabelNextPage, "Next page"},
    {&S::LabelLastPage, "Last page"},
    {&S::LabelNoRows, "No rows match {conditions}."},
    {&S::LabelNoRowsAtAll, "This dataset holds no rows."},
    {&S::LabelNotANumber,
     "“{value}” is not a number, but {column} holds numbers: write it like 1234.5 or -12."},
    {&S::LabelNoSuchView, "The dataset “{view}” does not exist any more. Choose another one."},
    {&S::LabelNoSuchColumn, "The dataset “{view}” has no column “{column}” any more."},
    {&S::LabelTryAgain, "Try again"},
    {&S::LabelDownloads, "Download"},
    {&S::LabelPreparing, "Preparing…"},
    {&S::LabelReceived, "{received} received"},
    {&S::LabelColumns, "Columns"},
    {&S::LabelDescending, "descending"},
    {&S::LabelUpdateForm, "Update the form"},
    {&S::LabelAddCondition, "Add a row"},
    {&S::LabelShowValues, "Show the values"},
    {&S::LabelFilterValues, "Filter the values"},
    {&S::LabelClose, "Close"},
    {&S::LabelNullValue, "no value"},
    {&S::LabelFeaturesShown, "{shown} of {total} features shown"},
    {&S::LabelFramesLayout, "The classic layout with frames"},
    {&S::LabelValue, "Value"},
    {&S::LabelOperator, "Operator"},
    {&S::LabelColumn, "Column"},
    {&S::LabelArea, "Area (bbox)"},
    {&S::LabelAreaBox, "west, south, east, north (longitude, latitude)"},
    {&S::LabelInArea, "in the area “{box}”"},
    {&S::LabelAnyArea, "Any area"},
    {&S::LabelShowThisArea, "Show only this area"},
};

}  // namespace

std::string pageWord(const InstanceSettings& settings, Text InstanceSettings::*label) {
    const Text& text = settings.*label;
    // A label set to empty text counts as unset and gets the default. A label without a row in
    // kWords yields an empty string.
    if (text && !text->empty()) return *text;
    for (const Word& word : kWords)
        if (word.label == label) return word.english;
    return std::string();
}

// Copies the text in one pass from left to right. With total = 12, "{total} rows" becomes "12
// rows". Inserted values are not searched again, so braces inside a value stay as they are.
std::string fillWords(std::string_view text,
                      std::initializer_list<std::pair<std::string_view, std::string>> values) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('{', at);
        if (open == std::string_view::npos) break;
        const size_t close = text.find('}', open);
        // An opening brace that is never closed ends the search; the remaining text, brace
        // included, is copied after the loop.
        if (close == std::string_view::npos) break;
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const std::string* value = nullptr;
        // Runs through all pairs without stopping, so the last of two equal keys wins.
        for (const auto& [key, replacement] : values)
            if (key == name) value = &replacement;
        out.append(text.substr(at, open - at));
        // An unknown name is written back with its braces.
        if (value)
            out += *value;
        else
            out.append(text.substr(open, close - open + 1));
        at = close + 1;
    }
    out.append(text.substr(at));
    return out;
}

std::string pageLanguage(const InstanceSettings& settings) {
    std::string tag;
    if (settings.Language)
        for (char c : *settings.Language)
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') tag += c;
    // Other characters are dropped, not replaced; a tag with nothing left counts as unset.
    return tag.empty() ? "en" : tag;
}

bool writesDecimalComma(const InstanceSettings& settings) {
    const std::string tag = pageLanguage(settings);
    // Only the part before the first "-" decides: "pt-BR" is looked up as "pt". Without a "-",
    // find returns npos and substr keeps the whole tag.
    const std::string primary = tag.substr(0, tag.find('-'));
    for (const char* comma :
         {"it", "de", "fr", "es", "pt", "nl", "da", "sv", "nb", "nn", "no", "fi", "pl", "cs",
          "sk", "sl", "hr", "ro", "ru", "uk", "tr", "el", "hu", "bg", "lt", "lv", "et", "ca"})
        if (equalsIgnoreCase(primary, comma)) return true;
    return false;
}

std::string groupedNumber(const InstanceSettings& settings, long long value) {
    const std::string digits = std::to_string(value < 0 ? -value : value);
    // Where the comma marks decimals, the point groups thousands.
    const char separator = writesDecimalComma(settings) ? '.' : ',';
    std::string out = value < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes where the digits left are a multiple of three: 1234567 gets one with
        // six left and one with three, giving "1,234,567". The test for i > 0 keeps 123456 from
        // starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

}  // namespace qp
