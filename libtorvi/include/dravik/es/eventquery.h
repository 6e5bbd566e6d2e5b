#pragma once

// A filter statement of the event query language, with the values bound to its @parameters.
//
//   EventQuery query("cls = 'door.open' and src = @door");
//   query.setValue("door", IdValue(doorId));
//
// Statements compare event fields with literals and parameters ("=", "!=", "<", "<=", ">",
// ">="), call server-side functions (f(a, 1)) and combine them with "and", "or" and "not".

#include <dravik/es/export.h>
#include <dravik/es/value.h>

#include <memory>
#include <string>

namespace dravik {
namespace es {

class EventQueryImpl;

class TORVI_EXPORT EventQuery {
public:
    // The empty statement: no filter at all.
    EventQuery();
    // Parses the text; throws EventQueryError (code 5) when it is not a valid statement.
    explicit EventQuery(std::string const& text);
    // Shares the parsed statement; the text and the bound values are copied.
    EventQuery(EventQuery const& other);
    EventQuery& operator=(EventQuery const&) = delete;
    ~EventQuery();

    // Replaces the statement and clears all values. On failure (EventQueryError, code 5) the
    // query keeps its old statement, text and values.
    void reset(std::string const& text);
    std::string const& query() const;

    // Binds a copy of the value to the parameter name (without the "@"); throws
    // EventQueryError (code 3) when the statement has no such parameter.
    EventQuery& setValue(std::string const& name, Value const& value);
    // The bound value, or the none value.
    Value const& value(std::string const& name) const;
    NameValueMap const& values() const;

    bool isEmpty() const;

    EventQueryImpl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<EventQueryImpl> impl_;
};

} // namespace es
} // namespace dravik
