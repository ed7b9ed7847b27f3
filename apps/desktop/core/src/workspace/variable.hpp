#pragma once
// One variable of a scope (request, folder, environment, the globals), and one
// environment file of the workspace's ".env" folder.
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"

namespace orvanel::workspace {

struct Variable {
  std::string key;
  std::string value;      // for a script variable, the expression
  bool enabled = true;    // false: kept in the file, left out of resolution
  bool secret = false;    // the value lives in the vault under `reference`
  bool script = false;    // `value` is a script whose result is the value
  std::string reference;  // vault entry of a secret value; empty when none
  bool operator==(const Variable&) const = default;
};

inline const codec::Record& describe(codec::Tag<Variable>) {
  static const codec::Record r = codec::record<Variable>(
      "Variable",
      codec::field<&Variable::key>("key").required(),
      codec::field<&Variable::value>("value"),
      codec::field<&Variable::enabled>("enabled"),
      codec::field<&Variable::secret>("secret"),
      codec::field<&Variable::script>("script"),
      codec::field<&Variable::reference>("reference"));
  return r;
}

struct Environment {
  std::string id;
  std::string name;
  std::string color;  // a label for the interface; empty: none
  std::vector<Variable> variables;
  bool operator==(const Environment&) const = default;
};

inline const codec::Record& describe(codec::Tag<Environment>) {
  static const codec::Record r = codec::record<Environment>(
      "Environment",
      codec::field<&Environment::id>("id").required(),
      codec::field<&Environment::name>("name").required(),
      codec::field<&Environment::color>("color"),
      codec::field<&Environment::variables>("variables"));
  return r;
}

// One variable from the next YAML value (a blank value fails on "key").
codec::Result<Variable> read_variable_yaml(std::string_view text);
// The whole text of an environment file (a blank file fails on "id").
codec::Result<Environment> read_environment_yaml(std::string_view text);
// Every key, always, in order; YAML as a block mapping, JSON compact.
std::string write_variable_yaml(const Variable& variable);
std::string write_variable_json(const Variable& variable);
std::string write_environment_yaml(const Environment& environment);
std::string write_environment_json(const Environment& environment);

}  // namespace orvanel::workspace
