/*
 * Maps a menu item id to its "menu:" event by scanning a fixed table, for example check_updates to
 * menu:check-updates.
 */
#include "lib/menu_events.hpp"

#include <utility>

#include "commands/events.hpp"

namespace orvanel::lib {

void forward_menu_event(commands::AppHandle& app, std::string_view id) {
  static constexpr std::pair<std::string_view, std::string_view> kEvents[] = {
      {"docs", "menu:docs"},
      {"about", "menu:about"},
      {"settings", "menu:settings"},
      {"certificates", "menu:certificates"},
      {"check_updates", "menu:check-updates"},
      {"close_tab", "menu:close-tab"},
      {"close_folder", "menu:close-folder"},
      {"open_folder", "menu:open-folder"},
  };
  // A straight scan suffices for eight entries; the first exact match emits and stops.
  for (const auto& [item, event] : kEvents)
    if (item == id) {
      (void)commands::emit(app, event, "null");
      return;
    }
}

}  // namespace orvanel::lib
