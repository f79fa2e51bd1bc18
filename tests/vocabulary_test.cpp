// The one vocabulary of conditions and aggregates: each operator and function
// is named by the label element the administrator writes for it, and the
// operand shapes and the "restricts anything" rule that every SQL builder,
// the query URL and the help page share.
#include "request/vocabulary.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/instance_config.h"
#include "support/harness.h"

using namespace qp;

namespace {

TEST(Vocabulary, EveryCodeIsNamedByItsOwnLabelElement) {
    const std::map<int, std::string> operators = {
        {OpAny, "LabelAnyValue"},
        {OpEq, "LabelEqual"},
        {OpNe, "LabelNotEqual"},
        {OpGt, "LabelGreater"},
        {OpGe, "LabelGreaterEqual"},
        {OpLt, "LabelLesser"},
        {OpLe, "LabelLesserEqual"},
        {OpLike, "LabelLike"},
        {OpNotLike, "LabelNotLike"},
        {OpStartsWith, "LabelStartsWith"},
        {OpNotStartsWith, "LabelNotStartsWith"},
        {OpEndsWith, "LabelEndsWith"},
        {OpNotEndsWith, "LabelNotEndsWith"},
        {OpIsNull, "LabelIsNull"},
        {OpIsNotNull, "LabelIsNotNull"},
    };
    const std::map<int, std::string> functions = {
        {FnNone, "LabelFunctionNone"},   {FnSum, "LabelFunctionSum"}, {FnAvg, "LabelFunctionAvg"},
        {FnCount, "LabelFunctionCount"}, {FnMin, "LabelFunctionMin"}, {FnMax, "LabelFunctionMax"},
    };
    // Every label element holds its own name, read as the program reads it.
    qptest::InstallationOptions options;
    for (const auto& [code, element] : operators) options.settings[element] = element;
    for (const auto& [code, element] : functions) options.settings[element] = element;
    qptest::Installation installation(options);
    InstanceSettings settings;
    ASSERT_EQ(readInstanceConfig(installation.instancePath, settings), 1);

    for (const auto& [code, element] : operators)
        EXPECT_EQ(operatorLabel(settings, code), Text(element)) << code;
    for (const auto& [code, element] : functions)
        EXPECT_EQ(functionLabel(settings, code), Text(element)) << code;
    // Codes outside the tables read as any / no function.
    EXPECT_EQ(operatorLabel(settings, 15), Text("LabelAnyValue"));
    EXPECT_EQ(functionLabel(settings, -1), Text("LabelFunctionNone"));
}

TEST(Vocabulary, OperandsAndWhenAConditionApplies) {
    struct Case {
        int op;
        const char* sql;
        const char* operand;  // of the value "a_b"; nullptr: the operator takes none
    };
    const Case cases[] = {
        {OpAny, "", nullptr},
        {OpEq, "=", "a_b"},
        {OpNe, "<>", "a_b"},
        {OpGt, ">", "a_b"},
        {OpGe, ">=", "a_b"},
        {OpLt, "<", "a_b"},
        {OpLe, "<=", "a_b"},
        {OpLike, "LIKE", "%a_b%"},
        {OpNotLike, "NOT LIKE", "%a_b%"},
        {OpStartsWith, "LIKE", "a_b%"},
        {OpNotStartsWith, "NOT LIKE", "a_b%"},
        {OpEndsWith, "LIKE", "%a_b"},
        {OpNotEndsWith, "NOT LIKE", "%a_b"},
        {OpIsNull, "IS NULL", nullptr},
        {OpIsNotNull, "IS NOT NULL", nullptr},
        {15, "", nullptr},
        {-1, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        EXPECT_STREQ(sqlOperator(c.op), c.sql);
        EXPECT_EQ(operatorTakesValue(c.op), c.operand != nullptr);
        if (c.operand) {
            EXPECT_EQ(operandOf(c.op, "a_b"), c.operand);
        }
        const bool real = c.op > OpAny && c.op <= OpIsNotNull;
        EXPECT_EQ(conditionApplies(c.op, true), real);
        EXPECT_EQ(conditionApplies(c.op, false), real && !c.operand);
    }
    EXPECT_STREQ(sqlFunction(FnAvg), "avg");
    EXPECT_STREQ(sqlFunction(FnNone), "");
    EXPECT_STREQ(sqlFunction(9), "");
    // The form's option values: any for no operator and no function.
    EXPECT_STREQ(operatorWord(OpAny).optionValue, "any");
    EXPECT_STREQ(functionWord(FnNone).optionValue, "any");
    EXPECT_STREQ(operatorWord(OpNotEndsWith).optionValue, "new");
}

}  // namespace
