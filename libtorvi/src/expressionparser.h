#pragma once

// Parsing of event query statements into their syntax tree.

#include "expression.h"

#include <string>

namespace dravik {
namespace es {
namespace expr {

// Deepest nesting of parentheses, "not" and function calls in a statement, and deepest tree of
// operators a statement may fold into (each operator of a chain adds a level). Deeper statements
// are refused as invalid: they would exhaust the stack here, and a server reading requests with
// protobuf's default limit of 100 nested messages could not read their expression anyway.
constexpr int MaxNesting = 100;

// Parses a whole statement (white space around it allowed) into result with the one
// process-wide grammar. Returns false when the text is not a valid statement or folds into too
// deep a tree; a failure past a point where the grammar requires the next part, a real number too
// large for a double or nesting past the limit is thrown as a std::exception. Safe to call from
// several threads at once.
bool parseStatement(std::string const& text, Expression& result);

} // namespace expr
} // namespace es
} // namespace dravik
