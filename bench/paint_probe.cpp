// Starts a program and measures, from outside and the same way for any program:
//   - start-up: the time from just before exec until the window with the given title shows
//     the first screen of the page (see first_screen_painted below);
//   - memory: after a settling pause, the summed PSS (/proc/<pid>/smaps_rollup) of the
//     program and all its descendants, and the anonymous part of it (Pss_Anon).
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
// A fresh profile's first screen is the welcome step of the set-up layout; at the window's
// 1200 px width it has three columns: the step rail (14rem, #f5f6f8, or #15171c in a dark
// theme), the step's story (18rem, #eef1fa or #1d2230), and the main area on the surface
// colour with the heading "Welcome", the promise cards and, at the bottom, the accent-coloured
// "Begin" button. Before the page paints, the web view is one uniform colour. The screen
// counts as painted when all of it is there:
//   1. a point inside the rail's left padding has the rail colour, and a point inside the
//      story column's empty lower half has the story colour of the same theme;
//   2. the main area (right of both columns, upper half) holds at least k_min_ink pixels
//      that contrast strongly with its background: the heading's and the cards' glyphs;
//   3. the bottom band of the main area holds at least k_min_button pixels of the accent
//      colour: the "Begin" button, the last part of the screen down the page.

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

struct Theme {
  Rgb rail, story, accent;
};
constexpr Theme k_light{{0xf5, 0xf6, 0xf8}, {0xee, 0xf1, 0xfa}, {0x3f, 0x5b, 0xd0}};
constexpr Theme k_dark{{0x15, 0x17, 0x1c}, {0x1d, 0x22, 0x30}, {0x8a, 0xa0, 0xff}};
constexpr int k_rail_width = 224;  // 14rem
constexpr int k_side_width = 512;  // the rail and the story column, 32rem
constexpr int k_bottom_band = 100;
constexpr int k_min_ink = 200;
constexpr int k_min_button = 1000;  // the button is about 82 x 36 px

std::optional<Rgb> pixel_at(Display* display, Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  const Rgb colour = pixel_of(image, 0, 0);
  XDestroyImage(image);
  return colour;
}

bool first_screen_painted(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  const int width = attributes.width, height = attributes.height;
  if (width < k_side_width + 400 || height < 400) return false;

  const auto rail = pixel_at(display, window, 12, height / 2);
  const auto story = pixel_at(display, window, k_rail_width + 16, height * 3 / 4);
  if (!rail || !story) return false;
  const Theme* theme = near(*rail, k_light.rail, 4) ? &k_light : near(*rail, k_dark.rail, 4) ? &k_dark : nullptr;
  if (!theme || !near(*story, theme->story, 4)) return false;

  const int x0 = k_side_width + 1, w = width - x0, h = height / 2;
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
  if (ink < k_min_ink || near(background, theme->story, 2)) return false;

  XImage* band = XGetImage(display, window, x0, height - k_bottom_band, w, k_bottom_band, AllPlanes, ZPixmap);
  if (!band) return false;
  int button = 0;
  for (int y = 0; y < k_bottom_band && button < k_min_button; y += 1) {
    for (int x = 0; x < w; x += 1) {
      if (near(pixel_of(band, x, y), theme->accent, 24) && ++button >= k_min_button) break;
    }
  }
  XDestroyImage(band);
  return button >= k_min_button;
}

// Writes the window's pixels as a binary PPM: what the probe saw when it decided.
void write_ppm(Display* display, Window window, const char* path) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return;
  if (FILE* out = std::fopen(path, "wb")) {
    std::fprintf(out, "P6\n%d %d\n255\n", attributes.width, attributes.height);
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        const Rgb c = pixel_of(image, x, y);
        const unsigned char rgb[3] = {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                      static_cast<unsigned char>(c.b)};
        std::fwrite(rgb, 1, 3, out);
      }
    }
    std::fclose(out);
  }
  XDestroyImage(image);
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

struct Memory {
  long pss_kib = 0;
  // Pss_Anon: the heaps, stacks and script heaps the process allocated. Unlike the PSS of
  // file pages (libraries), other programs mapping the same files do not change it.
  long anon_kib = 0;
};

// Memory of one process in KiB, from smaps_rollup; nullopt when it is gone or unreadable.
std::optional<Memory> memory_of(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  Memory memory;
  bool found = false;
  while (std::getline(rollup, line)) {
    if (line.starts_with("Pss:")) {
      memory.pss_kib = std::atol(line.c_str() + 4);
      found = true;
    } else if (line.starts_with("Pss_Anon:")) {
      memory.anon_kib = std::atol(line.c_str() + 9);
    }
  }
  if (!found) return std::nullopt;
  return memory;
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
  // BENCH_PROBE_TRACE=1 prints when the window appeared and each pixel check, on stderr;
  // BENCH_PROBE_SHOT=<file.ppm> keeps the window's pixels at the moment it counted as painted.
  const bool trace = std::getenv("BENCH_PROBE_TRACE") != nullptr;
  const char* shot = std::getenv("BENCH_PROBE_SHOT");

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
      if (first_screen_painted(display, *window)) {
        painted_ms = ms_since(start);
        if (shot) write_ppm(display, *window, shot);
      }
      if (trace && (damaged || painted_ms)) {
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
  long total = 0, total_anon = 0;
  out << "{\"startup_ms\":" << *painted_ms << ",\"processes\":[";
  bool first = true;
  for (pid_t member : tree) {
    auto memory = memory_of(member);
    if (!memory) continue;
    total += memory->pss_kib;
    total_anon += memory->anon_kib;
    out << (first ? "" : ",") << "{\"pid\":" << member << ",\"name\":\"" << json_escape(process_name(member))
        << "\",\"pss_kib\":" << memory->pss_kib << ",\"anon_kib\":" << memory->anon_kib << "}";
    first = false;
  }
  out << "],\"pss_kib\":" << total << ",\"anon_kib\":" << total_anon << "}";

  if (damage) XDamageDestroy(display, damage);
  XCloseDisplay(display);
  end_tree(pid, tree);
  std::printf("%s\n", out.str().c_str());
  return 0;
}
