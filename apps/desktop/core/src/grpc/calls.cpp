#include "grpc/calls.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>

#include "base/ascii.hpp"
#include "base/threads.hpp"
#include "grpc/byte_buffers.hpp"
#include "grpc/connect.hpp"
#include "grpc/message_json.hpp"
#include "grpc/schema.hpp"

namespace orvanel::grpc {
namespace pb = google::protobuf;

namespace {

// ---- the call's event channel ----

// Shared by the call's task and its handle; the sink goes when both let go.
// Once cancelled, or once the task sent its final event, nothing more passes.
class EventOut {
 public:
  EventOut(std::string id, GrpcEventSink sink) : id_(std::move(id)), sink_(std::move(sink)) {}

  void message(std::string data) { send({id_, "message", std::move(data), std::nullopt}, false); }
  void end() { send({id_, "end", std::nullopt, 0}, true); }
  void error(std::string text, std::optional<int64_t> code) { send({id_, "error", std::move(text), code}, true); }

  // The "end" of a cancel: only while the call has not finished by itself.
  void cancelled() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    sink_({id_, "end", std::nullopt, 0});
  }

 private:
  void send(GrpcEvent event, bool final) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = final;
    sink_(event);
  }

  std::string id_;
  std::mutex mutex_;
  bool closed_ = false;
  GrpcEventSink sink_;
};

// ---- the call's request channel ----

struct RequestChannel {
  std::mutex mutex;
  std::deque<std::string> queue;  // serialized request messages
  bool senders_gone = false;      // the stream ends once the queue is sent
  bool receiver_gone = false;     // the call no longer reads it
  std::function<void()> waker;    // tells the running call to look again
};

void wake(const std::shared_ptr<RequestChannel>& channel);

// The sending end kept by a client-streaming call's handle: dropping it ends
// the request stream.
class RequestSender {
 public:
  explicit RequestSender(std::shared_ptr<RequestChannel> channel) : channel_(std::move(channel)) {}
  RequestSender(const RequestSender&) = delete;
  ~RequestSender() {
    {
      std::lock_guard lock(channel_->mutex);
      channel_->senders_gone = true;
    }
    wake(channel_);
  }
  // False when the call no longer reads its request stream.
  bool queue(std::string bytes) {
    std::lock_guard lock(channel_->mutex);
    if (channel_->receiver_gone) return false;
    channel_->queue.push_back(std::move(bytes));
    return true;
  }
  const std::shared_ptr<RequestChannel>& channel() const { return channel_; }

 private:
  std::shared_ptr<RequestChannel> channel_;
};

// ---- the abort handle ----

struct CallControl {
  std::atomic<bool> aborted{false};
  std::mutex mutex;
  ::grpc::ClientContext* context = nullptr;  // while the call is on the wire

  void abort() {
    aborted = true;
    std::lock_guard lock(mutex);
    if (context) context->TryCancel();
  }
};

// ---- the map of live calls ----

struct GrpcCallHandle {
  SchemaHandle schema;                  // keeps the input type's pool alive
  const pb::Descriptor* input = nullptr;
  std::unique_ptr<RequestSender> sender;  // client-streaming calls, until ended
  std::shared_ptr<CallControl> control;
  std::shared_ptr<EventOut> events;
  std::uint64_t serial = 0;  // tells a newer call under the same id apart
};

struct GrpcCallMap {
  std::mutex mutex;
  std::map<std::string, GrpcCallHandle> calls;
  std::uint64_t next_serial = 1;
};

// Never destroyed: call threads may still end while the process exits.
GrpcCallMap& call_map() {
  static GrpcCallMap* map = new GrpcCallMap;
  return *map;
}

// Removes the call's own entry; a newer call under the same id stays.
void remove_grpc_call(const std::string& id, std::uint64_t serial) {
  std::optional<GrpcCallHandle> gone;  // dropped after the lock
  auto& map = call_map();
  std::lock_guard lock(map.mutex);
  auto it = map.calls.find(id);
  if (it == map.calls.end() || it->second.serial != serial) return;
  gone = std::move(it->second);
  map.calls.erase(it);
}

// ---- one call on the wire ----

struct CallPlan {
  std::string id;
  std::uint64_t serial = 0;
  std::string path;
  SchemaHandle schema;
  const pb::Descriptor* output = nullptr;
  bool server_streaming = false;
  std::vector<std::pair<std::string, std::string>> metadata;
  std::shared_ptr<EventOut> events;
  std::shared_ptr<RequestChannel> requests;
  std::shared_ptr<CallControl> control;
};

