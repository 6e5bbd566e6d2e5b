/*
 * Holds a filter statement for event queries and turns it into the filter tree of a query request.
 * EventQuery forwards its calls to an EventQueryImpl it owns. reset parses the text through
 * prepare into an Expr that is never changed afterwards, so copies of a query share it. setValue
 * binds values only to the parameters that Expr names, and serialize checks that every parameter
 * is bound before Translator walks the tree. Translator writes each literal through LiteralWriter
 * and puts each parameter's bound value in its place, so the wire tree has no parameter nodes.
 */
#include <dravik/es/eventquery.h>

#include "conversions.h"
#include "errortable.h"
#include "eventqueryimpl.h"
#include "expressionparser.h"

#include <dravik/es/error.h>

#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/static_visitor.hpp>

namespace dravik {
namespace es {

namespace {

using WireExpr = proto::userapi::EventQueryReq_Expr;
using WireOp = proto::userapi::EventQueryReq_Expr_Op;

// Maps an operator to its wire code, one above its enum value: Eq (0) becomes 1 and Not (8)
// becomes 9.
WireOp::Type wireOpType(expr::OpType op)
{
    return static_cast<WireOp::Type>(static_cast<int>(op) + 1);
}

// Writes a literal into a wire value, setting the type tag together with the matching field; a
// blank literal gets only the NONE tag.
struct LiteralWriter : boost::static_visitor<void> {
    proto::common::Val* val;

    explicit LiteralWriter(proto::common::Val* val) : val(val) {}

    void operator()(boost::blank) const { val->set_type(proto::common::Val::NONE); }
    void operator()(int number) const
    {
        val->set_type(proto::common::Val::INT);
        val->set_int_val(number);
    }
    void operator()(double number) const
    {
        val->set_type(proto::common::Val::FLOAT);
        val->set_float_val(number);
    }
    void operator()(std::string const& text) const
    {
        val->set_type(proto::common::Val::STR);
        val->set_str_val(text);
    }
};

// Turns the syntax tree into the request's filter tree. Chains fold to the left, and the levels
// of the grammar and parentheses leave no node of their own.
struct Translator : boost::static_visitor<std::unique_ptr<WireExpr>> {
    NameValueMap const& values;

    explicit Translator(NameValueMap const& values) : values(values) {}

    // An operand left blank becomes a default node with no type set.
    std::unique_ptr<WireExpr> operator()(boost::blank) const { return std::make_unique<WireExpr>(); }

    std::unique_ptr<WireExpr> operator()(expr::Value const& value) const
    {
        auto node = std::make_unique<WireExpr>();
        node->set_type(WireExpr::VAL);
        boost::apply_visitor(LiteralWriter(node->mutable_val()), value.value);
        return node;
    }

    std::unique_ptr<WireExpr> operator()(expr::Field const& field) const
    {
        auto node = std::make_unique<WireExpr>();
        node->set_type(WireExpr::FIELD);
        node->set_name(field.name);
        return node;
    }

    // A parameter becomes a plain value node holding its bound value; serialize has already
    // checked that every parameter has one.
    std::unique_ptr<WireExpr> operator()(expr::Parameter const& parameter) const
    {
        auto node = std::make_unique<WireExpr>();
        node->set_type(WireExpr::VAL);
        fillValue(node->mutable_val(), values.value(parameter.name));
        return node;
    }

    std::unique_ptr<WireExpr> operator()(expr::Function const& function) const
    {
        auto node = std::make_unique<WireExpr>();
        node->set_type(WireExpr::FUNC);
        node->set_name(function.name);
        // Each argument is a whole Expression translated directly; AddAllocated takes ownership of
        // the released node.
        for (expr::Expression const& arg : function.args)
            node->mutable_args()->AddAllocated((*this)(arg).release());
        return node;
    }

    std::unique_ptr<WireExpr> operator()(expr::Unary const& unary) const
    {
        auto node = std::make_unique<WireExpr>();
        node->set_type(WireExpr::OP);
        WireOp* op = node->mutable_op();
        op->set_type(wireOpType(unary.op));
        op->set_allocated_expr1(boost::apply_visitor(*this, unary.operand).release());
        return node;
    }

