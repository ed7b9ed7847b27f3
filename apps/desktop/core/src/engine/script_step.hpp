#pragma once
// The request's scripts as the engine runs them: one run on a script thread with
// the request-script deadline, awaited unless the request is cancelled first.
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "engine/cancel.hpp"
#include "engine/engine_error.hpp"
#include "scripting/scripting.hpp"

namespace orvanel::engine {

// Runs `script` and waits for its outcome. A cancelled `cancel` ends the wait at
// once with Cancelled; the script's outcome is discarded (a script the caller runs
// itself, on a script thread, is interrupted; one on another thread runs on to its
// own end). A run that cannot be started or ends abnormally is
// Other("script task failed: ...").
std::expected<scripting::ScriptOutcome, EngineError> run_script_blocking(
    std::string script, std::map<std::string, std::string> vars, scripting::ScriptRequest request,
    std::optional<scripting::ScriptResponse> response, const CancelToken* cancel);

}  // namespace orvanel::engine
