// Event queries: statements, parameters and their translation into the request's filter tree.

#include <dravik/es/error.h>
#include <dravik/es/eventquery.h>
#include <dravik/es/value.h>

#include "eventqueryimpl.h"
#include "expressionparser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace dravik::es;
namespace common = dravik::proto::common;
using WireExpr = dravik::proto::userapi::EventQueryReq_Expr;
using WireOp = dravik::proto::userapi::EventQueryReq_Expr_Op;

// The dump of a statement's tree, or "invalid" when the query refuses it with the parse error.
std::string parsed(std::string const& text)
{
    // The EventQuery constructor parses at once. Any exception other than EventQueryError escapes
    // and fails the calling test instead of reading as invalid.
    try {
        EventQuery query(text);
        // impl() exposes the parsed form, whose root is dumped in the same notation as the tables
        // below.
        return expr::Expression::dump(query.impl()->expression().root);
    } catch (EventQueryError const& e) {
        EXPECT_EQ(e.code(), 5);
        EXPECT_STREQ(e.what(), "Error while parsing query statement");
        return "invalid";
    }
}

// One row of a table: a statement and the dump expected of it, or invalid.
struct Case {
    char const* text;
    char const* result;
};

TEST(EventQuery, Statements)
{
    // Integers are 32-bit signed: 2147483647 and -2147483648 pass, and one beyond either end is
    // refused rather than read as float. A sign must touch its digits, as a = - 5 shows. Decimals
    // too large for a double are refused, while too small ones read as zero with their sign kept.
    // 4e-320 stays a tiny nonzero value, dumped with six significant digits as 3.99996e-320. The
    // empty statement dumps as empty, but whitespace alone is refused.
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
        {"f(1e99999999999999999999)", "invalid"},
        {"a = 1e-400", "op:eq(field:a, float:0)"},
        {"a = -1e-400", "op:eq(field:a, float:-0)"},
        {"a = 4e-320", "op:eq(field:a, float:3.99996e-320)"},
        {"a = 1e-99999999999999999999", "op:eq(field:a, float:0)"},
        {"f(1e400)", "invalid"},
        {"a = 1e", "invalid"},
        {"a = .", "invalid"},
        {"a = 1.5.3", "invalid"},
        {"x = nan", "op:eq(field:x, float:nan)"},
        {"x = -NaN(123)", "op:eq(field:x, float:-nan)"},
        {"x = nan(\xc3\xa9)", "invalid"},
        {"x = nan(1", "invalid"},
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
        {"", "empty"},
        {" \t\r\n", "invalid"},
        {"caf\xc3\xa9 = 1", "invalid"},
        {"a = 1 \xc2\xa0", "invalid"},
        {"a\xa0= 1", "invalid"},
        {"\xff", "invalid"},
    };
    // SCOPED_TRACE attaches the statement to any failure raised in this iteration.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed(c.text), c.result);
    }
}

