/*
 * Produces the diagnostic text forms of literals and syntax trees, collects a tree's parameter
 * names and measures how deep a tree nests once its chains are folded. Each job is a boost static
 * visitor over Operand that recurses into Expression, Function and Unary children.
 * Expression::dump and DepthMeter fold chains from the left, in the same shape the request
 * translation uses.
 */
#include "expression.h"

#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/static_visitor.hpp>

#include <algorithm>
#include <locale>
#include <sstream>

namespace dravik {
namespace es {
namespace expr {

namespace {

// Labels for chain operators. Not only ever appears in a Unary, so it falls through to "invalid",
// like any value outside the enum.
char const* opLabel(OpType op)
{
    switch (op) {
    case Eq: return "eq";
    case Neq: return "neq";
    case Lt: return "lt";
    case Lte: return "lte";
    case Gt: return "gt";
    case Gte: return "gte";
    case And: return "and";
    case Or: return "or";
    case Not: break;  // never an operator of a chain
    }
    return "invalid";
}

struct ValueDumper : boost::static_visitor<std::string> {
    std::string operator()(boost::blank) const { return "null"; }
    std::string operator()(int number) const { return "int:" + std::to_string(number); }
    std::string operator()(double number) const
    {
        std::ostringstream out;
        // The classic locale keeps the decimal point a '.' whatever the global locale is. The
        // default precision gives six significant digits, so 1.5 prints as float:1.5.
        out.imbue(std::locale::classic());
        out << "float:" << number;
        return out.str();
    }
    std::string operator()(std::string const& text) const { return "str:\"" + text + '"'; }
};

struct OperandDumper : boost::static_visitor<std::string> {
    std::string operator()(boost::blank) const { return "empty"; }
    std::string operator()(Value const& value) const { return Value::dump(value); }
    std::string operator()(Field const& field) const { return "field:" + field.name; }
    std::string operator()(Parameter const& parameter) const { return "param:" + parameter.name; }
    std::string operator()(Function const& function) const
    {
        std::string text = "func:" + function.name + '(';
        bool first = true;
        for (Expression const& arg : function.args) {
            if (!first)
                text += ", ";
            first = false;
            text += Expression::dump(arg);
        }
        return text + ')';
    }
    std::string operator()(Unary const& unary) const
    {
        // A Unary is labelled by its operator only for Not; any other op prints as "invalid".
        return std::string("op:") + (unary.op == Not ? "not" : "invalid") + '('
            + boost::apply_visitor(*this, unary.operand) + ')';
    }
    std::string operator()(Expression const& expression) const { return Expression::dump(expression); }
};

// Visits every operand; the catch-all template skips blanks, literals and fields. The set drops
// duplicate names and keeps them sorted.
struct ParamCollector : boost::static_visitor<void> {
    std::set<std::string>& names;

    explicit ParamCollector(std::set<std::string>& names) : names(names) {}

    void operator()(Parameter const& parameter) const { names.insert(parameter.name); }
    void operator()(Unary const& unary) const { boost::apply_visitor(*this, unary.operand); }
    void operator()(Function const& function) const
    {
        for (Expression const& arg : function.args)
            (*this)(arg);
    }
    void operator()(Expression const& expression) const
    {
        boost::apply_visitor(*this, expression.first);
        for (Operation const& operation : expression.rest)
            boost::apply_visitor(*this, operation.operand);
    }
    template <typename T>
    void operator()(T const&) const
    {
    }
};

// A leaf counts as one level and a blank operand as none. A chain adds one level per operation
// above the deeper of its two sides: for a < b < c, a gives 1, adding b gives 1+max(1,1)=2, and
// adding c gives 1+max(2,1)=3. A chain with no operations returns its first operand's depth, so
// parentheses add nothing.
struct DepthMeter : boost::static_visitor<int> {
    int operator()(boost::blank) const { return 0; }
    int operator()(Value const&) const { return 1; }
    int operator()(Field const&) const { return 1; }
    int operator()(Parameter const&) const { return 1; }
    // A call is one level above its deepest argument; with no arguments it counts as 1.
    int operator()(Function const& function) const
    {
        int deepest = 0;
        for (Expression const& arg : function.args)
            deepest = std::max(deepest, (*this)(arg));
        return 1 + deepest;
    }
    int operator()(Unary const& unary) const { return 1 + boost::apply_visitor(*this, unary.operand); }
    int operator()(Expression const& expression) const
    {
        int left = boost::apply_visitor(*this, expression.first);
        for (Operation const& operation : expression.rest)
            left = 1 + std::max(left, boost::apply_visitor(*this, operation.operand));
        return left;
    }
};

} // namespace

std::string Value::dump(Value const& value)
{
    return boost::apply_visitor(ValueDumper(), value.value);
}

std::string Expression::dump(Expression const& expression)
{
    OperandDumper dumper;
    std::string text = boost::apply_visitor(dumper, expression.first);
    // Each step wraps the text so far as the left argument, which gives op:lt(op:lt(field:a,
    // field:b), field:c) for a < b < c.
    for (Operation const& operation : expression.rest) {
        text = std::string("op:") + opLabel(operation.op) + '(' + text + ", "
            + boost::apply_visitor(dumper, operation.operand) + ')';
    }
    return text;
}

std::set<std::string> paramNames(Expression const& expression)
{
    std::set<std::string> names;
    ParamCollector collector(names);
    // Called directly rather than through apply_visitor, because the root is an Expression, not an
    // Operand.
    collector(expression);
    return names;
}

int foldedDepth(Expression const& expression)
{
    return DepthMeter()(expression);
}

} // namespace expr
} // namespace es
} // namespace dravik