// Every kind of call speaks the streaming form on the wire: the request messages
// then a half-close, the replies until the status. The call runs on its own
// thread around a completion queue of its own, so that the call, the queue and
// the channel all end on that thread, in that order.
class CallLoop {
 public:
  CallLoop(CallPlan plan, std::shared_ptr<::grpc::Channel> channel)
      : plan_(std::move(plan)), channel_(std::move(channel)), stub_(channel_) {}

  void run() {
    for (const auto& [k, v] : plan_.metadata) context_.AddMetadata(k, v);
    bool corked = false;
    {
      // A request stream complete from the start (one message, then the
      // half-close) leaves with the headers in one batch; a stream still open
      // sends its headers at once, before any message.
      std::lock_guard lock(plan_.requests->mutex);
      corked = plan_.requests->senders_gone && !plan_.requests->queue.empty();
    }
    context_.set_initial_metadata_corked(corked);
    stream_ = stub_.PrepareCall(&context_, plan_.path, &queue_);
    {
      std::lock_guard lock(plan_.control->mutex);
      plan_.control->context = &context_;
      if (plan_.control->aborted) context_.TryCancel();
    }
    {
      std::lock_guard lock(plan_.requests->mutex);
      plan_.requests->waker = [this] { wake(); };
    }
    if (!corked) begin();  // held headers wait for the first write: no start of their own comes back
    stream_->StartCall(tag(Op::Start));
    // Reading need not wait for the start to be confirmed; writing shares the
    // start's operations, so it waits unless the headers are held for it.
    read();
    if (corked) {
      started_ = true;
      pump();
    }
    void* got = nullptr;
    bool ok = false;
    while (outstanding_ > 0 && queue_.Next(&got, &ok)) {
      --outstanding_;
      on(static_cast<Op>(reinterpret_cast<std::uintptr_t>(got)), ok);
    }
    {
      std::lock_guard lock(plan_.requests->mutex);
      plan_.requests->waker = nullptr;
    }
    {
      std::lock_guard lock(plan_.control->mutex);
      plan_.control->context = nullptr;
    }
    if (!plan_.control->aborted) report();
    remove_grpc_call(plan_.id, plan_.serial);
    stream_.reset();
    queue_.Shutdown();
    while (queue_.Next(&got, &ok)) {
    }
  }

