// Menu item ids to the interface's events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/menu_events.hpp"

namespace {

// Records each delivered event as "name payload" and ignores every other action, so only events
// can be observed.
struct Recorder : orvanel::commands::AppHandle {
  std::vector<std::string> events;
  std::expected<void, std::string> deliver_event(std::string_view name, std::string_view payload) override {
    events.push_back(std::string(name) + " " + std::string(payload));
    return {};
  }
  void show_dialog(orvanel::commands::DialogRequest, orvanel::commands::DialogDone) override {}
  std::expected<void, std::string> show_folder(const std::filesystem::path&) override { return {}; }
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }
  std::expected<void, std::string> write_clipboard(std::string_view) override { return {}; }
  void window_action(std::string_view) override {}
};

TEST(MenuEvents, EachItemIdEmitsItsEventAndOtherIdsNothing) {
  Recorder app;
  // The list includes case, hyphen and space variants and an empty id to show that matching is
  // exact; ids with underscores map to hyphenated event names, e.g. check_updates to
  // menu:check-updates.
  for (const char* id : {"docs", "about", "settings", "certificates", "check_updates", "close_tab", "close_folder",
                         "open_folder", "Docs", "check-updates", "close folder", ""})
    orvanel::lib::forward_menu_event(app, id);
  // The events follow the order of the calls, each with the JSON payload null, and the eight
  // unknown ids add nothing.
  EXPECT_EQ(app.events, (std::vector<std::string>{"menu:docs null", "menu:about null", "menu:settings null",
                                                  "menu:certificates null", "menu:check-updates null",
                                                  "menu:close-tab null", "menu:close-folder null",
                                                  "menu:open-folder null"}));
}

}  // namespace
