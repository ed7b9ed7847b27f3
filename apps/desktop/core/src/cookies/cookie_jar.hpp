#pragma once
// The process's cookie store: cookies that responses set are sent again with later
// requests to matching URLs (storage and sending rules of RFC 6265). In memory only.
// Every operation takes the jar's mutex for its own duration and calls nothing
// else under it.
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"
#include "workspace/results.hpp"

namespace orvanel::cookies {

// One cookie as the interface lists it (the record the cookie commands return).
using CookieRecord = workspace::CookieRecord;

class CookieJar {
 public:
  // Seconds since the Unix epoch; tests pass their own clock.
  using Clock = std::function<std::int64_t()>;

  CookieJar();
  explicit CookieJar(Clock now);
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Stores the cookies of one response's Set-Cookie values for the URL that answered.
  // Values that do not parse and cookies the storage rules refuse are dropped silently.
  void store_response_cookies(const std::vector<std::string>& set_cookie_values, const url::Url& url);
  void store_response_cookies(const std::vector<std::string>& set_cookie_values, std::string_view url);

  // The Cookie header value for a request to `url`, or nothing.
  std::optional<std::string> cookie_header_for(const url::Url& url) const;
  std::optional<std::string> cookie_header_for(std::string_view url) const;

  // A session cookie with Domain=`domain` and Path=`path`, stored as if
  // "https://" + domain + path had set it. The error is the URL parser's text or the
  // jar's refusal ("request-uri does not domain-match the cookie").
  std::expected<void, std::string> set_cookie(std::string_view domain, std::string_view path,
                                              std::string_view name, std::string_view value);

  // Removes every cookie whose listed domain, path and name are exactly these.
  void delete_cookie(std::string_view domain, std::string_view path, std::string_view name);

  void clear();

  // Every stored cookie (expired ones included), sorted stably by domain, then name.
  std::vector<CookieRecord> list() const;

 private:
  struct Stored {
    std::string name, value;
    std::string domain;  // effective: lower case, no leading dot; the host for host-only
    std::string path;    // effective path
    bool host_only = true;
    bool secure = false, http_only = false;
    std::optional<std::string> domain_attr;  // as received, one leading "." removed
    std::optional<std::string> path_attr;    // as received
    std::optional<std::int64_t> expires_attr;
    std::optional<std::int64_t> expiry;      // Max-Age first, else Expires; nullopt: session
    std::optional<std::string> same_site;    // kept as received; not used for sending
    std::uint64_t created = 0;
    // One cookie is kept per domain, path and name.
    bool same_slot(const Stored& o) const { return domain == o.domain && path == o.path && name == o.name; }
  };

  std::expected<void, std::string> store_one(std::string_view set_cookie, const url::Url& url);
  // Keeps `c`, in place of a cookie of the same domain, path and name (whose
  // creation order it takes).
  void keep(Stored c);
  static CookieRecord record_of(const Stored& c);

  Clock now_;
  mutable std::mutex mutex_;
  std::vector<Stored> cookies_;
  std::uint64_t next_seq_ = 0;
};

// The process-wide jar, created on first use and never dropped.
CookieJar& shared_cookie_jar();

// Parses an RFC 6265 cookie-date (section 5.1.1) into seconds since the Unix epoch.
std::optional<std::int64_t> parse_cookie_date(std::string_view text);

}  // namespace orvanel::cookies
