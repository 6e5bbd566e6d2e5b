// The event query language: statements, their syntax trees and the parser's limits.

#include "expressionparser.h"

#include <gtest/gtest.h>

#include <boost/variant/get.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace dravik::es;

// The dump of a statement's tree, or "invalid" when the parser refuses it (false or thrown).
std::string parsed(std::string const& text)
{
    expr::Expression root;
    try {
        // parseStatement can refuse a statement either by returning false or by throwing. Both
        // cases map to "invalid", so each table row needs only one expected string.
        if (!expr::parseStatement(text, root))
            return "invalid";
    } catch (std::exception const&) {
        return "invalid";
    }
    // For an accepted statement, the dump written in the table's notation is what the cases
    // compare against.
    return expr::Expression::dump(root);
}

// One row of the table: a statement, and either its expected dump or "invalid".
struct Case {
    char const* text;
    char const* result;
};

TEST(ExpressionGrammar, Statements)
{
    // The rows pin down the grammar. Operators of one level chain to the left (a < b < c compares
    // the first comparison with c), and binds tighter than or, and not binds only its operand, so
    // "not a = 1" negates a alone. Lower-case keywords need no space after them ("a orb" reads as
    // a or b) yet cannot start an identifier ("android" is a field). Integers must fit in 32 bits,
    // and floats outside double range are refused.
    const Case cases[] = {
        // single operands and comparisons
        {"a = 1", "op:eq(field:a, int:1)"},
        {"a", "field:a"},
        {"5", "int:5"},
        {"f(x)", "func:f(field:x)"},
        {"  a=1\t\n", "op:eq(field:a, int:1)"},
        {"a != 'x'", "op:neq(field:a, str:\"x\")"},
        {"a <= 1", "op:lte(field:a, int:1)"},
        {"a<1", "op:lt(field:a, int:1)"},
        {"a >= 1", "op:gte(field:a, int:1)"},
        {"a > 1", "op:gt(field:a, int:1)"},
        {"a < b < c", "op:lt(op:lt(field:a, field:b), field:c)"},
        {"a = b != c", "op:neq(op:eq(field:a, field:b), field:c)"},
        // numbers
        {"a = 1.5", "op:eq(field:a, float:1.5)"},
        {"a = 1.", "op:eq(field:a, float:1)"},
        {"a = .5", "op:eq(field:a, float:0.5)"},
        {"a = -.5", "op:eq(field:a, float:-0.5)"},
        {"a = 1e3", "op:eq(field:a, float:1000)"},
        {"a = 1.e2", "op:eq(field:a, float:100)"},
        {"a = 2E-2", "op:eq(field:a, float:0.02)"},
        {"a = 15", "op:eq(field:a, int:15)"},
        {"a = +15", "op:eq(field:a, int:15)"},
        {"a = -5", "op:eq(field:a, int:-5)"},
        {"a = 2147483647", "op:eq(field:a, int:2147483647)"},
        {"a = -2147483648", "op:eq(field:a, int:-2147483648)"},
        {"a = 2147483648", "invalid"},
        {"a = -2147483649", "invalid"},
        {"a = - 5", "invalid"},
        {"a = 1e400", "invalid"},
        {"a = -1e400", "invalid"},
        {"a = 1e-400", "invalid"},
        {"f(1e400)", "invalid"},
        {"a = 1e", "invalid"},
        {"a = .", "invalid"},
        {"a = 1.5.3", "invalid"},
        {"x = nan", "op:eq(field:x, float:nan)"},
        {"x = -NaN(123)", "op:eq(field:x, float:-nan)"},
        {"x = INF", "op:eq(field:x, float:inf)"},
        {"x = -Infinity", "op:eq(field:x, float:-inf)"},
        {"info = 1", "invalid"},
        {"nanny = 1", "invalid"},
        // strings
        {"a = ''", "op:eq(field:a, str:\"\")"},
        {"a = 'it''s'", "invalid"},
        {"a = 'two words\nand a line'", "op:eq(field:a, str:\"two words\nand a line\")"},
        {"a = 'caf\xc3\xa9'", "op:eq(field:a, str:\"caf\xc3\xa9\")"},
        {"a = 'open", "invalid"},
        // keywords are whole words, operators are not
        {"a and b or c and d", "op:or(op:and(field:a, field:b), op:and(field:c, field:d))"},
        {"a or b and c", "op:or(field:a, op:and(field:b, field:c))"},
        {"not a = 1", "op:eq(op:not(field:a), int:1)"},
        {"not (a = 1)", "op:not(op:eq(field:a, int:1))"},
        {"not not a", "op:not(op:not(field:a))"},
        {"not(a)", "op:not(field:a)"},
        {"nota", "field:nota"},
        {"notable = 1", "op:eq(field:notable, int:1)"},
        {"android or order", "op:or(field:android, field:order)"},
        {"a orb", "op:or(field:a, field:b)"},
        {"a andy", "op:and(field:a, field:y)"},
        {"a AND b", "invalid"},
        {"and = 1", "invalid"},
        {"a = not", "invalid"},
        {"_x1 = a_2", "op:eq(field:_x1, field:a_2)"},
        {"1a = 1", "invalid"},
        // operators
        {"a == b", "invalid"},
        {"a <> b", "invalid"},
        {"a =", "invalid"},
        {"= a", "invalid"},
        {"a b", "invalid"},
        // parameters
        {"@p1 = x", "op:eq(param:p1, field:x)"},
        {"@and", "invalid"},
        {"a = @ x", "invalid"},
        {"a = @", "invalid"},
        // calls and parentheses
        {"f()", "func:f()"},
        {"f(a, b = 1)", "func:f(field:a, op:eq(field:b, int:1))"},
        {"f (a)", "func:f(field:a)"},
        {"f(g(1), 'x')", "func:f(func:g(int:1), str:\"x\")"},
        {"f(a,)", "invalid"},
        {"f(,a)", "invalid"},
        {"f(a", "invalid"},
        {"((a))", "field:a"},
        {"(a = 1", "invalid"},
        {"a = 1)", "invalid"},
        {"()", "invalid"},
        // nothing to parse, and bytes outside 7-bit ASCII outside quotes
        {"", "invalid"},
        {" \t\r\n", "invalid"},
        {"caf\xc3\xa9 = 1", "invalid"},
        {"a = 1 \xc2\xa0", "invalid"},
        {"a\xa0= 1", "invalid"},
        {"\xff", "invalid"},
    };
    for (Case const& c : cases) {
        // SCOPED_TRACE labels any failure with the statement's text, so a mismatch names its row.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed(c.text), c.result);
    }
}

