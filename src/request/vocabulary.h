// The vocabulary of conditions and aggregates: every operator and every
// aggregate function with its code in the URL and the form, its SQL word,
// the shape of its operand and the label setting that names it. Decoding,
// the query URL, the SQL builders, the help page and the option lists all
// read these tables, so a word is changed in one place.
#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"
#include "support/text.h"

namespace qp {

// Operator codes of filter, group and HAVING conditions.
enum Operator : int {
    OpAny = 0,
    OpEq = 1,
    OpNe = 2,
    OpGt = 3,
    OpGe = 4,
    OpLt = 5,
    OpLe = 6,
    OpLike = 7,
    OpNotLike = 8,
    OpStartsWith = 9,
    OpNotStartsWith = 10,
    OpEndsWith = 11,
    OpNotEndsWith = 12,
    OpIsNull = 13,
    OpIsNotNull = 14,
};

// Aggregate function codes.
enum Function : int {
    FnNone = 0,
    FnSum = 1,
    FnAvg = 2,
    FnCount = 3,
    FnMin = 4,
    FnMax = 5,
};

// How a condition's value becomes the operand of its SQL word.
enum class Operand {
    None,        // no value (any, IS NULL, IS NOT NULL)
    Value,       // the value itself
    Contains,    // %value%
    StartsWith,  // value%
    EndsWith,    // %value
};

struct OperatorWord {
    const char* urlCode;      // the x/gx/hc field's value; "none" for any
    const char* optionValue;  // the value of its option in the form ("any" for any)
    const char* sqlWord;      // "" for any
    Operand operand;
    Text InstanceSettings::*label;
};

struct FunctionWord {
    const char* urlCode;      // the af field's value; "none" for no function
    const char* optionValue;  // the value of its option in the form ("any" for none)
    const char* sqlWord;      // "" for no function
    Text InstanceSettings::*label;
};

// The word of a code; a code outside the table is any / no function.
const OperatorWord& operatorWord(int op);
const FunctionWord& functionWord(int function);

// Codes from their URL texts (case-sensitive); any other text, "none"
// included, is any / no function.
int operatorCode(std::string_view text);
int functionCode(std::string_view text);
// The URL texts of the codes ("none" outside the table).
const char* operatorText(int code);
const char* functionText(int code);

// The SQL operator word of an operator code ("=", "LIKE", "IS NULL", ...).
const char* sqlOperator(int op);
// The SQL function name of a function code ("sum", ...; "" for none).
const char* sqlFunction(int function);
// Whether the operator takes a value (all but any, in and inn).
bool operatorTakesValue(int op);
// The operand of an operator with a value: the value itself or, for the
// LIKE operators, its contains / starts-with / ends-with pattern. Wildcards
// inside the value stay wildcards.
std::string operandOf(int op, const std::string& value);
// True when a condition with this operator restricts anything: the
// operator is not any and, when it takes a value, the value is there.
bool conditionApplies(int op, bool hasValue);

// The label settings that name the codes in the forms and the help page.
const Text& operatorLabel(const InstanceSettings& settings, int op);
const Text& functionLabel(const InstanceSettings& settings, int function);

}  // namespace qp
