// The words of the single page: every text it writes of its own comes from
// a label of the instance, or its English default when the label is unset.
// Labels are the administrator's markup, written as they are; placeholders
// "{name}" inside them are filled with escaped texts by fillWords.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "config/settings.h"

namespace qp {

// The label, or its English default.
std::string pageWord(const InstanceSettings& settings, Text InstanceSettings::*label);

// The text with each "{name}" replaced by its value (values as given: the
// caller escapes them).
std::string fillWords(std::string_view text,
                      std::initializer_list<std::pair<std::string_view, std::string>> values);

// The instance's language tag ("en" when unset), letters, digits and "-" only.
std::string pageLanguage(const InstanceSettings& settings);
// True for languages that write a decimal comma (Italian, German, French, ...).
bool writesDecimalComma(const InstanceSettings& settings);
// An integer with the language's thousands separator: "2,000" or "2.000".
std::string groupedNumber(const InstanceSettings& settings, long long value);

}  // namespace qp