// Every precedence level stays a node of the tree even when nothing happens at it. "a = 1" puts
// the eq pair three Expression levels down, under or and and levels whose rest lists are empty,
// and each operand is itself a comparison-level Expression.
TEST(ExpressionGrammar, TreeShapeKeepsEveryLevel)
{
    expr::Expression root;
    ASSERT_TRUE(expr::parseStatement("a = 1", root));
    // or-level -> and-level -> equality-level {comparison-level {a}, [(Eq, comparison-level {1})]}
    EXPECT_TRUE(root.rest.empty());
    auto const& andLevel = boost::get<expr::Expression>(root.first);
    EXPECT_TRUE(andLevel.rest.empty());
    auto const& equality = boost::get<expr::Expression>(andLevel.first);
    ASSERT_EQ(equality.rest.size(), 1u);
    EXPECT_EQ(equality.rest.front().op, expr::Eq);
    auto const& left = boost::get<expr::Expression>(equality.first);
    EXPECT_EQ(boost::get<expr::Field>(left.first).name, "a");
    auto const& right = boost::get<expr::Expression>(equality.rest.front().operand);
    EXPECT_EQ(boost::get<int>(boost::get<expr::Value>(right.first).value), 1);
}

TEST(ExpressionGrammar, DumpOfLiteralsAndInvalidOperators)
{
    EXPECT_EQ(expr::Value::dump(expr::Value()), "null");
    // Float dumps keep six significant digits and switch to exponent form for large values: 1/3
    // gives 0.333333 and 1e20 gives 1e+20. The next line shows that strings are quoted without
    // escaping inner quotes.
    EXPECT_EQ(expr::Value::dump(expr::Value(1.0 / 3)), "float:0.333333");
    EXPECT_EQ(expr::Value::dump(expr::Value(1e20)), "float:1e+20");
    EXPECT_EQ(expr::Value::dump(expr::Value(std::string("a\"b"))), "str:\"a\"b\"");
    EXPECT_EQ(expr::Expression::dump(expr::Expression()), "empty");

    // An operator used in a position it does not fit, here not as a binary operator and below and
    // as a unary one, dumps as op:invalid instead of failing.
    expr::Expression chain;
    chain.first = expr::Field{"a"};
    chain.rest.push_back(expr::Operation{expr::Not, expr::Field{"b"}});
    EXPECT_EQ(expr::Expression::dump(chain), "op:invalid(field:a, field:b)");
    expr::Expression unary;
    unary.first = expr::Unary{expr::And, expr::Field{"b"}};
    EXPECT_EQ(expr::Expression::dump(unary), "op:invalid(field:b)");
}

