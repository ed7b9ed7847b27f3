#pragma once
// The window icon: the icon set's 32 x 32 image as raw RGBA pixels (rows top to
// bottom, alpha not premultiplied), made from the product logo by the build.
#include <array>
#include <cstddef>

namespace orvanel::window {

inline constexpr int kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;

extern const std::array<unsigned char, kWindowIconBytes> kWindowIconPixels;

}  // namespace orvanel::window
