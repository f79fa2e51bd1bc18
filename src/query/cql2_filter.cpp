/*
 * Compiles a CQL2 text filter into one SQL condition in which the filter's literal values are
 * numbered parameters. The whole text is cut into tokens first; a recursive descent then walks
 * them, one method per precedence level from OR down to a single predicate, each returning its
 * finished piece of SQL. Parameter values and WKT texts collect in members while the pieces are
 * built, so the order of parsing is the order of binding. A syntax error at any depth is thrown as
 * a Failure and becomes the error text of the result.
 */
#include "query/cql2_filter.h"

#include <charconv>
#include <cstring>
#include <optional>

#include "request/vocabulary.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {

namespace {

// Keywords have no kind of their own: they are Words, recognised ignoring case where the grammar
// looks for them. A QuotedName is never taken for a keyword, so a column called "in" can be
// reached by quoting it.
enum class Tok { End, Word, QuotedName, String, Number, Punct };

struct Token {
    Tok kind = Tok::End;
    std::string text;  // the word, the unquoted name or string, the number, the punctuation
    size_t at = 0;     // position in the filter, from 0
};

// Nesting deeper than this is refused rather than recursed into.
constexpr int kMaxDepth = 64;

// Bytes from 0x80 up count as letters, so UTF-8 names need no quotes. The parameter is unsigned
// because a plain char may be negative for those bytes. Digits and the dot can continue a word but
// not start one.
bool isWordStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool isWordPart(unsigned char c) {
    return isWordStart(c) || (c >= '0' && c <= '9') || c == '.';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Thrown by the parsing methods and caught in run, so it does not leave the compiler.
struct Failure {
    std::string message;
};

// Good for one filter only: run moves the collected values out and nothing resets the position or
// the token list. The text and the schema are referred to, not copied, and must outlive the
// object.
class Compiler {
  public:
    Compiler(std::string_view text, const Cql2Schema& schema, int firstParameter)
        : text_(text), schema_(schema), nextParameter_(firstParameter) {}

    Cql2Result run() {
        Cql2Result result;
        try {
            tokenize();
            // The End token is always there, so a single token means an empty or blank filter.
            if (tokens_.size() == 1) fail(0, "the filter is empty");
            std::string sql = orExpression(0);
            // The descent stops at the first token it cannot use; without this check the rest of a
            // filter such as a = 1 b = 2 would be dropped silently.
            if (peek().kind != Tok::End) fail(peek().at, "unexpected " + describe(peek()));
            // Reached only when the whole filter has parsed, so a failed run hands out no partial
            // condition, values or geometries.
            result.ok = true;
            result.condition.sql = std::move(sql);
            result.condition.values = std::move(values_);
            result.geometries = std::move(geometries_);
        } catch (const Failure& failure) {
            result.error = failure.message;
        }
        return result;
    }

  private:
    // Token positions count from 0 and messages from 1, hence the added one.
    [[noreturn]] void fail(size_t at, const std::string& what) {
        throw Failure{sqlFormat("%s (at character %d)", what.c_str(), static_cast<int>(at + 1))};
    }
    [[noreturn]] void unsupported(size_t at, const std::string& construct) {
        throw Failure{sqlFormat("unsupported CQL2 construct: %s (at character %d)",
                                construct.c_str(), static_cast<int>(at + 1))};
    }

    // Splits the whole text before any parsing, which lets the parser look ahead freely. The list
    // ends with exactly one End token, placed at the end of the text; peek and next rely on it.
    void tokenize() {
        size_t i = 0;
        const size_t n = text_.size();
        while (true) {
            while (i < n &&
                   (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r'))
                ++i;
            Token token;
            token.at = i;
            if (i >= n) {
                tokens_.push_back(token);
                return;
            }
            const char c = text_[i];
            if (c == '\'') {
                token.kind = Tok::String;
                ++i;
                while (true) {
                    if (i >= n) fail(token.at, "a text literal is not closed");
                    if (text_[i] == '\'') {
                        // A doubled quote inside the literal stands for one quote: 'it''s' gives
                        // the text it's. Only a quote not followed by another closes the literal.
                        if (i + 1 < n && text_[i + 1] == '\'') {
                            token.text.push_back('\'');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    token.text.push_back(text_[i++]);
                }
            } else if (c == '"') {
                token.kind = Tok::QuotedName;
                ++i;
                while (true) {
                    if (i >= n) fail(token.at, "a quoted property name is not closed");
                    if (text_[i] == '"') {
                        if (i + 1 < n && text_[i + 1] == '"') {
                            token.text.push_back('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    token.text.push_back(text_[i++]);
                }
                // An empty text literal is a valid value, but an empty name can match no property.
                if (token.text.empty()) fail(token.at, "an empty quoted property name");
            } else if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(text_[i + 1]))) {
                token.kind = Tok::Number;
                while (i < n && isDigit(text_[i])) token.text.push_back(text_[i++]);
                if (i < n && text_[i] == '.') {
                    token.text.push_back(text_[i++]);
                    while (i < n && isDigit(text_[i])) token.text.push_back(text_[i++]);
                }
                if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
                    // The exponent is taken only when a digit follows the e and its optional sign.
                    // In 2e+5 all four characters join the number; in 2e the e stays behind and
                    // the check below refuses it.
                    size_t j = i + 1;
                    if (j < n && (text_[j] == '+' || text_[j] == '-')) ++j;
                    if (j < n && isDigit(text_[j])) {
                        token.text.append(text_.substr(i, j - i));
                        i = j;
                        while (i < n && isDigit(text_[i])) token.text.push_back(text_[i++]);
                    }
                }
                // A number must end before any word character, so 12abc and 1.2.3 are errors
                // rather than two adjacent tokens.
                if (i < n && isWordPart(static_cast<unsigned char>(text_[i])))
                    fail(token.at, "a malformed number");
            } else if (isWordStart(static_cast<unsigned char>(c))) {
                token.kind = Tok::Word;
                while (i < n && isWordPart(static_cast<unsigned char>(text_[i])))
                    token.text.push_back(text_[i++]);
            } else {
                token.kind = Tok::Punct;
                // Tried before the single characters, otherwise <= would be read as < and then =.
                // The pairs != and || are cut out as tokens although the grammar accepts neither,
                // so that the parser can name them in its message.
                static const char* const kTwo[] = {"<>", "<=", ">=", "!=", "||"};
                bool two = false;
                for (const char* p : kTwo)
                    if (i + 1 < n && text_[i] == p[0] && text_[i + 1] == p[1]) two = true;
                if (two) {
                    token.text = std::string(text_.substr(i, 2));
                    i += 2;
                } else if (std::strchr("()=<>,+-*/%[]", c) && c != '\0') {
                    // The test for a zero character is needed because strchr also finds the
                    // terminator of its list, which would let a NUL byte in the filter pass as
                    // punctuation.
                    token.text = std::string(1, c);
                    ++i;
                } else {
                    fail(i, sqlFormat("an unexpected character '%s'", std::string(1, c).c_str()));
                }
            }
            tokens_.push_back(std::move(token));
        }
    }

    // Looking past the end yields the End token, so callers need no bounds check. The reference
    // stays valid during parsing because the token list no longer changes after tokenize.
    const Token& peek(size_t ahead = 0) const {
        const size_t at = position_ + ahead;
        return tokens_[at < tokens_.size() ? at : tokens_.size() - 1];
    }
    // Returns a copy and never moves beyond End, so reading on at the end of the filter keeps
    // giving End.
    Token next() {
        Token token = peek();
        if (position_ < tokens_.size() - 1) ++position_;
        return token;
    }
    bool isKeyword(const Token& token, const char* word) const {
        return token.kind == Tok::Word && equalsIgnoreCase(token.text, word);
    }
    bool isPunct(const Token& token, const char* p) const {
        return token.kind == Tok::Punct && token.text == p;
    }
    bool acceptKeyword(const char* word) {
        if (!isKeyword(peek(), word)) return false;
        next();
        return true;
    }
    void expectPunct(const char* p) {
        if (!isPunct(peek(), p))
            fail(peek().at, sqlFormat("expected '%s' instead of ", p) + describe(peek()));
        next();
    }
    std::string describe(const Token& token) const {
        switch (token.kind) {
            case Tok::End:
                return "the end of the filter";
            case Tok::String:
                return "a text literal";
            case Tok::Number:
                return "the number " + token.text;
            case Tok::QuotedName:
            case Tok::Word:
                return "'" + token.text + "'";
            default:
                return "'" + token.text + "'";
        }
    }

    // The only place that hands out parameter numbers, which keeps them in step with the values:
    // with a first parameter of 3, the values at index 0 and 1 are ?3 and ?4. Each call must
    // therefore end up in the SQL exactly once.
    std::string parameter(SqlValue value) {
        values_.push_back(std::move(value));
        return sqlFormat("?%d", nextParameter_++);
    }

    // Lowest precedence. With predicates A, B and C, the filter A OR B AND C becomes (A OR (B AND
    // C)), since andExpression takes B AND C whole before OR is looked for again. Chains are
    // wrapped from the left, so the grouping does not depend on SQLite's own precedence.
    std::string orExpression(int depth) {
        // Parentheses and NOT each add a level, and both count against the same limit; chains of
        // AND and OR loop at one level and do not.
        if (depth > kMaxDepth) fail(peek().at, "the filter is nested too deeply");
        std::string sql = andExpression(depth);
        while (acceptKeyword("OR")) sql = "(" + sql + " OR " + andExpression(depth) + ")";
        return sql;
    }

    std::string andExpression(int depth) {
        std::string sql = notExpression(depth);
        while (acceptKeyword("AND")) sql = "(" + sql + " AND " + notExpression(depth) + ")";
        return sql;
    }

    // NOT binds tighter than AND: NOT A AND B becomes ((NOT A) AND B).
    std::string notExpression(int depth) {
        if (acceptKeyword("NOT")) {
            // Checked here as well because a run of NOTs recurses without passing through
            // orExpression.
            if (depth + 1 > kMaxDepth) fail(peek().at, "the filter is nested too deeply");
            return "(NOT " + notExpression(depth + 1) + ")";
        }
        return primary(depth);
    }

    // Tells apart the three things that can stand where a condition is expected: a parenthesised
    // condition, a spatial, temporal or array operator written like a function, and an ordinary
    // predicate.
    std::string primary(int depth) {
        const Token& token = peek();
        // A parenthesis here always opens a condition, not a value, so (a) = 1 fails at the
        // closing parenthesis, where a comparison is expected. The inner SQL needs no further
        // parentheses, as each condition comes back already wrapped.
        if (isPunct(token, "(")) {
            next();
            std::string sql = orExpression(depth + 1);
            expectPunct(")");
            return sql;
        }
        if (token.kind == Tok::Word && isPunct(peek(1), "(")) {
            const std::string word = token.text;
            if (equalsIgnoreCase(word, "S_INTERSECTS")) return intersects();
            // Operators are sorted by their prefix letter, with 0x20 folding it to lower case:
            // T_AFTER( is reported as a temporal operator. Other names followed by a parenthesis
            // go on to predicate, where scalar judges them as functions.
            if (word.size() > 2 && word[1] == '_') {
                const char kind = static_cast<char>(word[0] | 0x20);
                if (kind == 's') unsupported(token.at, "spatial operator " + word);
                if (kind == 't') unsupported(token.at, "temporal operator " + word);
                if (kind == 'a') unsupported(token.at, "array operator " + word);
            }
        }
        return predicate();
    }

    // One operand of a comparison: a property (its quoted column) or a
    // literal (a parameter). `literal` tells which.
    struct Scalar {
        std::string sql;
        bool literal = false;
        bool boolean = false;  // TRUE or FALSE
        size_t at = 0;
    };

    // Looks the name up ignoring ASCII case and trailing blanks, and writes the schema's spelling
    // instead of the filter's. Only names from the schema thus reach the SQL; the first match wins
    // and an unknown name ends the compilation.
    std::string column(const Token& token) {
        for (const std::string& name : schema_.columns)
            if (equalsIgnoreCase(trimTrailingBlanks(name), trimTrailingBlanks(token.text)))
                return "\"" + quotedName(name) + "\"";
        fail(token.at, "unknown property '" + token.text + "'");
    }

    // Reads one operand and then looks at the token after it, so a construct this compiler leaves
    // out is named instead of ending in a general syntax error.
    Scalar scalar() {
        Token token = next();
        Scalar result;
        result.at = token.at;
        switch (token.kind) {
            case Tok::QuotedName:
                result.sql = column(token);
                break;
            case Tok::String:
                result.sql = parameter(SqlValue::ofText(token.text));
                result.literal = true;
                break;
            case Tok::Number:
                result.sql = number(token, false);
                result.literal = true;
                break;
            case Tok::Punct:
                // The tokenizer keeps a sign apart from its number, so it is joined here. A sign
                // before anything else, as in -a, is refused.
                if ((token.text == "-" || token.text == "+") && peek().kind == Tok::Number) {
                    result.sql = number(next(), token.text == "-");
                    result.literal = true;
                    break;
                }
                if (token.text == "[") unsupported(token.at, "array literal");
                if (token.text == "(") unsupported(token.at, "parenthesised value expression");
                fail(token.at, "expected a property or a value instead of " + describe(token));
            case Tok::End:
                fail(token.at, "expected a property or a value instead of the end of the filter");
            case Tok::Word:
                if (isPunct(peek(), "(")) {
                    // The text inside DATE or TIMESTAMP is bound unchanged and not checked as a
                    // date, so the comparison is one between texts.
                    if (equalsIgnoreCase(token.text, "DATE") ||
                        equalsIgnoreCase(token.text, "TIMESTAMP")) {
                        next();
                        Token value = next();
                        if (value.kind != Tok::String)
                            fail(value.at, token.text + " needs a text literal");
                        expectPunct(")");
                        result.sql = parameter(SqlValue::ofText(value.text));
                        result.literal = true;
                        break;
                    }
                    unsupported(token.at, "function " + token.text);
                }
                // Bound as the integers 1 and 0, SQLite having no boolean storage class. The flag
                // lets predicate accept the literal as a whole condition.
                if (equalsIgnoreCase(token.text, "TRUE") || equalsIgnoreCase(token.text, "FALSE")) {
                    result.sql = parameter(
                        SqlValue::ofInteger(equalsIgnoreCase(token.text, "TRUE") ? 1 : 0));
                    result.literal = true;
                    result.boolean = true;
                    break;
                }
                if (equalsIgnoreCase(token.text, "NULL"))
                    fail(token.at, "NULL is compared only with IS NULL or IS NOT NULL");
                // Without this list a misplaced keyword would be reported as an unknown property.
                for (const char* keyword : {"AND", "OR", "NOT", "LIKE", "BETWEEN", "IN", "IS"})
                    if (equalsIgnoreCase(token.text, keyword))
                        fail(token.at,
                             sqlFormat("expected a property or a value instead of %s", keyword));
                result.sql = column(token);
                break;
        }
        // Catches a + 1 = 2 right after its first operand; since every operand passes here, the
        // right side of a comparison and the items of a list are covered too.
        const Token& after = peek();
        if (after.kind == Tok::Punct &&
            (after.text == "+" || after.text == "-" || after.text == "*" || after.text == "/" ||
             after.text == "%" || after.text == "||"))
            unsupported(after.at, "arithmetic expression ('" + after.text + "')");
        if (isKeyword(after, "DIV")) unsupported(after.at, "arithmetic expression ('div')");
        return result;
    }

    // Turns a number token into a parameter, an integer where possible. A plus sign is dropped by
    // the callers because from_chars does not accept one.
    std::string number(const Token& token, bool negative) {
        const std::string text = (negative ? "-" : "") + token.text;
        const char* begin = text.data();
        const char* end = begin + text.size();
        // The sign is part of the parsed text, so -9223372036854775808 still fits a 64-bit
        // integer. The unsigned 9223372036854775808 does not and falls through to be bound as a
        // real; 1e400 fits neither and is an error.
        if (token.text.find_first_of(".eE") == std::string::npos) {
            long long value = 0;
            auto [stop, error] = std::from_chars(begin, end, value);
            if (error == std::errc() && stop == end) return parameter(SqlValue::ofInteger(value));
        }
        double value = 0;
        auto [stop, error] = std::from_chars(begin, end, value);
        if (error != std::errc() || stop != end) fail(token.at, "a number out of range");
        return parameter(SqlValue::ofReal(value));
    }

    // Parses the left operand, then lets the next token decide the form: a comparison, IS NULL, or
    // LIKE, BETWEEN and IN with an optional NOT before them. Each form returns its SQL in
    // parentheses, which the levels above count on.
    std::string predicate() {
        Scalar left = scalar();
        const Token& token = peek();
        static const struct {
            const char* punct;
            int op;
        } kComparisons[] = {{"=", OpEq},  {"<>", OpNe}, {"<", OpLt},
                            {"<=", OpLe}, {">", OpGt},  {">=", OpGe}};
        if (token.kind == Tok::Punct) {
            if (token.text == "!=") fail(token.at, "'!=' is no CQL2 operator; use '<>'");
            for (const auto& comparison : kComparisons) {
                if (token.text != comparison.punct) continue;
                next();
                Scalar right = scalar();
                return "(" + left.sql + " " + sqlOperator(comparison.op) + " " + right.sql + ")";
            }
        }
        if (acceptKeyword("IS")) {
            const bool negated = acceptKeyword("NOT");
            if (!acceptKeyword("NULL"))
                fail(peek().at, "expected NULL after IS instead of " + describe(peek()));
            return "(" + left.sql + " " + sqlOperator(negated ? OpIsNotNull : OpIsNull) + ")";
        }
        // This NOT stands after the operand, as in a NOT IN (1, 2), and is separate from the one
        // notExpression reads before a whole condition.
        const bool negated = acceptKeyword("NOT");
        if (acceptKeyword("LIKE")) {
            Token pattern = next();
            if (pattern.kind == Tok::Word && isPunct(peek(), "("))
                unsupported(pattern.at, "function " + pattern.text);
            if (pattern.kind != Tok::String) fail(pattern.at, "LIKE needs a text pattern");
            // CQL2's LIKE is case-sensitive with the wildcards % and _ and
            // the escape \; SQLite's GLOB is the case-sensitive match.
            return "(" + left.sql + (negated ? " NOT GLOB " : " GLOB ") +
                   parameter(SqlValue::ofText(globPattern(pattern.text))) + ")";
        }
        if (acceptKeyword("BETWEEN")) {
            // The AND between the bounds is consumed here, before andExpression can see it. In a
            // BETWEEN 1 AND 5 AND b = 2 the first AND belongs to the range and the second joins
            // two conditions.
            Scalar low = scalar();
            if (!acceptKeyword("AND"))
                fail(peek().at, "expected AND in BETWEEN instead of " + describe(peek()));
            Scalar high = scalar();
            return "(" + left.sql + (negated ? " NOT BETWEEN " : " BETWEEN ") + low.sql + " AND " +
                   high.sql + ")";
        }
        if (acceptKeyword("IN")) {
            expectPunct("(");
            std::string list;
            while (true) {
                // At least one item is required: in an empty list the closing parenthesis arrives
                // here as an operand and is refused.
                Scalar item = scalar();
                if (!list.empty()) list += ", ";
                list += item.sql;
                if (isPunct(peek(), ",")) {
                    next();
                    continue;
                }
                expectPunct(")");
                break;
            }
            return "(" + left.sql + (negated ? " NOT IN (" : " IN (") + list + "))";
        }
        if (negated) fail(peek().at, "expected LIKE, BETWEEN or IN after NOT");
        // TRUE or FALSE may stand alone as a condition; a lone property or other literal may not.
        if (left.boolean) return "(" + left.sql + ")";
        fail(token.at, "expected a comparison instead of " + describe(token));
    }

    // The CQL2 pattern as a GLOB pattern: % and _ become * and ?, an
    // escaped character and GLOB's own * ? [ stand for themselves.
    static std::string globPattern(const std::string& pattern) {
        // For example, the pattern a\%b_* becomes a%b?[*]: the escaped percent sign is literal,
        // the underscore matches one character and the star matches only itself.
        std::string glob;
        for (size_t i = 0; i < pattern.size(); ++i) {
            char c = pattern[i];
            // A backslash at the very end has nothing to escape and is kept as an ordinary
            // character.
            if (c == '\\' && i + 1 < pattern.size()) {
                c = pattern[++i];
                if (c == '*' || c == '?' || c == '[') {
                    // GLOB has no escape character, so a special character is made literal as a
                    // set of one, such as [*].
                    glob += '[';
                    glob += c;
                    glob += ']';
                } else {
                    glob += c;
                }
            } else if (c == '%') {
                glob += '*';
            } else if (c == '_') {
                glob += '?';
            } else if (c == '*' || c == '?' || c == '[') {
                glob += '[';
                glob += c;
                glob += ']';
            } else {
                glob += c;
            }
        }
        return glob;
    }

    std::string intersects() {
        next();  // S_INTERSECTS
        expectPunct("(");
        std::string first = geometryOperand();
        expectPunct(",");
        std::string second = geometryOperand();
        expectPunct(")");
        // SpatiaLite's predicate can also return -1 when it cannot decide, which SQL would count
        // as true; comparing with 1 keeps only real intersections.
        return "(ST_Intersects(" + first + ", " + second + ") = 1)";
    }

    // A geometry operand: the view's geometry property, BBOX(...) or a WKT
    // geometry literal, the literals in the literal SRID (transformed to the
    // view's).
    std::string geometryOperand() {
        Token token = next();
        // A bare word is a property only when no parenthesis follows; with one it must be BBOX or
        // a WKT type. After this branch the next token of a Word is therefore known to be the
        // opening parenthesis.
        if (token.kind == Tok::QuotedName || (token.kind == Tok::Word && !isPunct(peek(), "("))) {
            if (schema_.geometryColumn.empty())
                fail(token.at, "S_INTERSECTS needs a view with a geometry");
            if (!equalsIgnoreCase(trimTrailingBlanks(token.text),
                                  trimTrailingBlanks(schema_.geometryColumn)))
                fail(token.at, "S_INTERSECTS compares the geometry property '" +
                                   schema_.geometryColumn + "', not '" + token.text + "'");
            return "\"" + quotedName(schema_.geometryColumn) + "\"";
        }
        if (token.kind != Tok::Word)
            fail(token.at, "expected a geometry instead of " + describe(token));
        std::string literal;
        if (equalsIgnoreCase(token.text, "BBOX")) {
            next();  // (
            std::vector<Token> numbers;
            std::vector<bool> negative;
            while (true) {
                // Checked before reading on, so a longer list ends at its seventh entry.
                if (numbers.size() == 6) fail(peek().at, "BBOX takes 4 or 6 numbers");
                Token value = next();
                bool minus = false;
                if (isPunct(value, "-") || isPunct(value, "+")) {
                    minus = value.text == "-";
                    value = next();
                }
                if (value.kind != Tok::Number) fail(value.at, "BBOX takes numbers");
                numbers.push_back(value);
                negative.push_back(minus);
                if (isPunct(peek(), ",")) {
                    next();
                    continue;
                }
                expectPunct(")");
                break;
            }
            if (numbers.size() != 4 && numbers.size() != 6)
                fail(token.at, "BBOX takes 4 or 6 numbers");
            // Six numbers are minx, miny, minz, maxx, maxy, maxz: the
            // heights are left aside.
            const size_t corners[4] = {0, 1, numbers.size() == 4 ? 2u : 3u,
                                       numbers.size() == 4 ? 3u : 4u};
            // Only the four bounds used become parameters; binding the heights as well would leave
            // values no part of the SQL refers to. For BBOX(1, 2, 0, 3, 4, 9) the indexes 0, 1, 3
            // and 4 give 1, 2, 3 and 4.
            std::string bounds[4];
            for (int i = 0; i < 4; ++i)
                bounds[i] = number(numbers[corners[i]], negative[corners[i]]);
            literal =
                sqlFormat("BuildMbr(%s, %s, %s, %s, %d)", bounds[0].c_str(), bounds[1].c_str(),
                          bounds[2].c_str(), bounds[3].c_str(), schema_.literalSrid);
        } else {
            static const char* const kTypes[] = {
                "POINT",           "LINESTRING",   "POLYGON",           "MULTIPOINT",
                "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION"};
            bool known = false;
            for (const char* type : kTypes) known = known || equalsIgnoreCase(token.text, type);
            if (!known) unsupported(token.at, "geometry " + token.text);
            // The literal's own text, from its keyword to its closing
            // parenthesis, goes to SpatiaLite's WKT reader as a value.
            size_t depth = 0;
            // Moves along with each token read, so that the literal can be cut out of the original
            // text with its spacing intact.
            size_t end = token.at + token.text.size();
            while (true) {
                Token part = next();
                if (part.kind == Tok::End) fail(token.at, "the geometry is not closed");
                if (isPunct(part, "(")) ++depth;
                if (isPunct(part, ")")) {
                    if (depth == 0) fail(part.at, "unbalanced parentheses in the geometry");
                    --depth;
                }
                // Refused also because the text of a quoted token lacks its quotes, so its size
                // would not give the right end position.
                if (part.kind == Tok::String || part.kind == Tok::QuotedName)
                    fail(part.at, "a geometry holds numbers only");
                end = part.at + part.text.size();
                if (depth == 0 && isPunct(part, ")")) break;
            }
            std::string wkt(text_.substr(token.at, end - token.at));
            // Keeps a copy of the WKT for the result, beside the bound value; boxes are not
            // recorded here.
            geometries_.push_back(wkt);
            literal =
                sqlFormat("GeomFromText(%s, %d)",
                          parameter(SqlValue::ofText(std::move(wkt))).c_str(), schema_.literalSrid);
        }
        // Wraps the literal, not the column: with literals in 4326 and a view in 25832, the
        // literal becomes Transform(..., 25832) and the stored geometries are compared as they
        // are.
        if (schema_.literalSrid != schema_.srid)
            literal = sqlFormat("Transform(%s, %d)", literal.c_str(), schema_.srid);
        return literal;
    }

    std::string_view text_;
    const Cql2Schema& schema_;
    int nextParameter_;
    std::vector<Token> tokens_;
    // Index of the next unread token; only next moves it, and it never goes back.
    size_t position_ = 0;
    std::vector<SqlValue> values_;
    std::vector<std::string> geometries_;
};

}  // namespace

// The compiler lives only for this call, so the text and schema it refers to need to last no
// longer than that.
Cql2Result compileCql2Text(std::string_view text, const Cql2Schema& schema, int firstParameter) {
    return Compiler(text, schema, firstParameter).run();
}

}  // namespace qp
