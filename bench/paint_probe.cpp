// Starts a program and measures, from outside and the same way for any program:
//   - start-up: the time from just before exec until the window with the given title shows
//     the first screen of the page (see first_screen_painted below);
//   - memory: after a settling pause, the summed PSS (/proc/<pid>/smaps_rollup) of the
//     program and all its descendants.
// Then it ends the program and its descendants and prints one JSON object on stdout.
//
//   bench_paint_probe [--title T] [--timeout-ms N] [--settle-ms N] -- <program> [args...]
//
// The program's window is found through the X server (MapNotify on the root window, title
// from WM_NAME); paints are observed with the XDamage extension, and the window's pixels
// are read back with XGetImage after each batch of damage (and every 20 ms regardless).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Options {
  std::string title = "Orvex";
  int timeout_ms = 30000;
  int settle_ms = 2000;
  std::vector<char*> command;
};

// ---- the first-screen test -------------------------------------------------------------
//
// The page's first screen is a two-column layout: a side bar on the left (a pale grey,
// #f5f6f8, or #15171c in a dark theme) next to a main area with a large dark heading on a
// white (or dark) surface. Before the page paints, the web view is one uniform colour.
// The screen counts as painted when
//   1. a point well inside the side bar's left padding has the side bar colour, and
//   2. the main area (right of the side bar, upper half) holds at least k_min_ink pixels
//      that contrast strongly with the main area's background: the heading's glyphs.

struct Rgb {
  int r, g, b;
};

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

int luminance(Rgb c) { return (299 * c.r + 587 * c.g + 114 * c.b) / 1000; }

Rgb pixel_of(XImage* image, int x, int y) {
  unsigned long p = XGetPixel(image, x, y);
  return Rgb{static_cast<int>((p & image->red_mask) >> __builtin_ctzl(image->red_mask)),
             static_cast<int>((p & image->green_mask) >> __builtin_ctzl(image->green_mask)),
             static_cast<int>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask))};
}

constexpr Rgb k_side_light{0xf5, 0xf6, 0xf8};
constexpr Rgb k_side_dark{0x15, 0x17, 0x1c};
constexpr int k_side_width = 240;  // the side bar is never narrower
constexpr int k_min_ink = 200;

bool first_screen_painted(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  const int width = attributes.width, height = attributes.height;
  if (width < 600 || height < 400) return false;

  XImage* side = XGetImage(display, window, 12, height / 2, 1, 1, AllPlanes, ZPixmap);
  if (!side) return false;
  const Rgb side_colour = pixel_of(side, 0, 0);
  XDestroyImage(side);
  if (!near(side_colour, k_side_light, 4) && !near(side_colour, k_side_dark, 4)) return false;

  const int x0 = k_side_width + 60, w = width - x0, h = height / 2;
  XImage* main = XGetImage(display, window, x0, 0, w, h, AllPlanes, ZPixmap);
  if (!main) return false;
  const Rgb background = pixel_of(main, w - 1, h - 1);
  const int background_luminance = luminance(background);
  int ink = 0;
  for (int y = 0; y < h && ink < k_min_ink; y += 1) {
    for (int x = 0; x < w; x += 1) {
      if (std::abs(luminance(pixel_of(main, x, y)) - background_luminance) > 120 && ++ink >= k_min_ink) break;
    }
  }
  XDestroyImage(main);
  return ink >= k_min_ink && !near(background, side_colour, 2);
}

// ---- the X side: find the window, follow its damage ------------------------------------

std::optional<std::string> window_title(Display* display, Window window) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || !name) return std::nullopt;
  std::string title(name);
  XFree(name);
  return title;
}

// Looks at the already mapped top-level windows as well, in case the map came before we
// listened; without a window manager, top-level windows are children of the root.
std::optional<Window> find_mapped(Display* display, Window root, const std::string& title) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        window_title(display, children[i]) == title) {
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

// ---- processes -------------------------------------------------------------------------

std::map<pid_t, pid_t> parent_map() {
  std::map<pid_t, pid_t> parents;
  DIR* proc = opendir("/proc");
  if (!proc) return parents;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid) parents[pid] = ppid;
  }
  closedir(proc);
  return parents;
}

// The root and every process whose chain of parents leads to it.
std::vector<pid_t> process_tree(pid_t root) {
  auto parents = parent_map();
  std::set<pid_t> tree{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (auto [pid, ppid] : parents) {
      if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
    }
  }
  return {tree.begin(), tree.end()};
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Pss of one process in KiB, from smaps_rollup; nullopt when it is gone or unreadable.
std::optional<long> pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.starts_with("Pss:")) return std::atol(line.c_str() + 4);
  }
  return std::nullopt;
}

