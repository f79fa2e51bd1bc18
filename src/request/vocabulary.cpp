/*
 * Translates between the operator and function codes, their URL texts, their SQL words and their
 * label settings. Two constant tables hold all of it, and lookups go through operatorWord and
 * functionWord, which index them by code. A code outside a table is answered with entry 0, so
 * callers can pass an unchecked number without reading past the end. The reverse lookups search
 * the same tables by URL text.
 */
#include "request/vocabulary.h"

#include <iterator>

#include "support/sqlite_handles.h"

namespace qp {
namespace {

using S = InstanceSettings;

// In code order: the table index is the operator code.
const OperatorWord kOperators[] = {
    {"none", "any", "", Operand::None, &S::LabelAnyValue},
    {"eq", "eq", "=", Operand::Value, &S::LabelEqual},
    {"ne", "ne", "<>", Operand::Value, &S::LabelNotEqual},
    {"gt", "gt", ">", Operand::Value, &S::LabelGreater},
    {"ge", "ge", ">=", Operand::Value, &S::LabelGreaterEqual},
    {"lt", "lt", "<", Operand::Value, &S::LabelLesser},
    {"le", "le", "<=", Operand::Value, &S::LabelLesserEqual},
    {"lk", "lk", "LIKE", Operand::Contains, &S::LabelLike},
    {"nlk", "nlk", "NOT LIKE", Operand::Contains, &S::LabelNotLike},
    {"sw", "sw", "LIKE", Operand::StartsWith, &S::LabelStartsWith},
    {"nsw", "nsw", "NOT LIKE", Operand::StartsWith, &S::LabelNotStartsWith},
    {"ew", "ew", "LIKE", Operand::EndsWith, &S::LabelEndsWith},
    {"new", "new", "NOT LIKE", Operand::EndsWith, &S::LabelNotEndsWith},
    {"in", "in", "IS NULL", Operand::None, &S::LabelIsNull},
    {"inn", "inn", "IS NOT NULL", Operand::None, &S::LabelIsNotNull},
};
// This catches a missing or extra entry but not two swapped ones, which would compile and give
// each code the other's words.
static_assert(std::size(kOperators) == OpIsNotNull + 1);

// In code order: the table index is the function code.
const FunctionWord kFunctions[] = {
    {"none", "any", "", &S::LabelFunctionNone},
    {"sum", "sum", "sum", &S::LabelFunctionSum},
    {"avg", "avg", "avg", &S::LabelFunctionAvg},
    {"count", "count", "count", &S::LabelFunctionCount},
    {"min", "min", "min", &S::LabelFunctionMin},
    {"max", "max", "max", &S::LabelFunctionMax},
};
// Checks the number of entries only; their order must be kept by hand to match the Function codes.
static_assert(std::size(kFunctions) == FnMax + 1);

bool isOperator(int op) {
    return op >= OpAny && op <= OpIsNotNull;
}

}  // namespace

const OperatorWord& operatorWord(int op) {
    return kOperators[isOperator(op) ? op : OpAny];
}

const FunctionWord& functionWord(int function) {
    return kFunctions[function >= FnNone && function <= FnMax ? function : FnNone];
}

int operatorCode(std::string_view text) {
    // The search starts after entry 0, because "none" and unknown texts both end in the OpAny
    // below. "in" gives 13, the code for IS NULL.
    for (int code = OpEq; code <= OpIsNotNull; ++code)
        if (text == kOperators[code].urlCode) return code;
    return OpAny;
}

int functionCode(std::string_view text) {
    for (int code = FnSum; code <= FnMax; ++code)
        if (text == kFunctions[code].urlCode) return code;
    return FnNone;
}

const char* operatorText(int code) {
    return operatorWord(code).urlCode;
}

const char* functionText(int code) {
    return functionWord(code).urlCode;
}

const char* sqlOperator(int op) {
    return operatorWord(op).sqlWord;
}

const char* sqlFunction(int function) {
    return functionWord(function).sqlWord;
}

bool operatorTakesValue(int op) {
    return operatorWord(op).operand != Operand::None;
}

// The doubled percent signs print one literal percent each: "ab" becomes "%ab%" for lk, "ab%" for
// sw and "%ab" for ew. The negated operators use the same patterns, since the NOT is part of their
// SQL word.
std::string operandOf(int op, const std::string& value) {
    switch (operatorWord(op).operand) {
        case Operand::Contains:
            return sqlFormat("%%%s%%", value.c_str());
        case Operand::StartsWith:
            return sqlFormat("%s%%", value.c_str());
        case Operand::EndsWith:
            return sqlFormat("%%%s", value.c_str());
        // Covers the plain comparisons and also the operators without an operand, which get the
        // value back unchanged.
        default:
            return value;
    }
}

bool conditionApplies(int op, bool hasValue) {
    // The range test is needed although operatorWord accepts any code: 99 differs from OpAny and
    // is looked up as taking no value, so without the test it would count as a condition.
    return isOperator(op) && op != OpAny && (hasValue || !operatorTakesValue(op));
}

const Text& operatorLabel(const InstanceSettings& settings, int op) {
    // The table stores a pointer to a settings member, so one table serves every instance. The
    // result refers into the given settings and is valid only as long as they are.
    return settings.*operatorWord(op).label;
}

const Text& functionLabel(const InstanceSettings& settings, int function) {
    return settings.*functionWord(function).label;
}

}  // namespace qp
