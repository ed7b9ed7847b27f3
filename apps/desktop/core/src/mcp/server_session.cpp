#include "mcp/server_session.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "mcp/framing.hpp"

namespace orvanel::mcp {

namespace {

// The most worker threads one connection grows to.
constexpr size_t kMaxWorkers = 256;

// The answer to a line longer than any message may be (its id cannot be read).
const RpcError kLineTooLong{kParseError, "parse error: message exceeds 16 MiB", std::nullopt};

void send(LineWriter& out, const Message& m) {
  // A peer that has gone cannot be told anything; the input's end follows.
  (void)out.write_line(serialize_message(m));
}

Message answer(const RequestId& id, Outcome outcome) {
  if (outcome) return Response{id, std::move(*outcome)};
  return ErrorResponse{id, std::move(outcome.error())};
}

Outcome run_handler(ServerHandler& handler, const Request& request) {
  try {
    if (auto handled = handler.handle_request(request)) return std::move(*handled);
    return default_request_answer(request);
  } catch (const std::exception& e) {
    return std::unexpected(RpcError{kInternalError, std::string("internal error: ") + e.what(), std::nullopt});
  } catch (...) {
    return std::unexpected(RpcError{kInternalError, "internal error", std::nullopt});
  }
}

// Requests waiting for a worker; closed once the input has ended.
class WorkQueue {
 public:
  // Queues `r`; true when more requests wait than workers are idle, so that one
  // more worker is needed for none of them to wait behind a slow call.
  bool push(Request r) {
    bool short_of_workers;
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(r));
      short_of_workers = items_.size() > idle_;
    }
    cv_.notify_one();
    return short_of_workers;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  std::optional<Request> pop() {
    std::unique_lock lock(mutex_);
    ++idle_;
    cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
    --idle_;
    if (items_.empty()) return std::nullopt;
    Request r = std::move(items_.front());
    items_.pop_front();
    return r;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Request> items_;
  size_t idle_ = 0;  // workers waiting in pop
  bool closed_ = false;
};

// Stops the workers on every way out of the loop.
struct Workers {
  WorkQueue& queue;
  std::vector<std::thread> threads;
  ~Workers() {
    queue.close();
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

std::expected<InitializeParams, ServeError> handshake(LineReader& in, LineWriter& out, ServerHandler& handler) {
  auto fail = [](std::string message) {
    return std::unexpected(ServeError{ServeError::Kind::Handshake, std::move(message)});
  };
  for (;;) {
    auto line = in.next_line();
    if (!line && line.error().kind == LineError::Kind::TooLong) {
      send(out, ErrorResponse{std::nullopt, kLineTooLong});
      return fail("unexpected message before initialize: " + kLineTooLong.message);
    }
    if (!line) return fail(line.error().text);
    if (!*line) return fail("connection closed before initialize");
    if ((*line)->find_first_not_of(" \t\r") == std::string::npos) continue;

    auto message = parse_message(**line);
    if (!message) {
      send(out, ErrorResponse{message.error().id, message.error().error});
      return fail("unexpected message before initialize: " + message.error().error.message);
    }
    auto* request = std::get_if<Request>(&*message);
    if (request == nullptr) {
      std::string what = std::holds_alternative<Notification>(*message)
                             ? "notification " + std::string(message_method(*message))
                             : std::string("response");
      return fail("expected an initialize request, got a " + what);
    }
    if (request->method == kPing) {  // allowed before the handshake
      send(out, Response{request->id, Json::object()});
      continue;
    }
    if (request->method != kInitialize) {
      send(out, ErrorResponse{request->id,
                              RpcError{kInvalidRequest, "expected an initialize request", std::nullopt}});
      return fail("expected an initialize request, got " + request->method);
    }
    auto params = read_initialize_params(request->params);
    if (!params) {
      send(out, ErrorResponse{request->id,
                              RpcError{kInvalidParams, "invalid initialize parameters: " + params.error(),
                                       std::nullopt}});
      return fail("invalid initialize request: " + params.error());
    }
    InitializeResult result;
    try {
      result = handler.initialize(*params);
    } catch (const std::exception& e) {
      send(out, ErrorResponse{request->id, RpcError{kInternalError, e.what(), std::nullopt}});
      return fail(std::string("initialize failed: ") + e.what());
    }
    result.protocol_version = negotiate_protocol_version(params->protocol_version);
    if (auto w = out.write_line(serialize_message(Response{request->id, result.to_json()})); !w)
      return fail(w.error());
    return std::move(*params);
  }
}

}  // namespace

Outcome default_request_answer(const Request& request) {
  const std::string& m = request.method;
  if (m == kPing) return Json::object();
  if (m == "prompts/list") return Json{{"prompts", Json::array()}};
  if (m == "resources/list") return Json{{"resources", Json::array()}};
  if (m == "resources/templates/list") return Json{{"resourceTemplates", Json::array()}};
  if (m == "completion/complete") return Json{{"completion", Json{{"values", Json::array()}}}};
  return std::unexpected(RpcError{kMethodNotFound, m, std::nullopt});
}

std::expected<void, ServeError> serve_connection(int in_fd, int out_fd, ServerHandler& handler,
                                                 const ServeConfig& config) {
  LineReader in(in_fd, -1, kMaxMessageBytes);
  LineWriter out(out_fd);
  WorkQueue queue;

  unsigned count = config.workers;
  if (count == 0) count = std::max(2u, std::thread::hardware_concurrency());
  Workers workers{queue, {}};
  auto work = [&] {
    while (auto request = queue.pop()) send(out, answer(request->id, run_handler(handler, *request)));
  };
  try {
    for (unsigned i = 0; i < count; ++i) workers.threads.emplace_back(work);
  } catch (const std::system_error& e) {
    return std::unexpected(ServeError{ServeError::Kind::Runtime, e.what()});
  }
  // A call that blocks (a send waiting on a slow server) holds its worker; when
  // every worker is busy the next request gets a worker of its own, so that a
  // ping or a quick tool is answered at once however many slow calls are in
  // flight. The pool never shrinks below what it grew to and stops growing at
  // kMaxWorkers, where requests queue again.
  auto grow = [&] {
    if (workers.threads.size() >= kMaxWorkers) return;
    try {
      workers.threads.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to be had: the request waits for a busy worker instead.
    }
  };

  auto started = handshake(in, out, handler);
  if (!started) return std::unexpected(started.error());

  try {
    for (;;) {
      auto line = in.next_line();
      if (!line && line.error().kind == LineError::Kind::TooLong) {
        send(out, ErrorResponse{std::nullopt, kLineTooLong});  // and on after its line feed
        continue;
      }
      if (!line || !*line) break;  // a failed read ends the connection like its end
      if ((*line)->find_first_not_of(" \t\r") == std::string::npos) continue;
      auto message = parse_message(**line);
      if (!message) {
        send(out, ErrorResponse{message.error().id, message.error().error});
        continue;
      }
      if (auto* request = std::get_if<Request>(&*message)) {
        if (request->method == kInitialize) {
          send(out, ErrorResponse{request->id,
                                  RpcError{kInvalidRequest, "the session is already initialized", std::nullopt}});
          continue;
        }
        if (queue.push(std::move(*request))) grow();
      } else if (auto* note = std::get_if<Notification>(&*message)) {
        if (note->method == kInitialized) continue;
        handler.handle_notification(*note);
      }
      // Responses: this server sends no requests, so there is nothing to match them to.
    }
  } catch (const std::exception& e) {
    return std::unexpected(ServeError{ServeError::Kind::Internal, e.what()});
  }
  return {};  // the workers finish the queued requests before `workers` is gone
}

}  // namespace orvanel::mcp
