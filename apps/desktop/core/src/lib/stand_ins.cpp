/*
 * StandInApp implements the application handle by recording instead of acting: clipboard text,
 * opened targets, dialog requests and window actions go into lists under one mutex, and log()
 * returns a copy of them as JSON. Events go straight to the deliver_ callback. Dialogs take their
 * results from a queue filled beforehand by queue_dialog_answers, one answer per dialog in order;
 * with no answer queued, a dialog counts as cancelled. set_opener_failure makes every later open
 * fail with the given text until it is cleared.
 */
#include "lib/stand_ins.hpp"

namespace orvanel::lib {

std::expected<void, std::string> StandInApp::deliver_event(std::string_view name, std::string_view payload_json) {
  // Whatever deliver_ does, delivery is reported as succeeding.
  deliver_(name, payload_json);
  return {};
}

void StandInApp::show_dialog(commands::DialogRequest request, commands::DialogDone done) {
  post_main_([this, request = std::move(request), done = std::move(done)]() mutable {
    nlohmann::json shown = {{"kind", commands::dialog_kind_name(request.kind)}};
    if (request.title) shown["title"] = *request.title;
    if (!request.filters.empty()) {
      auto filters = nlohmann::json::array();
      for (const auto& f : request.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
      shown["filters"] = std::move(filters);
    }
    if (request.default_name) shown["defaultName"] = *request.default_name;
    // When no answer is queued, null leaves choice empty, which reads as a cancel.
    nlohmann::json answer;  // null: cancelled
    {
      std::lock_guard lock(mutex_);
      dialogs_.push_back(std::move(shown));
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    commands::DialogChoice choice;
    if (answer.is_string()) {
      choice = std::vector<std::string>{answer.get<std::string>()};
    } else if (answer.is_array()) {
      std::vector<std::string> paths;
      // These reads cannot fail, because queue_dialog_answers accepts only arrays of strings.
      for (const auto& p : answer) paths.push_back(p.get<std::string>());
      // Single-choice kinds keep only the first path, so ["a", "b"] for a File dialog becomes
      // ["a"]; an empty array stays a cancel.
      if (request.kind != commands::DialogRequest::Kind::Files && paths.size() > 1) paths.resize(1);
      if (!paths.empty()) choice = std::move(paths);
    }
    done(std::move(choice));
  });
}

std::expected<void, std::string> StandInApp::opened(std::string target) {
  std::lock_guard lock(mutex_);
  // With a failure set, nothing is recorded, and both show_folder and open_url return that text.
  if (opener_failure_) return std::unexpected(*opener_failure_);
  opened_.push_back(std::move(target));
  return {};
}

std::expected<void, std::string> StandInApp::show_folder(const std::filesystem::path& folder) {
  return opened(folder.string());
}

std::expected<void, std::string> StandInApp::open_url(std::string_view url) { return opened(std::string(url)); }

std::expected<void, std::string> StandInApp::write_clipboard(std::string_view text) {
  std::lock_guard lock(mutex_);
  clipboard_.push_back(std::string(text));
  return {};
}

void StandInApp::window_action(std::string_view action) {
  std::lock_guard lock(mutex_);
  window_.push_back(std::string(action));
}

std::expected<void, std::string> StandInApp::queue_dialog_answers(const nlohmann::json& answers) {
  if (!answers.is_array()) return std::unexpected(std::string("\"answers\" must be a list"));
  // Every answer is checked before any is queued, so one bad entry queues none of them.
  for (const auto& a : answers) {
    bool ok = a.is_null() || a.is_string();
    if (a.is_array()) {
      ok = true;
      for (const auto& p : a) ok = ok && p.is_string();
    }
    if (!ok) return std::unexpected(std::string("a dialog answer is a path text, a list of path texts or null"));
  }
  std::lock_guard lock(mutex_);
  for (const auto& a : answers) answers_.push_back(a);
  return {};
}

nlohmann::json StandInApp::log() const {
  std::lock_guard lock(mutex_);
  return {{"clipboard", clipboard_}, {"opened", opened_}, {"dialogs", dialogs_}, {"window", window_}};
}

void StandInApp::set_opener_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  opener_failure_ = std::move(text);
}

}  // namespace orvanel::lib
