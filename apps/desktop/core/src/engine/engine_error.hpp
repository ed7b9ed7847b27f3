#pragma once
// The error kind of sending an HTTP request. Callers never look inside it: they
// show engine_error_message().
#include <cstdint>
#include <string>
#include <variant>

namespace orvanel::engine {

struct InvalidMethod { std::string method; };
struct InvalidUrl { std::string url; };
struct FileRead { std::string path; std::string io_error; };
struct TlsError { std::string message; };
struct RequestFailed { std::string error; };
struct RedirectLimit { std::string lines; std::string suffix; std::uint32_t count = 0; };
struct OtherError { std::string message; };
struct Cancelled {};

struct EngineError {
  std::variant<InvalidMethod, InvalidUrl, FileRead, TlsError, RequestFailed, RedirectLimit, OtherError, Cancelled>
      value;

  static EngineError invalid_method(std::string m) { return {InvalidMethod{std::move(m)}}; }
  static EngineError invalid_url(std::string u) { return {InvalidUrl{std::move(u)}}; }
  static EngineError file_read(std::string path, std::string err) { return {FileRead{std::move(path), std::move(err)}}; }
  static EngineError tls(std::string m) { return {TlsError{std::move(m)}}; }
  static EngineError request(std::string e) { return {RequestFailed{std::move(e)}}; }
  static EngineError other(std::string m) { return {OtherError{std::move(m)}}; }
  static EngineError cancelled() { return {Cancelled{}}; }

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
};

// The text the user sees, e.g. "request failed: ..." or "request cancelled".
std::string engine_error_message(const EngineError& e);

}  // namespace orvanel::engine
