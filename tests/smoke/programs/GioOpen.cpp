// Opens what a browser opens, through GIO's launcher as GTK browsers and
// desktops do: the address read from the standard input, so that it is on
// no command line, or, with an empty input, the application DESKTOP_ID
// itself. Ends when the launch has been answered.
// Usage: vumo-test-gio-open DESKTOP_ID < ADDRESS
// Exit code 0: launched; 1: GIO refused or failed; 2: usage.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

namespace {

struct Launch {
  GMainLoop* loop = nullptr;
  bool ok = false;
  bool uri = false;
};

void finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  GError* error = nullptr;
  launch->ok = launch->uri ? g_app_info_launch_default_for_uri_finish(result, &error)
                           : g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error);
  if (error != nullptr) {
    std::fprintf(stderr, "vumo-test-gio-open: %s\n", error->message);
    g_error_free(error);
  }
  g_main_loop_quit(launch->loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vumo-test-gio-open DESKTOP_ID < ADDRESS\n");
    return 2;
  }
  std::string address{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();

  Launch launch;
  launch.loop = g_main_loop_new(nullptr, FALSE);
  launch.uri = !address.empty();
  GAppLaunchContext* context = g_app_launch_context_new();
  GDesktopAppInfo* app = nullptr;
  if (launch.uri) {
    g_app_info_launch_default_for_uri_async(address.c_str(), context, nullptr, finished, &launch);
  } else {
    app = g_desktop_app_info_new(argv[1]);
    if (app == nullptr) {
      std::fprintf(stderr, "vumo-test-gio-open: no desktop entry %s\n", argv[1]);
      return 1;
    }
    g_app_info_launch_uris_async(G_APP_INFO(app), nullptr, context, nullptr, finished, &launch);
  }
  g_main_loop_run(launch.loop);
  if (app != nullptr) g_object_unref(app);
  g_object_unref(context);
  g_main_loop_unref(launch.loop);
  return launch.ok ? 0 : 1;
}