 private:
  enum class Op : std::uintptr_t { Start = 1, Read, Write, WritesDone, Finish, Wake };
  static void* tag(Op op) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(op)); }
  void begin() { ++outstanding_; }

  // From another thread: a request message was queued or the senders went.
  // Called with the request channel's lock held.
  void wake() {
    std::lock_guard lock(wake_mutex_);
    if (wake_pending_ || finished_) return;
    wake_pending_ = true;
    ++outstanding_;  // the alarm's tag, whether it fires or is cancelled
    alarm_.Set(&queue_, gpr_now(GPR_CLOCK_MONOTONIC), tag(Op::Wake));
  }

  void on(Op op, bool ok) {
    switch (op) {
      case Op::Start:
        if (!ok) return finish();
        started_ = true;
        pump();
        return;
      case Op::Read:
        if (!ok) return finish();
        receive();
        read();
        return;
      case Op::Write:
        write_in_flight_ = false;
        if (!ok) writer_closed_ = true;
        pump();
        return;
      case Op::WritesDone:
      case Op::Finish:
        return;
      case Op::Wake:
        {
          std::lock_guard lock(wake_mutex_);
          wake_pending_ = false;
        }
        pump();
        return;
    }
  }

  void read() {
    begin();
    stream_->Read(&read_buffer_, tag(Op::Read));
  }

  // The next write, or the half-close, when nothing is in flight.
  void pump() {
    if (!started_ || writer_closed_ || write_in_flight_ || finished_) return;
    std::optional<std::string> next;
    bool last = false;  // no message can follow this one
    {
      std::lock_guard q(plan_.requests->mutex);
      if (!plan_.requests->queue.empty()) {
        next = std::move(plan_.requests->queue.front());
        plan_.requests->queue.pop_front();
        last = plan_.requests->senders_gone && plan_.requests->queue.empty();
      } else if (!plan_.requests->senders_gone) {
        return;
      }
    }
    if (next) {
      write_in_flight_ = true;
      write_buffer_ = to_byte_buffer(*next);
      begin();
      if (last) {
        writer_closed_ = true;  // the write half-closes the stream too
        stream_->WriteLast(write_buffer_, ::grpc::WriteOptions(), tag(Op::Write));
      } else {
        stream_->Write(write_buffer_, tag(Op::Write));
      }
    } else {
      writer_closed_ = true;
      begin();
      stream_->WritesDone(tag(Op::WritesDone));
    }
  }

  // The replies are over: the request stream closes, then the status.
  void finish() {
    if (finishing_) return;  // a failed start and a failed read both end here
    finishing_ = true;
    writer_closed_ = true;
    {
      std::lock_guard q(plan_.requests->mutex);
      plan_.requests->receiver_gone = true;
      plan_.requests->queue.clear();
      std::lock_guard lock(wake_mutex_);
      finished_ = true;
      if (wake_pending_) alarm_.Cancel();  // its tag still comes back
    }
    begin();
    stream_->Finish(&status_, tag(Op::Finish));
  }

  void receive() {
    if (decode_failed_) return;
    auto reply = plan_.schema->new_message(plan_.output);
    if (!reply->ParseFromString(from_byte_buffer(read_buffer_))) {
      decode_failed_ = true;
      context_.TryCancel();
      return;
    }
    if (!plan_.server_streaming) {
      if (!single_reply_) single_reply_ = std::move(reply);
      return;
    }
    plan_.events->message(rendered(*reply));
  }

  std::string rendered(const pb::Message& reply) const {
    auto text = render_message_json(*plan_.schema, reply);
    return text ? std::move(*text) : "<serialize error: " + text.error() + ">";
  }

  void report() {
    if (decode_failed_) {
      plan_.events->error("failed to decode a response message", 13);
    } else if (!status_.ok()) {
      plan_.events->error(status_.error_message(), static_cast<int64_t>(status_.error_code()));
    } else if (plan_.server_streaming) {
      plan_.events->end();
    } else if (!single_reply_) {
      plan_.events->error("Missing response message.", 13);
    } else {
      plan_.events->message(rendered(*single_reply_));
      plan_.events->end();
    }
  }

  CallPlan plan_;
  // Destroyed in reverse: the call's context, then the queue, then the channel.
  std::shared_ptr<::grpc::Channel> channel_;
  ::grpc::GenericStub stub_;
  ::grpc::CompletionQueue queue_;
  ::grpc::Alarm alarm_;
  ::grpc::ClientContext context_;
  std::unique_ptr<::grpc::GenericClientAsyncReaderWriter> stream_;
  ::grpc::ByteBuffer write_buffer_;
  ::grpc::ByteBuffer read_buffer_;
  ::grpc::Status status_;
  std::unique_ptr<pb::Message> single_reply_;
  std::atomic<int> outstanding_{0};
  bool started_ = false;
  bool write_in_flight_ = false;
  bool writer_closed_ = false;
  bool finishing_ = false;
  bool decode_failed_ = false;

  std::mutex wake_mutex_;
  bool wake_pending_ = false;
  bool finished_ = false;
};

void wake(const std::shared_ptr<RequestChannel>& channel) {
  std::lock_guard lock(channel->mutex);
  if (channel->waker) channel->waker();
}

bool valid_key(const std::string& key) {
  if (key.ends_with("-bin")) return false;
  for (unsigned char c : key) {
    // Header-name characters the transport also accepts in a metadata key.
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool valid_value(const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c > 0x7e) return false;  // what the transport sends as a text value
  return true;
}

bool valid_request_path(const std::string& path) {
  for (unsigned char c : path)
    if (c <= 0x20 || c >= 0x7f || c == '?' || c == '#' || c == '%') return false;
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> grpc_metadata(const std::vector<workspace::KeyValue>& rows) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const workspace::KeyValue& row : rows) {
    if (!row.enabled || row.key.empty()) continue;
    std::string key = base::ascii_lower(row.key);
    if (!valid_key(key) || !valid_value(row.value)) continue;
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& kv) { return kv.first == key; });
    if (same != out.end()) same->second = row.value;
    else out.emplace_back(std::move(key), row.value);
  }
  return out;
}

