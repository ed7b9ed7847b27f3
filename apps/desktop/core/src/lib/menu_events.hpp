#pragma once
// Menu item ids to the interface's "menu:" events. The window builds no native
// menu, so nothing calls this today; the interface listens for all eight events.
#include <string_view>

#include "commands/app.hpp"

namespace orvanel::lib {

// Emits the event of the item `id` (exact, case included) without payload; any
// other id is ignored, and so is a failure to emit.
void forward_menu_event(commands::AppHandle& app, std::string_view id);

}  // namespace orvanel::lib