TEST(ExpressionGrammar, ParamNames)
{
    expr::Expression root;
    // paramNames collects each parameter once: @a appears twice, yet the set holds two names. The
    // next statement shows names are also found inside calls, under not and within parentheses.
    ASSERT_TRUE(expr::parseStatement("@b = @a or @a = 1", root));
    EXPECT_EQ(expr::paramNames(root), (std::set<std::string>{"a", "b"}));
    // root is reset to an empty tree before each reuse, so nothing of the previous statement can
    // remain in it.
    ASSERT_TRUE(expr::parseStatement("f(@z, not @y) and (g() < @x)", root = expr::Expression()));
    EXPECT_EQ(expr::paramNames(root), (std::set<std::string>{"x", "y", "z"}));
    ASSERT_TRUE(expr::parseStatement("a = 'x'", root = expr::Expression()));
    EXPECT_TRUE(expr::paramNames(root).empty());
}

// Concatenates part count times; a count of zero or less gives an empty string.
std::string repeat(std::string const& part, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += part;
    return text;
}

TEST(ExpressionGrammar, NestingLimit)
{
    // Exactly MaxNesting levels of parentheses are accepted and one more is refused; for not and
    // calls, a depth one below the limit is checked as accepted.
    int const n = expr::MaxNesting;
    // Parentheses, "not" and calls count alike, and so do mixtures of them.
    EXPECT_EQ(parsed(repeat("(", n) + "a" + repeat(")", n)), "field:a");
    EXPECT_EQ(parsed(repeat("(", n + 1) + "a" + repeat(")", n + 1)), "invalid");
    EXPECT_NE(parsed(repeat("not ", n - 1) + "a"), "invalid");
    EXPECT_EQ(parsed(repeat("not ", n + 1) + "a"), "invalid");
    EXPECT_NE(parsed(repeat("f(", n - 1) + "a" + repeat(")", n - 1)), "invalid");
    EXPECT_EQ(parsed(repeat("f(", n + 1) + "a" + repeat(")", n + 1)), "invalid");
    // Each "(not f(" repeat opens three levels, so n/2 repeats go past n: with n = 10, five
    // repeats make fifteen levels.
    EXPECT_EQ(parsed(repeat("(not f(", n / 2) + "a" + repeat("))", n / 2)), "invalid");
    // Far deeper input is refused without exhausting the stack.
    EXPECT_EQ(parsed(repeat("(", 1000000)), "invalid");
    EXPECT_EQ(parsed(repeat("not ", 1000000) + "a"), "invalid");
    // A limit reached in one parse does not carry over into the next.
    EXPECT_EQ(parsed(repeat("(", n) + "a" + repeat(")", n)), "field:a");
}

// Parses the same statements on eight threads at once, 50 rounds each, and compares the results
// with ones taken on a single thread first. A depth count shared between parses would make the
// deepest allowed statement fail or let the over-deep one pass.
TEST(ExpressionGrammar, ParsesOnSeveralThreadsAtOnce)
{
    std::vector<std::string> const statements = {
        "a = 1 and @p < f(b)", "not (x != 'y') or z >= 2.5", "f(g(h(1)), @q)",
        repeat("(", expr::MaxNesting) + "a" + repeat(")", expr::MaxNesting)};
    std::vector<std::string> expected;
    for (std::string const& s : statements)
        expected.push_back(parsed(s));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // (t + i) % size rotates the statements, so threads parse different ones at the
                // same moment: thread 2 in round 3 parses statement 1.
                std::size_t const k = static_cast<std::size_t>(t + i) % statements.size();
                if (parsed(statements[k]) != expected[k])
                    ++mismatches;
                if (parsed(repeat("(", expr::MaxNesting + 1)) != "invalid")
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Guards against a vacuous check: if the first statement were refused, every thread would only
    // be comparing "invalid" with "invalid".
    EXPECT_NE(expected[0], "invalid");
}

} // namespace
