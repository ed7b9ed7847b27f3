// Files the user picks in native dialogs: reading a text file, saving a response.
#include "base/base64.hpp"
#include "base/expected.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "commands/support.hpp"
#include "workspace/results.hpp"

namespace orvanel::commands {
namespace {

// The dialog runs on the main thread; the file work goes back to the runtime.
void pick_text_file(Call c) {
  // The arguments become a dialog request. An empty extension list adds no filter, yet name is
  // still required.
  auto read = [&]() -> std::expected<DialogRequest, std::string> {
    auto extensions = TRY(c.arg<std::vector<std::string>>("extensions"));
    auto name = TRY(c.arg<std::string>("name"));
    DialogRequest request;
    request.kind = DialogRequest::Kind::File;
    if (!extensions.empty()) request.filters.push_back({std::move(name), std::move(extensions)});
    return request;
  }();
  // A bad argument is answered before any dialog opens. c is still whole here because the lambda
  // captured it by reference.
  if (!read) return c.answer(std::unexpected(read.error()));
  auto app = c.app();
  // The call moves into the dialog's callback, which from here on owns the one answer; c must not
  // be used after this line.
  app->show_dialog(std::move(*read), [c = std::move(c)](std::expected<DialogChoice, std::string> choice) mutable {
    if (!choice) return c.answer(std::unexpected(choice.error()));
    // A cancelled dialog, meaning no choice or an empty list, answers null rather than an error.
    // Only the first chosen path is read.
    if (!*choice || (*choice)->empty()) return c.answer(answer_json(unit));
    std::string path = (**choice)[0];
    auto& runtime = c.runtime();
    // The call moves a second time, into a runtime task, so the file is read and answered off the
    // main thread.
    runtime.spawn([c = std::move(c), path = std::move(path)]() mutable {
      auto bytes = base::read_file_reason(path);
      if (!bytes) return c.answer(std::unexpected(path + ": " + bytes.error()));
      // Invalid UTF-8 in the content fails the pick. The path itself is converted lossily, so a
      // name with invalid bytes still answers.
      if (!base::is_valid_utf8(*bytes)) return c.answer(std::unexpected(path + ": stream did not contain valid UTF-8"));
      c.answer(answer_json(workspace::PickedFile{base::lossy_utf8(path), std::move(*bytes)}));
    });
  });
}

// The chosen file is replaced through a temporary sibling and a rename, so a
// failed write never leaves it half-written.
void save_response(Call c) {
  auto read = [&]() -> std::expected<std::pair<std::string, std::string>, std::string> {
    auto default_name = TRY(c.arg<std::string>("defaultName"));
    auto body = TRY(c.arg<std::string>("body"));
    auto body_base64 = TRY(c.optional_arg<std::string>("bodyBase64"));
    // When bodyBase64 is present, its strict decode replaces body, which must still be given. A
    // decode failure ends the command before the dialog opens.
    std::string data = body_base64 ? TRY(base::decode_base64_strict(*body_base64)) : std::move(body);
    // Slashes and backslashes become underscores, so the suggested name names no subfolder:
    // "a/b.json" becomes "a_b.json".
    for (auto& ch : default_name) {
      if (ch == '/' || ch == '\\') ch = '_';
    }
    return std::pair{std::move(default_name), std::move(data)};
  }();
  if (!read) return c.answer(std::unexpected(read.error()));
  DialogRequest request;
  request.kind = DialogRequest::Kind::Save;
  request.default_name = std::move(read->first);
  auto app = c.app();
  app->show_dialog(std::move(request), [c = std::move(c), data = std::move(read->second)](
                                           std::expected<DialogChoice, std::string> choice) mutable {
    if (!choice) return c.answer(std::unexpected(choice.error()));
    // Cancelling answers false; true below means the bytes were written.
    if (!*choice || (*choice)->empty()) return c.answer(answer_json(false));
    std::string path = (**choice)[0];
    auto& runtime = c.runtime();
    runtime.spawn([c = std::move(c), path = std::move(path), data = std::move(data)]() mutable {
      // The write's error text is answered as it is, without the path in front of it.
      if (auto written = base::write_file_atomic(path, data); !written) return c.answer(std::unexpected(written.error()));
      c.answer(answer_json(true));
    });
  });
}

const Command kCommands[] = {
    {"pick_text_file", Mode::Async, pick_text_file},
    {"save_response", Mode::Async, save_response},
};

}  // namespace

std::span<const Command> file_commands() { return kCommands; }

}  // namespace orvanel::commands
