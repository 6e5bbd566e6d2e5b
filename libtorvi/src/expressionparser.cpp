#include "expressionparser.h"

#include <boost/phoenix/bind/bind_function.hpp>
#include <boost/phoenix/bind/bind_member_variable.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>
#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/get.hpp>
#include <boost/variant/static_visitor.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <list>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

namespace boost {
namespace spirit {
namespace traits {

// Each level of the grammar yields an Expression that becomes the operand of the level above, and
// calls and "not" become operands too. They are parsed in place, inside that operand: handing
// them up by value would rebuild the subtree at every level (boost::recursive_wrapper moves node
// by node), which costs the square of the nesting depth.
template <typename T>
struct transform_attribute<dravik::es::expr::Operand, T, qi::domain,
                           typename std::enable_if<std::is_same<T, dravik::es::expr::Expression>::value
                                                   || std::is_same<T, dravik::es::expr::Function>::value
                                                   || std::is_same<T, dravik::es::expr::Unary>::value>::type> {
    using type = T&;
    static type pre(dravik::es::expr::Operand& operand)
    {
        operand = T();
        return boost::get<T>(operand);
    }
    static void post(dravik::es::expr::Operand&, T const&) {}
    static void fail(dravik::es::expr::Operand& operand) { operand = boost::blank(); }
};

// The element handed over is a local of the repetition that parsed it, dropped right after.
template <typename T>
struct push_back_container<std::list<T>, T,
                           typename std::enable_if<std::is_same<T, dravik::es::expr::Operation>::value
                                                   || std::is_same<T, dravik::es::expr::Expression>::value>::type> {
    static bool call(std::list<T>& list, T const& element)
    {
        list.push_back(std::move(const_cast<T&>(element)));
        return true;
    }
};

} // namespace traits
} // namespace spirit
} // namespace boost

