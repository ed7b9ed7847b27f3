// Build step: turns the icon set's 32 x 32 image into the window icon's raw RGBA
// pixels (4096 bytes, rows top to bottom, alpha not premultiplied), written both
// as a C++ source for the window and as a plain file beside the icon set.
//
//   orvanel_icon_pixels ICON.png OUT.cpp OUT.rgba
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: orvanel_icon_pixels ICON.png OUT.cpp OUT.rgba\n", stderr);
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!loaded) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error ? error->message : "cannot be read");
    return 1;
  }
  GdkPixbuf* image = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  if (width != 32 || height != 32 || gdk_pixbuf_get_bits_per_sample(image) != 8) {
    std::fprintf(stderr, "%s: the window icon must be 32 x 32 with 8 bits a sample, not %d x %d\n", argv[1], width,
                 height);
    return 1;
  }
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  std::string raw;
  for (int y = 0; y < height; ++y) raw.append(reinterpret_cast<const char*>(pixels + y * stride), width * 4);
  g_object_unref(image);

  std::string source =
      "// Made by the build from the icon set's 32x32.png.\n"
      "#include \"window/window_icon.hpp\"\n\n"
      "namespace orvanel::window {\n\n"
      "const std::array<unsigned char, kWindowIconBytes> kWindowIconPixels = {";
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (i % 16 == 0) source += "\n   ";
    source += " " + std::to_string(static_cast<unsigned char>(raw[i])) + ",";
  }
  source += "\n};\n\n}  // namespace orvanel::window\n";
  std::ofstream(argv[2], std::ios::binary) << source;
  std::ofstream(argv[3], std::ios::binary) << raw;
  return 0;
}
