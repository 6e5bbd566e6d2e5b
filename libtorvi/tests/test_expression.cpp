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
        if (!expr::parseStatement(text, root))
            return "invalid";
    } catch (std::exception const&) {
        return "invalid";
    }
    return expr::Expression::dump(root);
}

TEST(ExpressionGrammar, TreeShapeKeepsEveryLevel)
{
    // Every precedence level keeps a node even when no operator is present. first holds the next
    // lower level and rest holds the operator and operand pairs, so for a = 1 rest is empty at the
    // or and and levels.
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
    // A default Value dumps as null, and floats show six significant digits, as with 1/3. Quotes
    // inside a string are not escaped.
    EXPECT_EQ(expr::Value::dump(expr::Value()), "null");
    EXPECT_EQ(expr::Value::dump(expr::Value(1.0 / 3)), "float:0.333333");
    EXPECT_EQ(expr::Value::dump(expr::Value(1e20)), "float:1e+20");
    EXPECT_EQ(expr::Value::dump(expr::Value(std::string("a\"b"))), "str:\"a\"b\"");
    EXPECT_EQ(expr::Expression::dump(expr::Expression()), "empty");

    // Not is no binary operator and And is no unary one, so hand-built trees using them dump as
    // op:invalid instead of failing.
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
    // paramNames returns a sorted set of names without the @ and without repeats. It reaches into
    // calls, not operands and parentheses.
    ASSERT_TRUE(expr::parseStatement("@b = @a or @a = 1", root));
    EXPECT_EQ(expr::paramNames(root), (std::set<std::string>{"a", "b"}));
    ASSERT_TRUE(expr::parseStatement("f(@z, not @y) and (g() < @x)", root = expr::Expression()));
    EXPECT_EQ(expr::paramNames(root), (std::set<std::string>{"x", "y", "z"}));
    ASSERT_TRUE(expr::parseStatement("a = 'x'", root = expr::Expression()));
    EXPECT_TRUE(expr::paramNames(root).empty());
}

// Concatenates count copies of part; a count of zero or less gives an empty string.
std::string repeat(std::string const& part, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += part;
    return text;
}

TEST(ExpressionGrammar, NestingLimit)
{
    // n levels of nesting are accepted and n + 1 refused. Each (not f( repetition opens three
    // levels, so n / 2 of them make about 3n/2 levels, beyond the limit. A chain of k operators
    // folds k levels deep, so n - 1 ors pass and n fail.
    int const n = expr::MaxNesting;
    // Parentheses, "not" and calls count alike, and so do mixtures of them.
    EXPECT_EQ(parsed(repeat("(", n) + "a" + repeat(")", n)), "field:a");
    EXPECT_EQ(parsed(repeat("(", n + 1) + "a" + repeat(")", n + 1)), "invalid");
    EXPECT_NE(parsed(repeat("not ", n - 1) + "a"), "invalid");
    EXPECT_EQ(parsed(repeat("not ", n + 1) + "a"), "invalid");
    EXPECT_NE(parsed(repeat("f(", n - 1) + "a" + repeat(")", n - 1)), "invalid");
    EXPECT_EQ(parsed(repeat("f(", n + 1) + "a" + repeat(")", n + 1)), "invalid");
    EXPECT_EQ(parsed(repeat("(not f(", n / 2) + "a" + repeat("))", n / 2)), "invalid");
    // Each operator of a chain nests the folded tree one level deeper.
    EXPECT_NE(parsed(repeat("a or ", n - 1) + "a"), "invalid");
    EXPECT_EQ(parsed(repeat("a or ", n) + "a"), "invalid");
    EXPECT_EQ(parsed(repeat("a < ", n) + "a"), "invalid");
    // Far deeper input is refused without exhausting the stack.
    EXPECT_EQ(parsed(repeat("(", 1000000)), "invalid");
    EXPECT_EQ(parsed(repeat("not ", 1000000) + "a"), "invalid");
    // A limit reached in one parse does not carry over into the next.
    EXPECT_EQ(parsed(repeat("(", n) + "a" + repeat(")", n)), "field:a");
}

TEST(ExpressionGrammar, ParsesOnSeveralThreadsAtOnce)
{
    // Each statement's expected dump is computed on this thread first. Eight threads then parse
    // the statements twenty times each in rotated order and count mismatches in an atomic counter.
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
            for (int i = 0; i < 20; ++i) {
                std::size_t const k = static_cast<std::size_t>(t + i) % statements.size();
                if (parsed(statements[k]) != expected[k])
                    ++mismatches;
                // Over-limit parses alternate with the at-limit statement, checking that one
                // thread's depth count never spills into another thread's parse.
                if (parsed(repeat("(", expr::MaxNesting + 1)) != "invalid")
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Guards the comparison: if the first statement were refused, matching invalid against invalid
    // would prove nothing.
    EXPECT_NE(expected[0], "invalid");
}

} // namespace