namespace dravik {
namespace es {
namespace expr {

namespace {

namespace qi = boost::spirit::qi;
namespace ascii = boost::spirit::ascii;
namespace phx = boost::phoenix;

using Iterator = std::string::const_iterator;
using Range = boost::iterator_range<Iterator>;

// Nesting depth of the parse running on this thread; reset at the start of every parse.
thread_local int nesting = 0;

struct EnterNesting {
    template <typename Attribute, typename Context>
    void operator()(Attribute const&, Context&, bool& pass) const
    {
        pass = ++nesting <= MaxNesting;
    }
};

struct LeaveNesting {
    template <typename Attribute, typename Context>
    void operator()(Attribute const&, Context&, bool&) const
    {
        --nesting;
    }
};

bool startsWithNoCase(char const* first, char const* last, char const* word)
{
    for (; *word; ++word, ++first) {
        if (first == last || (*first | 0x20) != *word)
            return false;
    }
    return true;
}

// Whether an unsigned decimal literal (digits with a point or an exponent, already checked by
// the grammar) is below one in magnitude, however many digits or however large an exponent it
// has. Tells a number too small for a double from one too large.
bool isBelowOne(char const* first, char const* last)
{
    constexpr long long Saturated = 1000000000000000LL;
    long long lead = 0;  // power of ten of the first significant digit, the exponent aside
    bool significant = false;
    bool fraction = false;
    for (; first != last && *first != 'e' && *first != 'E'; ++first) {
        if (*first == '.') {
            fraction = true;
        } else if (significant) {
            if (!fraction)
                ++lead;
        } else if (*first != '0') {
            significant = true;
            if (fraction)
                --lead;
        } else if (fraction) {
            --lead;
        }
    }
    if (!significant)
        return true;  // zero
    long long exponent = 0;
    bool negative = false;
    if (first != last) {
        ++first;
        if (*first == '+' || *first == '-')
            negative = *first++ == '-';
        for (; first != last; ++first)
            exponent = std::min(Saturated, exponent * 10 + (*first - '0'));
    }
    return lead + (negative ? -exponent : exponent) < 0;
}

// Value of a real-number literal already checked by the grammar. A number too large for a double
// makes the whole statement invalid rather than being read some other way; one too small for it
// is read as zero, as the nearest double.
double toReal(Range const& range)
{
    char const* first = &*range.begin();
    char const* const last = first + range.size();
    bool negative = false;
    if (*first == '+' || *first == '-') {
        negative = *first == '-';
        ++first;
    }
    if (startsWithNoCase(first, last, "nan"))
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    if (startsWithNoCase(first, last, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    double number = 0.0;
    // from_chars reads the C locale's format whatever the process locale is.
    std::from_chars_result const result = std::from_chars(first, last, number, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range && result.ptr == last && isBelowOne(first, last))
        number = 0.0;
    else if (result.ec != std::errc() || result.ptr != last)
        throw std::out_of_range("real number out of range");
    return negative ? -number : number;
}

// The grammar of filter statements. Once built it holds no state that changes while parsing, so
// one instance serves parses on several threads at once.
template <typename It, typename Skipper>
class Parser : public qi::grammar<It, Expression(), Skipper> {
public:
    Parser() : Parser::base_type(query, "query")
    {
        using qi::_1;
        using qi::_val;
        using qi::lit;

        orOperator.add("or", Or);
        andOperator.add("and", And);
        notOperator.add("not", Not);
        equalityOperators.add("=", Eq)("!=", Neq);
        comparisonOperators.add("<", Lt)("<=", Lte)(">", Gt)(">=", Gte);
        keywords.add("and")("or")("not");

        // Parentheses, "not" and calls enter one level of nesting each.
        enter = qi::eps[EnterNesting()];
        leave = qi::eps[LeaveNesting()];

        query %= orExpression;
        orExpression %= andExpression >> *(orOperator > andExpression);
        andExpression %= equality >> *(andOperator > equality);
        equality %= comparison >> *(equalityOperators > comparison);
        comparison %= unary >> *(comparisonOperators > unary);
        // Alternatives typed as Operand are parsed straight into the operand.
        unary %= primary | negation;
        negation %= notOperation;
        notOperation %= notOperator > enter > unary > leave;
        primary %= number | stringLiteral | field | parameter | function | group;
        group %= lit('(') > enter > query > lit(')') > leave;
        function %= call;
        call %= identifier >> lit('(') > enter > arguments > lit(')') > leave;
        arguments %= -(query % ',');
        parameter = qi::lexeme[lit('@') > identifier[phx::bind(&Parameter::name, _val) = _1]];
        field = identifier[phx::bind(&Field::name, _val) = _1] >> !lit('(');
        number = strictDouble[_val = _1] | qi::int_[_val = _1];
        stringLiteral = qi::lexeme[lit('\'') >> qi::as_string[*(qi::standard::char_ - '\'')][_val = _1] >> lit('\'')];
        identifier %= !(keywords >> !(ascii::alnum | '_')) >> qi::raw[(ascii::alpha | '_') >> *(ascii::alnum | '_')];

        // A real number needs a point or an exponent; the word forms take any letter case.
        digits = +ascii::digit;
        strictDouble = qi::raw[qi::lexeme[
            -(lit('+') | lit('-'))
            >> (ascii::no_case["nan"] >> -(lit('(') >> *(ascii::char_ - ')') >> lit(')'))
                | ascii::no_case["infinity"] | ascii::no_case["inf"]
                | ((digits >> lit('.') >> -digits) | (lit('.') >> digits)) >> -exponent
                | digits >> exponent)]][_val = phx::bind(&toReal, _1)];
        exponent = (lit('e') | lit('E')) >> -(lit('+') | lit('-')) >> digits;
    }

private:
    qi::rule<It, Expression(), Skipper> query, andExpression, orExpression, equality, comparison;
    qi::rule<It, Operand(), Skipper> unary, primary, negation, function, group;
    qi::rule<It, Unary(), Skipper> notOperation;
    qi::rule<It, Function(), Skipper> call;
    qi::rule<It, std::list<Expression>(), Skipper> arguments;
    qi::rule<It, Parameter(), Skipper> parameter;
    qi::rule<It, Field(), Skipper> field;
    qi::rule<It, Value(), Skipper> number, stringLiteral;
    qi::rule<It, double(), Skipper> strictDouble;
    qi::rule<It> digits, exponent, enter, leave;
    qi::rule<It, std::string()> identifier;
    qi::symbols<char, OpType> andOperator, orOperator, notOperator, equalityOperators, comparisonOperators;
    qi::symbols<char> keywords;
};

} // namespace

bool parseStatement(std::string const& text, Expression& result)
{
    // Built once, on first use, and only read afterwards.
    static Parser<Iterator, ascii::space_type> const parser;

    nesting = 0;
    Iterator first = text.begin();
    bool const ok = qi::phrase_parse(first, text.end(), parser, ascii::space, result);
    return ok && first == text.end() && foldedDepth(result) <= MaxNesting;
}

} // namespace expr
} // namespace es
} // namespace dravik