std::expected<void, GrpcError> grpc_invoke(const GrpcCallRequest& request, GrpcEventSink sink) {
  auto schema = find_schema(request.schema_id);
  if (!schema) return std::unexpected(grpc_error(GrpcErrorKind::UnknownSchema));
  const pb::ServiceDescriptor* service = (*schema)->pool().FindServiceByName(request.service);
  if (!service) return std::unexpected(grpc_error(GrpcErrorKind::ServiceNotFound, request.service));
  const pb::MethodDescriptor* method = service->FindMethodByName(request.method);
  if (!method) return std::unexpected(grpc_error(GrpcErrorKind::MethodNotFound, request.method));
  std::string path = "/" + request.service + "/" + method->name();
  if (!valid_request_path(path))
    return std::unexpected(grpc_error(GrpcErrorKind::InvalidTargetUri, "invalid request path " + path));

  std::vector<std::string> messages;
  for (const std::string& text : request.messages) {
    auto parsed = parse_grpc_message(**schema, method->input_type(), text);
    if (!parsed) return std::unexpected(parsed.error());
    messages.push_back((*parsed)->SerializeAsString());
  }
  auto requests = std::make_shared<RequestChannel>();
  std::unique_ptr<RequestSender> sender;
  if (method->client_streaming()) {
    // Only the given messages: an empty list opens an empty request stream.
    requests->queue.assign(messages.begin(), messages.end());
    sender = std::make_unique<RequestSender>(requests);
  } else {
    if (messages.empty()) messages.emplace_back();  // a message with no field set
    requests->queue.push_back(std::move(messages.front()));
    requests->senders_gone = true;
  }

  auto events = std::make_shared<EventOut>(request.id, std::move(sink));
  auto control = std::make_shared<CallControl>();
  CallPlan plan{request.id, 0, path, *schema, method->output_type(), method->server_streaming(),
                grpc_metadata(request.metadata), events, requests, control};

  std::optional<GrpcCallHandle> replaced;  // dropped after the lock: its request stream ends
  {
    auto& map = call_map();
    std::lock_guard lock(map.mutex);
    plan.serial = map.next_serial++;
    GrpcCallHandle handle{*schema, method->input_type(), std::move(sender), control, events, plan.serial};
    auto it = map.calls.find(request.id);
    if (it != map.calls.end()) {
      replaced = std::move(it->second);
      it->second = std::move(handle);
    } else {
      map.calls.emplace(request.id, std::move(handle));
    }
  }
  replaced.reset();

  base::run_detached([plan = std::move(plan), target = request.target, tls = request.tls]() mutable {
    auto channel = grpc_connect(target, tls, &plan.control->aborted);
    if (!channel) {
      if (!plan.control->aborted) plan.events->error(grpc_error_message(channel.error()), std::nullopt);
      {
        std::lock_guard lock(plan.requests->mutex);
        plan.requests->receiver_gone = true;
      }
      remove_grpc_call(plan.id, plan.serial);
      return;
    }
    CallLoop(std::move(plan), std::move(*channel)).run();
  });
  return {};
}

std::expected<void, GrpcError> send_grpc_call_message(const std::string& id, std::string_view text) {
  std::shared_ptr<RequestChannel> channel;
  {
    auto& map = call_map();
    std::lock_guard lock(map.mutex);
    auto it = map.calls.find(id);
    if (it == map.calls.end()) return std::unexpected(grpc_error(GrpcErrorKind::NoSuchCall));
    GrpcCallHandle& call = it->second;
    if (!call.sender) return std::unexpected(grpc_error(GrpcErrorKind::NotClientStreaming));
    auto parsed = parse_grpc_message(*call.schema, call.input, text);
    if (!parsed) return std::unexpected(parsed.error());
    if (!call.sender->queue((*parsed)->SerializeAsString())) return std::unexpected(grpc_error(GrpcErrorKind::NoSuchCall));
    channel = call.sender->channel();
  }
  wake(channel);  // outside the lock: the transport may call back at once
  return {};
}

void end_grpc_call(const std::string& id) {
  std::unique_ptr<RequestSender> sender;  // dropped after the lock: the stream half-closes
  auto& map = call_map();
  {
    std::lock_guard lock(map.mutex);
    auto it = map.calls.find(id);
    if (it == map.calls.end()) return;
    sender = std::move(it->second.sender);
  }
}

void cancel_grpc_call(const std::string& id) {
  std::optional<GrpcCallHandle> call;
  {
    auto& map = call_map();
    std::lock_guard lock(map.mutex);
    auto it = map.calls.find(id);
    if (it == map.calls.end()) return;
    call = std::move(it->second);
    map.calls.erase(it);
  }
  // The "end" first: from here on the stopped task's events are dropped.
  call->events->cancelled();
  call->control->abort();
}

}  // namespace orvanel::grpc