TEST(EventQuery, RealNumbersOfManyDigits)
{
    // Worked values: 0. then 400 zeros then 1 is 1e-401, and with e420 becomes 1e19. 1 then 400
    // zeros is 1e400; e-380 brings it to 1e20, and e-800 to 1e-400, which reads as zero.
    // 0.0000000001e400 is 1e390, and 1 with 400 zeros and .5e-80 is about 1e320. Both are beyond a
    // double and refused, as is -1e400 written out in digits.
    std::string const zeros(400, '0');
    // Only a number too large for a double is refused; one too small reads as zero, wherever its
    // digits put the point.
    struct {
        std::string text;
        char const* result;
    } const cases[] = {
        {"a = 0." + zeros + "1", "op:eq(field:a, float:0)"},
        {"a = 0." + zeros + "1e420", "op:eq(field:a, float:1e+19)"},
        {"a = 0.0000000001e400", "invalid"},
        {"a = 1" + zeros + ".5e-80", "invalid"},
        {"a = 1" + zeros + "e-380", "op:eq(field:a, float:1e+20)"},
        {"a = -1" + zeros + ".", "invalid"},
        {"a = 1" + zeros + "e-800", "op:eq(field:a, float:0)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed(c.text), c.result);
    }
}

// Builders of expected filter trees.
WireExpr field(std::string const& name)
{
    // Each builder returns a filter node set up the way serialize() is expected to emit it, so
    // whole trees can be compared byte for byte.
    WireExpr node;
    node.set_type(WireExpr::FIELD);
    node.set_name(name);
    return node;
}

WireExpr intValue(int number)
{
    WireExpr node;
    node.set_type(WireExpr::VAL);
    // A literal or bound integer becomes a VAL node carrying a common::Val of type INT.
    node.mutable_val()->set_type(common::Val::INT);
    node.mutable_val()->set_int_val(number);
    return node;
}

// Unary operators pass no right operand, which leaves expr2 unset; the has_expr2 check on not a
// relies on that.
WireExpr op(WireOp::Type type, WireExpr const& left, WireExpr const* right = nullptr)
{
    WireExpr node;
    node.set_type(WireExpr::OP);
    node.mutable_op()->set_type(type);
    *node.mutable_op()->mutable_expr1() = left;
    if (right)
        *node.mutable_op()->mutable_expr2() = *right;
    return node;
}

// Binary form that takes the right operand by reference and forwards its address to the pointer
// overload.
WireExpr op(WireOp::Type type, WireExpr const& left, WireExpr const& right)
{
    return op(type, left, &right);
}

WireExpr func(std::string const& name, std::initializer_list<WireExpr> args)
{
    WireExpr node;
    node.set_type(WireExpr::FUNC);
    node.set_name(name);
    // Arguments are appended in the order given, and the byte comparison depends on that order.
    for (WireExpr const& arg : args)
        *node.add_args() = arg;
    return node;
}

std::string bytes(EventQuery const& query)
{
    // serialize() gives no tree for an empty statement. The null case is recorded as a failure and
    // turned into an empty string, so the caller's comparison still runs.
    std::unique_ptr<WireExpr> tree = query.impl()->serialize();
    EXPECT_NE(tree, nullptr);
    return tree ? tree->SerializeAsString() : std::string();
}

std::string hex(std::string const& data)
{
    // Each byte becomes two lowercase hex digits, high nibble first, with single spaces between
    // bytes: bytes 0x08 and 0xe0 give 08 e0. Iterating as unsigned char keeps bytes from 0x80 up
    // non-negative, so c >> 4 stays within digits.
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : data) {
        if (!text.empty())
            text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Exact bytes pin the encoding of a few trees. ((a)) must serialize exactly as a bare field, and
// f() as a call with no arguments.
TEST(EventQuery, ExactBytes)
{
    EXPECT_EQ(hex(bytes(EventQuery("a = 1"))),
              "08 04 2a 13 08 01 12 05 08 02 1a 01 61 1a 08 08 01 12 04 08 02 18 02");
    EXPECT_EQ(hex(bytes(EventQuery("not a"))), "08 04 2a 09 08 09 12 05 08 02 1a 01 61");
    EXPECT_EQ(hex(bytes(EventQuery("((a))"))), "08 02 1a 01 61");
    EXPECT_EQ(hex(bytes(EventQuery("f()"))), "08 03 1a 01 66");
    EXPECT_EQ(hex(bytes(EventQuery("x = 'hi'"))),
              "08 04 2a 15 08 01 12 05 08 02 1a 01 78 1a 0a 08 01 12 06 08 04 2a 02 68 69");
    EXPECT_EQ(hex(bytes(EventQuery("x >= 0.5"))),
              "08 04 2a 1a 08 06 12 05 08 02 1a 01 78 1a 0f 08 01 12 0b 08 03 21 00 00 00 00 00 00 e0 3f");
}

TEST(EventQuery, WorkedExample)
{
    // The bound value 5 replaces @p in the serialized tree, which then matches a tree built
    // entirely from literals; < is emitted as WireOp::LE.
    EventQuery query("a = 1 and @p < f(b)");
    query.setValue("p", IntValue(5));
    WireExpr const expected = op(WireOp::AND, op(WireOp::EQ, field("a"), intValue(1)),
                                 op(WireOp::LE, intValue(5), func("f", {field("b")})));
    EXPECT_EQ(bytes(query), expected.SerializeAsString());
    EXPECT_EQ(hex(bytes(query)),
              "08 04 2a 3b 08 07 12 17 08 04 2a 13 08 01 12 05 08 02 1a 01 61 1a 08 08 01 12 04 08 02 18 02 "
              "1a 1e 08 04 2a 1a 08 03 12 08 08 01 12 04 08 02 18 0a 1a 0c 08 03 1a 01 66 22 05 08 02 1a 01 62");
}

TEST(EventQuery, ChainsFoldToTheLeftAndParenthesesLeaveNoTrace)
{
    // Chains of one operator fold to the left, so a or b or c or d becomes ((a or b) or c) or d.
    // and binds tighter than or. Parentheses leave no node of their own but keep a right-nested
    // grouping.
    struct Row {
        char const* text;
        WireExpr expected;
    };
    Row const rows[] = {
        {"a < b < c", op(WireOp::LE, op(WireOp::LE, field("a"), field("b")), field("c"))},
        {"a or b or c or d",
         op(WireOp::OR, op(WireOp::OR, op(WireOp::OR, field("a"), field("b")), field("c")), field("d"))},
        {"a and b or c", op(WireOp::OR, op(WireOp::AND, field("a"), field("b")), field("c"))},
        {"a or (b or c)", op(WireOp::OR, field("a"), op(WireOp::OR, field("b"), field("c")))},
        {"a != 1 = b", op(WireOp::EQ, op(WireOp::NOT_EQ, field("a"), intValue(1)), field("b"))},
        {"a <= 1 and a > 2 or a >= 3",
         op(WireOp::OR,
            op(WireOp::AND, op(WireOp::LE_EQ, field("a"), intValue(1)), op(WireOp::GR, field("a"), intValue(2))),
            op(WireOp::GR_EQ, field("a"), intValue(3)))},
        {"not not a", op(WireOp::NOT, op(WireOp::NOT, field("a")))},
        {"not (a = 1)", op(WireOp::NOT, op(WireOp::EQ, field("a"), intValue(1)))},
        {"not a = 1", op(WireOp::EQ, op(WireOp::NOT, field("a")), intValue(1))},
        {"((a))", field("a")},
        {"(((a = (1))))", op(WireOp::EQ, field("a"), intValue(1))},
        {"f(a, (b), g())", func("f", {field("a"), field("b"), func("g", {})})},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(bytes(EventQuery(row.text)), row.expected.SerializeAsString());
    }
    std::unique_ptr<WireExpr> notA = EventQuery("not a").impl()->serialize();
    // not has one operand, so its op carries no expr2 at all.
    EXPECT_FALSE(notA->op().has_expr2());
}

TEST(EventQuery, BoundParameters)
{
    EventQuery query("a = @x");
    // An IdValue is emitted as a VAL of type ID with the same number.
    query.setValue("x", IdValue(42));
    std::unique_ptr<WireExpr> tree = query.impl()->serialize();
    ASSERT_NE(tree, nullptr);
    WireExpr const& value = tree->op().expr2();
    EXPECT_EQ(value.type(), WireExpr::VAL);
    EXPECT_EQ(value.val().type(), common::Val::ID);
    EXPECT_EQ(value.val().id_val(), 42u);
    EXPECT_EQ(hex(value.SerializeAsString()), "08 01 12 0b 08 09 51 2a 00 00 00 00 00 00 00");

    // Any kind may be bound, and one parameter may occur several times.
    EventQuery twice("@x = @x");
    // params holds distinct names, so @x written twice counts once.
    EXPECT_EQ(twice.impl()->expression().params.size(), 1u);
    twice.setValue("x", StringValue("s"));
    std::unique_ptr<WireExpr> both = twice.impl()->serialize();
    EXPECT_EQ(both->op().expr1().val().str_val(), "s");
    EXPECT_EQ(both->op().expr2().val().str_val(), "s");
    // Rebinding replaces the value. Each serialize() uses the value current at that moment, for
    // every occurrence of the parameter.
    twice.setValue("x", TimestampValue(1500));
    both = twice.impl()->serialize();
    EXPECT_EQ(both->op().expr1().val().type(), common::Val::PTIME);
    EXPECT_EQ(both->op().expr2().val().ptime_val(), 1500u);
    // Binding NoneValue still counts as a value: serialize() succeeds and emits a NONE val.
    twice.setValue("x", NoneValue());
    EXPECT_EQ(twice.impl()->serialize()->op().expr1().val().type(), common::Val::NONE);
}

// The code and text of the query error thrown by f.
template <typename F>
std::string queryError(F f)
{
    // Only EventQueryError is caught, and any other exception propagates to the test. The result
    // joins code and text, for example 3 Unknown parameter name: "y".
    try {
        f();
    } catch (EventQueryError const& e) {
        return std::to_string(e.code()) + " " + e.what();
    }
    return "no error";
}

TEST(EventQuery, ParameterErrors)
{
    EventQuery query("a = @x");
    // Serializing with an unbound parameter fails with code 3 and quotes the name without its @.
    // setValue accepts names only as they appear after the @.
    EXPECT_EQ(queryError([&] { query.impl()->serialize(); }), "3 Parameter value is not specified: \"x\"");
    EXPECT_EQ(queryError([&] { query.setValue("y", IntValue(1)); }), "3 Unknown parameter name: \"y\"");
    EXPECT_EQ(queryError([&] { query.setValue("@x", IntValue(1)); }), "3 Unknown parameter name: \"@x\"");
    // Refused setValue calls store nothing.
    EXPECT_TRUE(query.values().isEmpty());

    // The first parameter without a value in sorted order is named.
    EventQuery two("@b = 1 or @a = 2 or @c = 3");
    two.setValue("c", IntValue(3));
    EXPECT_EQ(queryError([&] { two.impl()->serialize(); }), "3 Parameter value is not specified: \"a\"");
    two.setValue("a", IntValue(1));
    EXPECT_EQ(queryError([&] { two.impl()->serialize(); }), "3 Parameter value is not specified: \"b\"");
    // setValue returns the query, so calls chain, and a second value for a overwrites the first.
    two.setValue("b", IntValue(2)).setValue("a", IntValue(7));
    EXPECT_EQ(two.value("a").toLongLong(), 7);
    EXPECT_NO_THROW(two.impl()->serialize());
}

TEST(EventQuery, EmptyStatement)
{
    // A default query and an empty text are both empty and serialize to no tree. Whitespace alone
    // is a parse error, not an empty statement.
    EventQuery query;
    EXPECT_TRUE(query.isEmpty());
    EXPECT_EQ(query.query(), "");
    EXPECT_EQ(query.impl()->serialize(), nullptr);
    // With no statement there are no parameters, so every name is unknown.
    EXPECT_EQ(queryError([&] { query.setValue("x", IntValue(1)); }), "3 Unknown parameter name: \"x\"");
    EXPECT_TRUE(EventQuery("").isEmpty());
    EXPECT_EQ(queryError([] { EventQuery("  "); }), "5 Error while parsing query statement");
    EXPECT_FALSE(EventQuery("a").isEmpty());
}

TEST(EventQuery, ResetKeepsTheOldStatementOnFailure)
{
    EventQuery query("a = @x");
    query.setValue("x", IntValue(1));
    // A failed reset leaves the old statement and its bound values in place, so the query still
    // serializes with x = 1.
    EXPECT_EQ(queryError([&] { query.reset("a = "); }), "5 Error while parsing query statement");
    EXPECT_EQ(query.query(), "a = @x");
    EXPECT_EQ(query.value("x").toLongLong(), 1);
    EXPECT_EQ(bytes(query), op(WireOp::EQ, field("a"), intValue(1)).SerializeAsString());

    // A new statement starts without values, even with the same parameter names.
    query.reset("b = @x");
    EXPECT_EQ(query.query(), "b = @x");
    EXPECT_TRUE(query.values().isEmpty());
    // value() of a parameter without a binding gives a Value of type None rather than throwing.
    EXPECT_EQ(query.value("x").type(), Value::None);
    EXPECT_EQ(queryError([&] { query.impl()->serialize(); }), "3 Parameter value is not specified: \"x\"");

    query.reset("");
    EXPECT_TRUE(query.isEmpty());
    EXPECT_EQ(query.impl()->serialize(), nullptr);
}

TEST(EventQuery, CopiesAreIndependent)
{
    EventQuery query("a = @x and b = @y");
    query.setValue("x", IntValue(1));
    EventQuery copy(query);
    EXPECT_EQ(copy.query(), query.query());
    EXPECT_EQ(copy.value("x").toLongLong(), 1);
    EXPECT_NE(&copy.value("x"), &query.value("x"));
    EXPECT_EQ(&copy.impl()->expression(), &query.impl()->expression());  // the parsed tree is shared

    // Bindings and a reset on the copy leave the original's statement and values untouched.
    copy.setValue("x", IntValue(2)).setValue("y", IntValue(3));
    EXPECT_EQ(query.value("x").toLongLong(), 1);
    EXPECT_FALSE(query.values().contains("y"));
    copy.reset("c = 1");
    EXPECT_EQ(query.query(), "a = @x and b = @y");
    query.setValue("y", IntValue(4));
    // The original still needs its own y before it serializes.
    EXPECT_NO_THROW(query.impl()->serialize());
}

TEST(EventQuery, FoldedDepthLimit)
{
    // chain has MaxNesting operands joined by MaxNesting - 1 ors, the deepest left fold allowed.
    // One more or crosses the limit, and the constructor refuses the statement.
    std::string chain = "a";
    for (int i = 1; i < expr::MaxNesting; ++i)
        chain += " or a";
    EXPECT_NO_THROW(EventQuery{chain}.impl()->serialize());
    EXPECT_EQ(queryError([&] { EventQuery{chain + " or a"}; }), "5 Error while parsing query statement");
}

} // namespace
