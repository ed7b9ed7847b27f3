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
#include <grpcpp/support/client_callback.h>

#include "base/ascii.hpp"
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

class CallReactor;

struct RequestChannel {
  std::mutex mutex;
  std::deque<std::string> queue;  // serialized request messages
  bool senders_gone = false;      // the stream ends once the queue is sent
  bool receiver_gone = false;     // the call no longer reads it
  std::weak_ptr<CallReactor> reader;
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

GrpcCallMap& call_map() {
  static GrpcCallMap map;
  return map;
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
// then a half-close, the replies until the status.
class CallReactor : public ::grpc::ClientBidiReactor<::grpc::ByteBuffer, ::grpc::ByteBuffer> {
 public:
  explicit CallReactor(CallPlan plan) : plan_(std::move(plan)) {}

  static void start(std::shared_ptr<CallReactor> self, std::shared_ptr<::grpc::Channel> channel) {
    CallReactor& r = *self;
    r.self_ = self;
    r.channel_ = std::move(channel);
    r.stub_ = std::make_unique<::grpc::GenericStub>(r.channel_);
    for (const auto& [k, v] : r.plan_.metadata) r.context_.AddMetadata(k, v);
    {
      std::lock_guard lock(r.plan_.requests->mutex);
      r.plan_.requests->reader = self;
    }
    {
      std::lock_guard lock(r.plan_.control->mutex);
      r.plan_.control->context = &r.context_;
      if (r.plan_.control->aborted) r.context_.TryCancel();
    }
    r.stub_->PrepareBidiStreamingCall(&r.context_, r.plan_.path, ::grpc::StubOptions(), &r);
    r.AddHold();  // released once the request side is finished
    r.StartRead(&r.read_buffer_);
    r.StartCall();
    r.pump();  // `self` keeps the reactor alive even if the call is already over
  }

  // Starts the next write, or the half-close, when nothing is in flight.
  void pump() {
    std::unique_lock lock(mutex_);
    if (writer_closed_ || write_in_flight_) return;
    std::optional<std::string> next;
    {
      std::lock_guard q(plan_.requests->mutex);
      if (!plan_.requests->queue.empty()) {
        next = std::move(plan_.requests->queue.front());
        plan_.requests->queue.pop_front();
      } else if (!plan_.requests->senders_gone) {
        return;
      }
    }
    if (next) {
      write_in_flight_ = true;
      write_buffer_ = to_byte_buffer(*next);
      lock.unlock();
      StartWrite(&write_buffer_);
    } else {
      writer_closed_ = true;
      writes_done_in_flight_ = true;
      lock.unlock();
      StartWritesDone();
    }
  }

  void OnWriteDone(bool ok) override {
    bool release = false;
    {
      std::lock_guard lock(mutex_);
      write_in_flight_ = false;
      if (!ok) {
        writer_closed_ = true;
        release = take_hold();
      }
    }
    if (!ok) stop_reading_requests();
    if (release) RemoveHold();
    else if (ok) pump();
  }

  void OnWritesDoneDone(bool) override {
    bool release = false;
    {
      std::lock_guard lock(mutex_);
      writes_done_in_flight_ = false;
      release = take_hold();
    }
    if (release) RemoveHold();
  }

  void OnReadDone(bool ok) override {
    if (ok) {
      receive();
      StartRead(&read_buffer_);
      return;
    }
    bool release = false;
    {
      std::lock_guard lock(mutex_);
      writer_closed_ = true;
      release = take_hold();
    }
    stop_reading_requests();
    if (release) RemoveHold();
  }

  void OnDone(const ::grpc::Status& status) override {
    {
      std::lock_guard lock(plan_.control->mutex);
      plan_.control->context = nullptr;
    }
    stop_reading_requests();
    if (!plan_.control->aborted) report(status);
    remove_grpc_call(plan_.id, plan_.serial);
    auto last = std::move(self_);  // this reactor ends with the function
  }

 private:
  bool take_hold() {
    if (hold_released_ || !writer_closed_ || write_in_flight_ || writes_done_in_flight_) return false;
    hold_released_ = true;
    return true;
  }

  void stop_reading_requests() {
    std::lock_guard q(plan_.requests->mutex);
    plan_.requests->receiver_gone = true;
    plan_.requests->queue.clear();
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

  static std::string rendered(const pb::Message& reply) {
    auto text = render_message_json(reply);
    return text ? std::move(*text) : "<serialize error: " + text.error() + ">";
  }

  void report(const ::grpc::Status& status) {
    if (decode_failed_) {
      plan_.events->error("failed to decode a response message", 13);
    } else if (!status.ok()) {
      plan_.events->error(status.error_message(), static_cast<int64_t>(status.error_code()));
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
  std::shared_ptr<CallReactor> self_;  // alive until OnDone
  std::shared_ptr<::grpc::Channel> channel_;
  std::unique_ptr<::grpc::GenericStub> stub_;
  ::grpc::ClientContext context_;
  ::grpc::ByteBuffer write_buffer_;
  ::grpc::ByteBuffer read_buffer_;
  std::unique_ptr<pb::Message> single_reply_;
  bool decode_failed_ = false;

  std::mutex mutex_;
  bool write_in_flight_ = false;
  bool writes_done_in_flight_ = false;
  bool writer_closed_ = false;
  bool hold_released_ = false;
};

void wake(const std::shared_ptr<RequestChannel>& channel) {
  std::shared_ptr<CallReactor> reader;
  {
    std::lock_guard lock(channel->mutex);
    reader = channel->reader.lock();
  }
  if (reader) reader->pump();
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
  if (messages.empty()) messages.emplace_back();  // a message with no field set

  auto requests = std::make_shared<RequestChannel>();
  std::unique_ptr<RequestSender> sender;
  if (method->client_streaming()) {
    requests->queue.assign(messages.begin(), messages.end());
    sender = std::make_unique<RequestSender>(requests);
  } else {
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

  std::thread([plan = std::move(plan), target = request.target, tls = request.tls]() mutable {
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
    CallReactor::start(std::make_shared<CallReactor>(std::move(plan)), std::move(*channel));
  }).detach();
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