    // Folds the chain from the left: for "a < b < c" the first pass builds lt(a, b) and the second
    // wraps it as lt(lt(a, b), c). With no operations the first operand's node is returned as is,
    // so grouping levels and parentheses add no node.
    std::unique_ptr<WireExpr> operator()(expr::Expression const& expression) const
    {
        std::unique_ptr<WireExpr> left = boost::apply_visitor(*this, expression.first);
        for (expr::Operation const& operation : expression.rest) {
            auto node = std::make_unique<WireExpr>();
            node->set_type(WireExpr::OP);
            WireOp* op = node->mutable_op();
            op->set_type(wireOpType(operation.op));
            op->set_allocated_expr1(left.release());
            op->set_allocated_expr2(boost::apply_visitor(*this, operation.operand).release());
            left = std::move(node);
        }
        return left;
    }
};

} // namespace

// ---- EventQueryImpl ----

EventQueryImpl::EventQueryImpl() : expr_(std::make_shared<Expr>()) {}

// A copy shares the parsed statement but gets its own text and values.
EventQueryImpl::EventQueryImpl(EventQueryImpl const& other)
    : expr_(other.expr_), values_(other.values_), query_(other.query_)
{
}

EventQueryImpl::~EventQueryImpl() = default;

void EventQueryImpl::prepare(std::string const& text, std::shared_ptr<Expr>& expr)
{
    // Starting from an empty Expr means empty text yields a blank root with no parameters.
    expr = std::make_shared<Expr>();
    if (text.empty())
        return;
    try {
        // Parsing into a separate Expr means expr receives only a fully parsed statement together
        // with its parameter set.
        auto parsed = std::make_shared<Expr>();
        if (!expr::parseStatement(text, parsed->root))
            throw makeError<EventQueryError>(errors::kQueryParseError);
        parsed->params = expr::paramNames(parsed->root);
        expr = std::move(parsed);
    } catch (EventQueryError const&) {
        throw;
    } catch (std::exception const&) {
        // The grammar's failures past a required part, numbers out of range, allocation.
        throw makeError<EventQueryError>(errors::kQueryParseError);
    }
}

// The steps that can throw, the parse and the copy of the text, run on locals first. A bad
// statement therefore leaves the statement, text and values unchanged. The old values are cleared
// because they belong to the old statement's parameters.
void EventQueryImpl::reset(std::string const& text)
{
    std::shared_ptr<Expr> expr;
    prepare(text, expr);
    std::string query = text;
    expr_ = std::move(expr);
    query_.swap(query);
    values_.clear();
}

void EventQueryImpl::setValue(std::string const& name, Value const& value)
{
    // Only names the statement uses are accepted, so the empty statement rejects every name. The
    // name and a closing quote are appended to the error text.
    if (expr_->params.count(name) == 0)
        throw makeError<EventQueryError>(errors::kUnknownParameter) << name << '"';
    values_.setValue(name, value);
}

std::unique_ptr<proto::userapi::EventQueryReq_Expr> EventQueryImpl::serialize() const
{
    // Emptiness is judged by the text, not by the tree.
    if (isEmpty())
        return nullptr;
    // params is a sorted set, so when several parameters are unbound, the one first in sorted
    // order is reported.
    for (std::string const& name : expr_->params) {
        if (!values_.contains(name))
            throw makeError<EventQueryError>(errors::kParameterNotSet) << name << '"';
    }
    return Translator(values_)(expr_->root);
}

// ---- EventQuery ----

EventQuery::EventQuery() : impl_(std::make_unique<EventQueryImpl>()) {}

// Invalid text makes this constructor throw the parse error.
EventQuery::EventQuery(std::string const& text) : impl_(std::make_unique<EventQueryImpl>())
{
    impl_->reset(text);
}

// Clones the implementation, so the copy shares only the parsed statement with the original.
EventQuery::EventQuery(EventQuery const& other) : impl_(std::make_unique<EventQueryImpl>(*other.impl_)) {}

EventQuery::~EventQuery() = default;

void EventQuery::reset(std::string const& text)
{
    impl_->reset(text);
}

std::string const& EventQuery::query() const
{
    return impl_->query();
}

EventQuery& EventQuery::setValue(std::string const& name, Value const& value)
{
    impl_->setValue(name, value);
    // Returns the query so calls can be chained, as in q.setValue("a", x).setValue("b", y).
    return *this;
}

Value const& EventQuery::value(std::string const& name) const
{
    return impl_->value(name);
}

NameValueMap const& EventQuery::values() const
{
    return impl_->values();
}

bool EventQuery::isEmpty() const
{
    return impl_->isEmpty();
}

} // namespace es
} // namespace dravik