std::string json_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out;
}

// SIGTERM to the program, then SIGKILL to whatever of its tree is left after 5 s.
void end_tree(pid_t root, const std::vector<pid_t>& known) {
  auto tree = process_tree(root);
  tree.insert(tree.end(), known.begin(), known.end());
  kill(root, SIGTERM);
  const auto start = Clock::now();
  int status = 0;
  bool reaped = false;
  while (ms_since(start) < 5000) {
    if (!reaped && waitpid(root, &status, WNOHANG) == root) reaped = true;
    bool any_left = !reaped;
    for (pid_t pid : tree) {
      if (pid != root && kill(pid, 0) == 0) any_left = true;
    }
    if (!any_left) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t pid : tree) {
    if (pid != root || !reaped) kill(pid, SIGKILL);
  }
  if (!reaped) waitpid(root, &status, 0);
}

Options parse(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) break;
    if (arg == "--title") options.title = argv[++i];
    else if (arg == "--timeout-ms") options.timeout_ms = std::atoi(argv[++i]);
    else if (arg == "--settle-ms") options.settle_ms = std::atoi(argv[++i]);
  }
  for (; i < argc; ++i) options.command.push_back(argv[i]);
  options.command.push_back(nullptr);
  return options;
}

// A window can vanish between two requests about it; that is not fatal here.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  if (options.command.size() < 2) {
    std::fprintf(stderr, "usage: %s [--title T] [--timeout-ms N] [--settle-ms N] -- <program> [args...]\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_error);
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    std::fprintf(stderr, "the X server has no DAMAGE extension\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, options.command[0], nullptr, nullptr, options.command.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", options.command[0]);
    return 2;
  }

  std::optional<Window> window;
  Damage damage = 0;
  std::optional<double> painted_ms;
  bool check_due = false;
  auto last_check = Clock::now();
  const int fd = ConnectionNumber(display);
  // BENCH_PROBE_TRACE=1 prints when the window appeared and each pixel check, on stderr.
  const bool trace = std::getenv("BENCH_PROBE_TRACE") != nullptr;

  while (!painted_ms && ms_since(start) < options.timeout_ms) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "%s exited before its first screen was painted\n", options.command[0]);
      return 1;
    }
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !window && window_title(display, event.xmap.window) == options.title) {
        window = event.xmap.window;
      } else if (event.type == damage_event + XDamageNotify) {
        check_due = true;
      }
    }
    if (!window) window = find_mapped(display, root, options.title);
    if (window && !damage) {
      if (trace) std::fprintf(stderr, "probe: %.1f ms: window mapped\n", ms_since(start));
      damage = XDamageCreate(display, *window, XDamageReportNonEmpty);
      check_due = true;
    }
    if (window && (check_due || ms_since(last_check) >= 20)) {
      const bool damaged = check_due;
      if (damage) XDamageSubtract(display, damage, None, None);
      check_due = false;
      last_check = Clock::now();
      if (first_screen_painted(display, *window)) painted_ms = ms_since(start);
      if (trace && damaged) {
        std::fprintf(stderr, "probe: %.1f ms: damage, painted=%d\n", ms_since(start), painted_ms.has_value());
      }
      continue;
    }
    pollfd wait{fd, POLLIN, 0};
    poll(&wait, 1, 5);
  }

  std::vector<pid_t> tree;
  std::ostringstream out;
  if (!painted_ms) {
    std::fprintf(stderr, "no painted first screen in window \"%s\" within %d ms\n", options.title.c_str(),
                 options.timeout_ms);
    end_tree(pid, tree);
    return 1;
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(options.settle_ms));
  tree = process_tree(pid);
  long total = 0;
  out << "{\"startup_ms\":" << *painted_ms << ",\"processes\":[";
  bool first = true;
  for (pid_t member : tree) {
    auto pss = pss_kib(member);
    if (!pss) continue;
    total += *pss;
    out << (first ? "" : ",") << "{\"pid\":" << member << ",\"name\":\"" << json_escape(process_name(member))
        << "\",\"pss_kib\":" << *pss << "}";
    first = false;
  }
  out << "],\"pss_kib\":" << total << "}";

  if (damage) XDamageDestroy(display, damage);
  XCloseDisplay(display);
  end_tree(pid, tree);
  std::printf("%s\n", out.str().c_str());
  return 0;
}
