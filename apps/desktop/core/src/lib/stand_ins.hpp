#pragma once
// The native parts of the window answered by scripted stand-ins, for
// orvanel-bridge: dialogs take their answers from a queue, and every dialog,
// opener call, clipboard write and window action is logged.
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/app.hpp"

namespace orvanel::lib {

class StandInApp : public commands::AppHandle {
 public:
  using Deliver = std::function<void(std::string_view name, std::string_view payload_json)>;
  using PostMain = std::function<void(std::move_only_function<void()>)>;
  StandInApp(Deliver deliver, PostMain post_main) : deliver_(std::move(deliver)), post_main_(std::move(post_main)) {}

  std::expected<void, std::string> deliver_event(std::string_view name, std::string_view payload_json) override;
  void show_dialog(commands::DialogRequest request, commands::DialogDone done) override;
  std::expected<void, std::string> show_folder(const std::filesystem::path& folder) override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> write_clipboard(std::string_view text) override;
  void window_action(std::string_view action) override;

  // Queues answers for the next dialogs: a path text, a list of path texts, or
  // null (cancel). Anything else in the list is refused as a whole.
  std::expected<void, std::string> queue_dialog_answers(const nlohmann::json& answers);
  // {"clipboard": [...], "opened": [...], "dialogs": [...], "window": [...]}, oldest first.
  nlohmann::json log() const;
  // With a text, every later opener call fails with it; with none they succeed.
  void set_opener_failure(std::optional<std::string> text);

 private:
  std::expected<void, std::string> opened(std::string target);

  Deliver deliver_;
  PostMain post_main_;
  mutable std::mutex mutex_;
  std::deque<nlohmann::json> answers_;
  std::optional<std::string> opener_failure_;
  nlohmann::json clipboard_ = nlohmann::json::array();
  nlohmann::json opened_ = nlohmann::json::array();
  nlohmann::json dialogs_ = nlohmann::json::array();
  nlohmann::json window_ = nlohmann::json::array();
};

}  // namespace orvanel::lib
