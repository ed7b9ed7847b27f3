// The window test's hands and eyes on the X server: the pointer moved and
// clicked through XTest, the top-level windows found by name and type, and
// pixels read back. Kept apart so that Xlib's macros stay out of the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanel::test {

struct XRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class XDisplay {
 public:
  // Connects to `name` (":N"); check `ok()`.
  explicit XDisplay(const std::string& name);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool ok() const;
  // Where the viewable top-level window called `title` is on the screen.
  std::optional<XRect> window(const std::string& title);
  // The viewable windows of the tooltip type (the toolkit's native tooltips).
  int tooltips();
  void move(int x, int y);
  // A press and release of the first button where the pointer is.
  void click();
  // The screen's pixels in `r`, row by row, as 0xRRGGBB.
  std::vector<std::uint32_t> pixels(const XRect& r);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace orvanel::test
