// The event-stream parser: blocks end at a blank line; CR LF, LF and CR end lines.
#include "base/utf8.hpp"
#include "sse/sse.hpp"

namespace orvanel::sse {
namespace {

// How many bytes at the end of `bytes` begin a character that is not complete yet
// (0 when the text ends on a whole character or on bytes no continuation can mend).
std::size_t incomplete_tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = 0;
    if (c >= 0xC2 && c <= 0xDF) need = 2;
    else if (c >= 0xE0 && c <= 0xEF) need = 3;
    else if (c >= 0xF0 && c <= 0xF4) need = 4;
    if (need <= back) return 0;
    // The second byte's range depends on the lead (no overlong form, no surrogate,
    // nothing past U+10FFFF); a tail that can never complete is decoded now.
    if (back >= 2) {
      const auto s = static_cast<unsigned char>(bytes[n - back + 1]);
      unsigned lo = 0x80, hi = 0xBF;
      if (c == 0xE0) lo = 0xA0;
      else if (c == 0xED) hi = 0x9F;
      else if (c == 0xF0) lo = 0x90;
      else if (c == 0xF4) hi = 0x8F;
      if (s < lo || s > hi) return 0;
    }
    return back;
  }
  return 0;
}

}  // namespace

workspace::SseEvent new_sse_event(std::string id, std::string kind) {
  workspace::SseEvent e;
  e.id = std::move(id);
  e.kind = std::move(kind);
  return e;
}

void send_sse_event(const SseSender& sender, workspace::SseEvent event) {
  if (sender) sender(std::move(event));
}

bool SsePending::feed(std::string_view bytes, const SseSender& sender, const std::string& id) {
  std::string joined = std::move(utf8_tail_);
  joined.append(bytes);
  const std::size_t tail = incomplete_tail(joined);
  utf8_tail_ = joined.substr(joined.size() - tail);
  joined.resize(joined.size() - tail);
  const std::string decoded = base::lossy_utf8(joined);
  text_.reserve(text_.size() + decoded.size());
  for (char c : decoded) {
    if (cr_held_) {
      cr_held_ = false;
      text_ += '\n';
      if (c == '\n') continue;  // CR LF is one line end
    }
    if (c == '\r') cr_held_ = true;
    else text_ += c;
  }
  parse(sender, id);
  return text_.size() + utf8_tail_.size() <= kMaxPendingText;
}

void SsePending::finish(const SseSender& sender, const std::string& id) {
  if (cr_held_) {
    cr_held_ = false;
    text_ += '\n';
    parse(sender, id);
  }
  text_.clear();
  utf8_tail_.clear();
  scanned_ = 0;
}

void SsePending::parse(const SseSender& sender, const std::string& id) {
  for (;;) {
    const std::size_t from = scanned_ > 0 ? scanned_ - 1 : 0;
    const std::size_t end = text_.find("\n\n", from);
    if (end == std::string::npos) {
      scanned_ = text_.size();
      return;
    }
    const std::string block = text_.substr(0, end + 2);
    text_.erase(0, end + 2);
    scanned_ = 0;

    std::vector<std::string> data;
    std::optional<std::string> event_name, last_id;
    std::size_t pos = 0;
    while (pos < block.size()) {
      std::size_t nl = block.find('\n', pos);
      std::string_view line(block.data() + pos, nl - pos);
      pos = nl + 1;
      if (line.empty() || line.front() == ':') continue;
      std::string_view field = line, value;
      if (auto colon = line.find(':'); colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      }
      if (field == "data") data.emplace_back(value);
      else if (field == "event") event_name = std::string(value);
      else if (field == "id") last_id = std::string(value);
    }
    if (data.empty() && !event_name) continue;
    workspace::SseEvent e = new_sse_event(id, "message");
    e.event = std::move(event_name);
    std::string joined;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i) joined += '\n';
      joined += data[i];
    }
    e.data = std::move(joined);
    e.last_event_id = std::move(last_id);
    send_sse_event(sender, std::move(e));
  }
}

}  // namespace orvanel::sse
