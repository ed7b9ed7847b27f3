#pragma once
// The error kind of sending an HTTP request. Callers never look inside it: they
// show engine_error_message().
#include <cstdint>
#include <string>
#include <variant>

namespace orvanel::engine {

struct EngineError {
  struct InvalidMethod { std::string method; };
  struct InvalidUrl { std::string url; };
  struct FileRead { std::string path; std::string io_error; };
  struct Tls { std::string message; };
  struct Request { std::string error; };  // the HTTP client's own text
  struct RedirectLimit { std::string lines; std::string suffix; std::uint32_t count = 0; };
  struct Other { std::string message; };
  struct Cancelled {};

  std::variant<InvalidMethod, InvalidUrl, FileRead, Tls, Request, RedirectLimit, Other, Cancelled> value;

  static EngineError invalid_method(std::string m) { return {InvalidMethod{std::move(m)}}; }
  static EngineError invalid_url(std::string u) { return {InvalidUrl{std::move(u)}}; }
  static EngineError file_read(std::string path, std::string err) { return {FileRead{std::move(path), std::move(err)}}; }
  static EngineError tls(std::string m) { return {Tls{std::move(m)}}; }
  static EngineError request(std::string e) { return {Request{std::move(e)}}; }
  static EngineError redirect_limit(std::uint32_t count, std::string lines) {
    return {RedirectLimit{std::move(lines), count == 1 ? "" : "s", count}};
  }
  static EngineError other(std::string m) { return {Other{std::move(m)}}; }
  static EngineError cancelled() { return {Cancelled{}}; }

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
};

// The text the user sees, e.g. "request failed: ..." or "request cancelled".
std::string engine_error_message(const EngineError& e);

}  // namespace orvanel::engine
