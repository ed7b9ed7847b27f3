// A probe preloaded (LD_PRELOAD) into the window by its tests: before the window
// loads its page, the script in the file named by ORVANEL_PAGE_PROBE is added to
// the page's scripts, to run at the start of the document in the page's own
// world. The window itself is unchanged; its child processes do not get the probe.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using LoadUri = void (*)(WebKitWebView*, const gchar*);
  static const auto real = reinterpret_cast<LoadUri>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  ::unsetenv("LD_PRELOAD");
  if (const char* path = std::getenv("ORVANEL_PAGE_PROBE")) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    WebKitUserScript* script =
        webkit_user_script_new(text.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
  }
  real(view, uri);
}
