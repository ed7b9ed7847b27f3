/*
 * Fetches a schema from a server's reflection service over a generic stub, with requests and
 * responses handled as serialized bytes. Each request is one ServerReflectionInfo call driven step
 * by step on a private completion queue by exchange_once. Version::fetch connects, lists the
 * services, asks for the file containing each service symbol, keeps the returned file descriptors
 * once each by name and hands them to build_pool. reflect_schema tries the v1 path and falls back
 * to v1alpha only when v1 reports that the service is not implemented, then registers the
 * resulting pool.
 */
#include "grpc/reflection.hpp"

#include <map>
#include <set>
#include <unordered_set>

#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/completion_queue.h>

#include "grpc/byte_buffers.hpp"
#include "grpc/connect.hpp"
#include "grpc/reflection/v1/reflection.pb.h"
#include "grpc/reflection/v1alpha/reflection.pb.h"
#include "grpc/schema.hpp"
#include "grpc/status_text.hpp"

namespace orvanel::grpc {
namespace pb = google::protobuf;

namespace {

GrpcError reflection_failed(std::string text) { return grpc_error(GrpcErrorKind::ReflectionFailed, std::move(text)); }

GrpcError reflection_status_error(const ::grpc::Status& status, const std::multimap<std::string, std::string>& md) {
  // A server answers a method path it does not serve with UNIMPLEMENTED, so that code becomes
  // NoReflectionService, the one kind reflect_schema treats as a reason to try the other protocol
  // version.
  if (status.error_code() == ::grpc::StatusCode::UNIMPLEMENTED) return grpc_error(GrpcErrorKind::NoReflectionService);
  return reflection_failed(status_text(status, md));
}

// One ServerReflectionInfo call carrying one request: the first answer, the end
// of the stream, or the call's status. Runs on the calling thread around a
// completion queue of its own.
struct Outcome {
  // Empty when the call ended before a first message arrived; status then says why.
  std::optional<std::string> answer;  // the first response message's bytes
  ::grpc::Status status;
  // Owned copies of the trailing metadata, for status_text; the context's string references do not
  // outlive the context.
  std::multimap<std::string, std::string> metadata;
};

Outcome exchange_once(::grpc::GenericStub& stub, const std::string& path, const std::string& request,
                      std::chrono::milliseconds deadline) {
  Outcome out;
  ::grpc::CompletionQueue queue;
  {
    ::grpc::ClientContext context;
    // The deadline bounds the whole call, so a silent server ends the call with an error instead
    // of leaving queue.Next waiting forever.
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    auto stream = stub.PrepareCall(&context, path, &queue);
    void* tag = nullptr;
    bool ok = false;
    // Each asynchronous operation is started and then waited for on the queue; step is false when
    // the queue yields nothing or the operation failed, which stops the chain below at the first
    // failing step.
    auto step = [&](auto&& op) {
      op();
      return queue.Next(&tag, &ok) && ok;
    };
    ::grpc::ByteBuffer request_buffer = to_byte_buffer(request);
    ::grpc::ByteBuffer response_buffer;
    // The steps follow the stream's required order: start the call, write the single request with
    // WriteLast, which also closes the sending side, then read one response.
    if (step([&] { stream->StartCall(&queue); }) &&
        step([&] { stream->WriteLast(request_buffer, ::grpc::WriteOptions(), &queue); }) &&
        step([&] { stream->Read(&response_buffer, &queue); })) {
      out.answer = from_byte_buffer(response_buffer);
      // Cancelling after the first message lets Finish complete without waiting for the server to
      // close the stream; exchange checks the answer before the status, so the status the cancel
      // produces does not make this a failure.
      context.TryCancel();  // the rest of the stream is not read
    }
    // Finish is requested even after a failed step, so the call's status and trailers are
    // collected and the call completes before its context leaves scope.
    step([&] { stream->Finish(&out.status, &queue); });
    for (const auto& [k, v] : context.GetServerTrailingMetadata())
      out.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  }
  // A completion queue must be shut down and drained until Next returns false before it is
  // destroyed; the context has already ended by this point.
  queue.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue.Next(&tag, &ok)) {
  }
  return out;
}

// One attempt with one protocol version: its messages, service and path.
template <class Request, class Response>
struct Version {
  std::string path;

