// Looks at and acts on a top-level X window by its title, as a user (or a window
// manager) would:
//   x_window state <title>   prints "visible", "hidden" or "absent"
//   x_window size <title>    prints "<width>x<height>"
//   x_window close <title>   asks the window to close (WM_DELETE_WINDOW), like its close button
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Searches depth first below parent, without testing parent itself, and returns the first match or
// 0. It must go deeper than the root's children because window managers commonly reparent a
// top-level window into a frame of their own.
Window find_window(Display* display, Window parent, const std::string& title) {
  Window root_return, parent_return, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      // The title must equal WM_NAME in full; a partial match doesn't count.
      if (title == name) found = children[i];
      XFree(name);
    }
    // A window's own title is tested before its descendants are searched.
    if (!found) found = find_window(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x_window state|size|close <title>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  // Closes the display on each return path below.
  struct Closer {
    Display* display;
    ~Closer() { XCloseDisplay(display); }
  } closer{display};
  const std::string command = argv[1];
  Window window = find_window(display, DefaultRootWindow(display), argv[2]);
  if (command == "state") {
    XWindowAttributes attributes;
    // A missing window is a valid answer to "state", with exit status 0. The other commands treat
    // it as an error and exit with 1.
    if (!window || !XGetWindowAttributes(display, window, &attributes)) {
      std::puts("absent");
    } else {
      // IsViewable needs the window and all its ancestors to be mapped, so a mapped window inside
      // an unmapped frame prints "hidden".
      std::puts(attributes.map_state == IsViewable ? "visible" : "hidden");
    }
    return 0;
  }
  if (!window) {
    std::fprintf(stderr, "no window titled %s\n", argv[2]);
    return 1;
  }
  if (command == "size") {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    // These are the inner dimensions, without the X border or a window manager's frame.
    std::printf("%dx%d\n", attributes.width, attributes.height);
    return 0;
  }
  if (command == "close") {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes Xlib read the data as longs, whatever their size on the platform.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    // Waits until the server has processed the request, before the connection closes. It doesn't
    // wait for the application to react.
    XSync(display, False);
    return 0;
  }
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  return 2;
}
