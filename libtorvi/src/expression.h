#pragma once

// Syntax tree of the event query language: what a successful parse of a filter statement
// yields. The types are plain values: copying one copies its whole subtree.

#include <boost/fusion/include/adapt_struct.hpp>
#include <boost/variant/recursive_wrapper.hpp>
#include <boost/variant/variant.hpp>

#include <list>
#include <set>
#include <string>

namespace dravik {
namespace es {
namespace expr {

// The operators; the wire code of each is its value plus one.
enum OpType { Eq = 0, Neq = 1, Lt = 2, Lte = 3, Gt = 4, Gte = 5, And = 6, Or = 7, Not = 8 };

// A literal: nothing, a 32-bit integer, a real number or a text.
struct Value {
    Value() = default;
    Value(int number) : value(number) {}
    Value(double number) : value(number) {}
    Value(std::string text) : value(std::move(text)) {}

    boost::variant<boost::blank, int, double, std::string> value;

    // One-line text form for diagnostics: "null", "int:5", "float:1.5", "str:\"text\"".
    static std::string dump(Value const& value);
};

struct Field {
    std::string name;  // as written
};

struct Parameter {
    std::string name;  // without the "@"
};

struct Function;
struct Unary;
struct Expression;

using Operand = boost::variant<boost::blank,
                               boost::recursive_wrapper<Value>,
                               boost::recursive_wrapper<Field>,
                               boost::recursive_wrapper<Parameter>,
                               boost::recursive_wrapper<Function>,
                               boost::recursive_wrapper<Unary>,
                               boost::recursive_wrapper<Expression>>;

struct Function {
    std::string name;
    std::list<Expression> args;  // in written order
};

struct Unary {
    OpType op = Not;
    Operand operand;
};

// One "operator operand" step of a chain.
struct Operation {
    OpType op = Eq;
    Operand operand;  // the right-hand side
};

// first op1 operand1 op2 operand2 ..., evaluated from the left; with no operations it stands
// for its first operand alone.
struct Expression {
    Operand first;
    std::list<Operation> rest;

    // One-line text form for diagnostics, e.g. "op:lt(op:lt(field:a, field:b), field:c)".
    static std::string dump(Expression const& expression);
};

// The distinct parameter names used anywhere in the tree, sorted.
std::set<std::string> paramNames(Expression const& expression);

// How many levels the tree nests once chains are folded to the left, counting one level per
// operator, function call, "not" and leaf (parentheses add none).
int foldedDepth(Expression const& expression);

} // namespace expr
} // namespace es
} // namespace dravik

BOOST_FUSION_ADAPT_STRUCT(dravik::es::expr::Function, name, args)
BOOST_FUSION_ADAPT_STRUCT(dravik::es::expr::Unary, op, operand)
BOOST_FUSION_ADAPT_STRUCT(dravik::es::expr::Operation, op, operand)
BOOST_FUSION_ADAPT_STRUCT(dravik::es::expr::Expression, first, rest)
