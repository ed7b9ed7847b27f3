/*
 * Turns OpenAPI values into workspace rows: one variable per server placeholder with its string
 * default, and one form row named by a parameter with the importer's example text as value.
 */
#include "resolve/openapi_values.hpp"

namespace orvanel::resolve {

std::vector<workspace::Variable> openapi_server_variables(const std::vector<std::string>& names,
                                                          const nlohmann::json* variables) {
  std::vector<workspace::Variable> out;
  out.reserve(names.size());
  // Names ["region", "port"] with variables {"region": {"default": "eu"}, "port": {"default":
  // 443}} give region = "eu" and port = "", because 443 is not a string.
  for (const auto& name : names) {
    std::string value;
    if (variables && variables->is_object()) {
      auto entry = variables->find(name);
      if (entry != variables->end() && entry->is_object()) {
        auto def = entry->find("default");
        if (def != entry->end() && def->is_string()) value = def->get<std::string>();
      }
    }
    out.push_back(workspace::Variable{name, std::move(value), true, false, false, ""});
  }
  return out;
}

std::optional<workspace::KeyValue> openapi_form_row(const nlohmann::json& parameter, const nlohmann::json& document,
                                                    std::vector<std::string>& warnings, const MediaExample& example) {
  if (!parameter.is_object()) return std::nullopt;
  auto name = parameter.find("name");
  if (name == parameter.end() || !name->is_string()) return std::nullopt;
  // Without an example function the row's value is empty.
  std::string value = example ? example(parameter, document, warnings) : std::string();
  return workspace::KeyValue{name->get<std::string>(), std::move(value), true};
}

}  // namespace orvanel::resolve
