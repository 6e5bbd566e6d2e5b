#pragma once

#include "expression.h"

#include <dravik/es/value.h>

#include "userapi/event.pb.h"

#include <memory>
#include <set>
#include <string>

namespace dravik {
namespace es {

// One filter statement and its bound parameter values. No lock: a query must not be changed
// while another thread uses it.
class EventQueryImpl {
public:
    // A parsed statement; never changed once made, so copies of a query share it.
    struct Expr {
        expr::Expression root;         // a blank operand for the empty statement
        std::set<std::string> params;  // the parameter names of root
    };

    EventQueryImpl();
    // Shares the parsed statement, copies the text and clones the values.
    EventQueryImpl(EventQueryImpl const& other);
    EventQueryImpl& operator=(EventQueryImpl const&) = delete;
    ~EventQueryImpl();

    // Replaces the statement and clears the values; leaves everything as it was when the text
    // is not a valid statement (EventQueryError 5).
    void reset(std::string const& text);
    std::string const& query() const { return query_; }

    // Throws EventQueryError 3 when name is not a parameter of the statement.
    void setValue(std::string const& name, Value const& value);
    Value const& value(std::string const& name) const { return values_.value(name); }
    NameValueMap const& values() const { return values_; }

    bool isEmpty() const { return query_.empty(); }
    Expr const& expression() const { return *expr_; }

    // The statement as the filter tree of an event query request, with the bound values in
    // place of the parameters; null for the empty statement. Throws EventQueryError 3 naming
    // the first parameter (in sorted order) that has no value.
    std::unique_ptr<proto::userapi::EventQueryReq_Expr> serialize() const;

    // Parses text into a new statement stored in expr; throws EventQueryError 5 when the text
    // is not a valid statement.
    static void prepare(std::string const& text, std::shared_ptr<Expr>& expr);

private:
    std::shared_ptr<Expr> expr_;
    NameValueMap values_;
    std::string query_;
};

} // namespace es
} // namespace dravik
