// gRPC: schemas from .proto files or server reflection, and calls reported
// through "grpc:event".
#include "base/channel.hpp"
#include "base/expected.hpp"
#include "commands/events.hpp"
#include "commands/support.hpp"
#include "grpc/calls.hpp"
#include "grpc/reflection.hpp"
#include "grpc/schema.hpp"
#include "workspace/key_value.hpp"
#include "workspace/tls_config.hpp"

namespace orvanel::commands {
namespace {

// The forwarder of one call: emits the call's events, in order, as "grpc:event"
// until the call and its handle have released the channel.
base::Sender<grpc::GrpcEvent> forward_grpc_events(const Call& c) {
  // The receiver goes to a forwarder that emits under "grpc:event" on the call's runtime, and the
  // sender comes back to the caller. Every copy of that sender must be released before the
  // forwarder ends, grpc_invoke's callback copy included.
  auto [sender, receiver] = base::make_channel<grpc::GrpcEvent>();
  // A call has a thread of its own, which writes the call's events itself.
  start_forwarder(c.app(), std::move(receiver), "grpc:event", c.runtime(), Drain::OnSender);
  return std::move(sender);
}

// Shared by both ways of getting a schema. A failed compile or reflection becomes its error
// message text, and a schema becomes the JSON that write_grpc_schema produces.
Answer schema_answer(const std::expected<grpc::GrpcSchema, grpc::GrpcError>& schema) {
  if (!schema) return std::unexpected(grpc::grpc_error_message(schema.error()));
  return grpc::write_grpc_schema(*schema);
}

// Compiling and reflecting block for their duration: on a thread of their own.
void grpc_load_protos(Call c) {
  // Both lists are read before any thread starts. The first missing or malformed one ends the
  // reading through TRY, so the call is answered at once with that error.
  auto read = [&]() -> std::expected<std::pair<std::vector<std::string>, std::vector<std::string>>, std::string> {
    auto files = TRY(c.arg<std::vector<std::string>>("files"));
    auto includes = TRY(c.arg<std::vector<std::string>>("includes"));
    return std::pair{std::move(files), std::move(includes)};
  }();
  if (!read) return c.answer(std::unexpected(read.error()));
  // c is moved into the task, so nothing after this line may touch c. The task owns the call and
  // answers it once compiling is done.
  c.runtime().run_blocking([c = std::move(c), args = std::move(*read)]() mutable {
    c.answer(schema_answer(grpc::compile_protos(args.first, args.second)));
  });
}

// Has the same shape as grpc_load_protos: target and tls are read up front, then reflection
// against the server blocks on a thread of its own.
void grpc_reflect(Call c) {
  auto read = [&]() -> std::expected<std::pair<std::string, workspace::TlsConfig>, std::string> {
    auto target = TRY(c.arg<std::string>("target"));
    auto tls = TRY(c.arg<workspace::TlsConfig>("tls"));
    return std::pair{std::move(target), std::move(tls)};
  }();
  if (!read) return c.answer(std::unexpected(read.error()));
  c.runtime().run_blocking([c = std::move(c), args = std::move(*read)]() mutable {
    c.answer(schema_answer(grpc::reflect_schema(args.first, args.second)));
  });
}

// No result of drop_schema is checked, so the answer is unit once schemaId is read.
Answer grpc_drop_schema(Call& c) {
  auto id = TRY(c.arg<std::string>("schemaId"));
  grpc::drop_schema(id);
  return answer_json(unit);
}

// All eight arguments are read into the request before the forwarder starts, so a missing one
// leaves no channel behind. The answer only says the call started; what follows arrives later as
// "grpc:event".
Answer grpc_invoke(Call& c) {
  grpc::GrpcCallRequest request;
  request.id = TRY(c.arg<std::string>("id"));
  request.schema_id = TRY(c.arg<std::string>("schemaId"));
  request.target = TRY(c.arg<std::string>("target"));
  request.tls = TRY(c.arg<workspace::TlsConfig>("tls"));
  request.service = TRY(c.arg<std::string>("service"));
  request.method = TRY(c.arg<std::string>("method"));
  request.metadata = TRY(c.arg<std::vector<workspace::KeyValue>>("metadata"));
  request.messages = TRY(c.arg<std::vector<std::string>>("messages"));
  auto events = forward_grpc_events(c);
  // The callback captures events by copy, so the channel stays open as long as the call holds the
  // callback. If the start fails, the error from grpc_invoke becomes its message text.
  auto started = grpc::grpc_invoke(request, [events](const grpc::GrpcEvent& e) { events.send(e); });
  if (!started) return std::unexpected(grpc::grpc_error_message(started.error()));
  return answer_json(unit);
}

// Adds one message to the call named by id. A failure from send_grpc_call_message is answered as
// its message text.
Answer grpc_send(Call& c) {
  auto id = TRY(c.arg<std::string>("id"));
  auto message = TRY(c.arg<std::string>("message"));
  auto sent = grpc::send_grpc_call_message(id, message);
  if (!sent) return std::unexpected(grpc::grpc_error_message(sent.error()));
  return answer_json(unit);
}

// Ending and cancelling are separate commands for the client. Neither result is checked, so each
// answers unit once id is read.
Answer grpc_end(Call& c) {
  auto id = TRY(c.arg<std::string>("id"));
  grpc::end_grpc_call(id);
  return answer_json(unit);
}

Answer grpc_cancel(Call& c) {
  auto id = TRY(c.arg<std::string>("id"));
  grpc::cancel_grpc_call(id);
  return answer_json(unit);
}

// returning<> wraps the functions that give back an Answer. grpc_load_protos and grpc_reflect take
// the Call by value and answer it themselves from their threads.
const Command kCommands[] = {
    {"grpc_load_protos", Mode::Async, grpc_load_protos},
    {"grpc_drop_schema", Mode::Sync, returning<grpc_drop_schema>},
    {"grpc_reflect", Mode::Async, grpc_reflect},
    {"grpc_invoke", Mode::Async, returning<grpc_invoke>},
    {"grpc_send", Mode::Sync, returning<grpc_send>},
    {"grpc_end", Mode::Sync, returning<grpc_end>},
    {"grpc_cancel", Mode::Sync, returning<grpc_cancel>},
};

}  // namespace

// The span covers a static array, so it stays valid for the whole program.
std::span<const Command> grpc_commands() { return kCommands; }

}  // namespace orvanel::commands
