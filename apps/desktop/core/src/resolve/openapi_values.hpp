#pragma once
// Values the collection import takes out of OpenAPI 3 and Swagger 2 documents (already
// read as JSON) and puts into workspace records. Pure; nothing fails: a missing value
// or one of the wrong kind gives the empty text or no row.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "workspace/records.hpp"

namespace orvanel::resolve {

// One variable per placeholder name of the first server's URL, in order (repeats
// included): its value is the "default" of the same-named entry of `variables` when
// that entry is an object whose "default" is a string; otherwise the empty text.
// `variables` is the server's "variables" member when it is an object (null otherwise).
std::vector<workspace::Variable> openapi_server_variables(const std::vector<std::string>& names,
                                                          const nlohmann::json* variables);

// The importer's example text of a parameter (its "example", else one built from its
// schema), which may add warnings.
using MediaExample = std::function<std::string(const nlohmann::json& value, const nlohmann::json& document,
                                               std::vector<std::string>& warnings)>;

// One form row of a Swagger 2 "formData" parameter: its "name" (a string) as key, its
// example text as value, enabled; none when the parameter has no string name.
std::optional<workspace::KeyValue> openapi_form_row(const nlohmann::json& parameter, const nlohmann::json& document,
                                                    std::vector<std::string>& warnings, const MediaExample& example);

}  // namespace orvanel::resolve
