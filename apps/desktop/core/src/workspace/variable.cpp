/*
 * Reads and writes variables and environment files through the codec, so a missing "key" or "id"
 * fails the read, and every field is written in the order its description lists it.
 */
#include "workspace/variable.hpp"

namespace orvanel::workspace {

codec::Result<Variable> read_variable_yaml(std::string_view text) { return codec::from_yaml<Variable>(text); }

codec::Result<Environment> read_environment_yaml(std::string_view text) { return codec::from_yaml<Environment>(text); }

std::string write_variable_yaml(const Variable& variable) { return codec::to_yaml(variable); }
std::string write_variable_json(const Variable& variable) { return codec::to_json(variable); }
std::string write_environment_yaml(const Environment& environment) { return codec::to_yaml(environment); }
std::string write_environment_json(const Environment& environment) { return codec::to_json(environment); }

}  // namespace orvanel::workspace