  std::expected<Response, GrpcError> exchange(::grpc::GenericStub& stub, const Request& request,
                                              std::chrono::milliseconds deadline) const {
    auto outcome = exchange_once(stub, path, request.SerializeAsString(), deadline);
    if (outcome.answer) {
      Response response;
      if (!response.ParseFromString(*outcome.answer))
        return std::unexpected(reflection_failed("failed to decode Protobuf message: ServerReflectionResponse"));
      return response;
    }
    // A stream that ended with an OK status but carried no message is still treated as a failed
    // reflection.
    if (outcome.status.ok()) return std::unexpected(reflection_failed("empty reflection response"));
    return std::unexpected(reflection_status_error(outcome.status, outcome.metadata));
  }

  std::expected<std::shared_ptr<SchemaPool>, GrpcError> fetch(std::string_view target, const workspace::TlsConfig& tls,
                                                              const ReflectOptions& options) const {
    // Each fetch opens a channel of its own, so the v1alpha attempt connects anew.
    auto channel = grpc_connect(target, tls);
    if (!channel) return std::unexpected(channel.error());
    ::grpc::GenericStub stub(*channel);

    Request list;
    // Setting list_services, to any text, selects the request case that asks for the list of
    // services.
    list.set_list_services("");
    auto listed = exchange(stub, list, options.exchange_deadline);
    if (!listed) return std::unexpected(listed.error());
    std::vector<std::string> names;
    switch (listed->message_response_case()) {
      case Response::kListServicesResponse:
        for (const auto& s : listed->list_services_response().service()) names.push_back(s.name());
        break;
      case Response::kErrorResponse:
        return std::unexpected(reflection_failed(listed->error_response().error_message()));
      default:
        return std::unexpected(reflection_failed("unexpected response to ListServices"));
    }

    std::vector<pb::FileDescriptorProto> collected;
    std::unordered_set<std::string> seen;
    for (const std::string& name : names) {
      // The reflection service's own entries are skipped, so its files are not fetched.
      if (name.starts_with("grpc.reflection.")) continue;
      Request symbol;
      symbol.set_file_containing_symbol(name);
      auto answer = exchange(stub, symbol, options.exchange_deadline);
      if (!answer) return std::unexpected(answer.error());
      // An error response for any one service aborts the whole fetch, while an answer of another
      // kind is ignored and the next service is asked.
      if (answer->message_response_case() == Response::kErrorResponse)
        return std::unexpected(reflection_failed(answer->error_response().error_message()));
      if (answer->message_response_case() != Response::kFileDescriptorResponse) continue;
      for (const std::string& bytes : answer->file_descriptor_response().file_descriptor_proto()) {
        pb::FileDescriptorProto file;
        if (!file.ParseFromString(bytes))
          return std::unexpected(reflection_failed("bad file descriptor: failed to decode Protobuf message: FileDescriptorProto"));
        // Several services can share files, such as a common import, so a file is kept only the
        // first time its name appears and build_pool never receives a duplicate name.
        if (seen.insert(file.name()).second) collected.push_back(std::move(file));
      }
    }
    return build_pool(std::move(collected));
  }
};

using V1 = Version<::grpc::reflection::v1::ServerReflectionRequest, ::grpc::reflection::v1::ServerReflectionResponse>;
using V1Alpha =
    Version<::grpc::reflection::v1alpha::ServerReflectionRequest, ::grpc::reflection::v1alpha::ServerReflectionResponse>;

}  // namespace

std::expected<GrpcSchema, GrpcError> reflect_schema(std::string_view target, const workspace::TlsConfig& tls,
                                                    const ReflectOptions& options) {
  // Built once on first use; the paths select the protocol version for the generic stub.
  static const V1 v1{"/grpc.reflection.v1.ServerReflection/ServerReflectionInfo"};
  static const V1Alpha v1alpha{"/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo"};
  auto pool = v1.fetch(target, tls, options);
  // Only NoReflectionService leads to the v1alpha attempt; connection, TLS and other reflection
  // errors from v1 are returned as they are.
  if (!pool && pool.error().is(GrpcErrorKind::NoReflectionService)) {
    pool = v1alpha.fetch(target, tls, options);
    if (!pool && pool.error().is(GrpcErrorKind::NoReflectionService))
      return std::unexpected(reflection_failed(
          "server does not implement gRPC reflection (tried v1 and v1alpha) \u2014 use Load .proto"));
  }
  if (!pool) return std::unexpected(pool.error());
  // register_schema assigns a fresh id on each call, so reflecting the same target twice yields
  // two separate registry entries.
  return register_schema(std::move(*pool));
}

}  // namespace orvanel::grpc
