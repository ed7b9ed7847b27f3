#pragma once
// The HTTP body of a GraphQL request: {"query":...,"variables":...} as compact JSON
// with members in key order, so that sending and signing see the same bytes.
#include <string>
#include <string_view>

namespace orvanel::vars {

// "variables" is present only when the variables text is not blank; it is the one
// JSON value that text holds (of any kind), or {} when it does not read as one
// (syntax error, trailing text, nesting of 128 levels or more). Never fails.
std::string graphql_body_json(std::string_view query, std::string_view variables);

}  // namespace orvanel::vars
