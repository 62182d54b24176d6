#!/usr/bin/env bash
# Installs a configured build tree and checks what a user's machine gets.
#
#   install_test.sh <case> <build dir> <source dir>
#
#   layout      `cmake --install` into a temporary prefix: the file layout (programs in bin/
#               and libexec/orvex/, data only under share/), the desktop entry and the
#               AppStream metainfo (desktop-file-validate, appstreamcli), the icons, the
#               manual page, the changelog, and a copyright file that covers every npm
#               package the build's front end bundles.
#   prefix_run  the app installed in a temporary prefix starts in a private X + D-Bus
#               session, shows its window (WM_CLASS matches StartupWMClass), finds its
#               runtime in <prefix>/libexec/orvex and its resources under <prefix>/share/orvex,
#               and leaves the login items alone.
#   licences    the app installed in a temporary prefix, driven through WebKitWebDriver,
#               shows orvex://localhost/licences.txt: the notices its build collected, as text.
#   autostart   the app installed at its compiled-in prefix writes its autostart entry, and
#               leaves an existing one untouched. The installed tree is laid over that prefix
#               in a private mount namespace (overlayfs), so nothing on the machine changes
#               and the program really runs as <prefix>/bin/orvex.
#   deb         `cpack -G DEB`: the control fields, Depends covering every library the
#               installed programs link, and `dpkg --root` installing it into a throwaway
#               root against this machine's package database.
#   lintian     the package of a build for /usr passes packaging/check-deb: lintian without
#               errors or warnings, desktop-file-validate, appstreamcli.
#   upgrade     in a private mount namespace where <prefix> and dpkg's database are
#               writable overlays: dpkg -i of the package, the app started from it, then
#               dpkg -i of a newer revision while it runs. The running app keeps serving
#               its page and starts the new runtime program; the next start runs the new
#               files; the login item still points at <prefix>/bin/orvex.
#
# ORVEX_EXPECT_RUNTIME=1 when the build has the qz-runtime program. Exit 77 = skipped.
set -euo pipefail

APP_ID=com.quellion.orvex
SKIP=77
CMAKE=${ORVEX_CMAKE:-cmake}
CPACK=${ORVEX_CPACK:-cpack}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
note() { echo "-- $*"; }

(($# >= 3)) || fail "usage: $0 <case> <build dir> <source dir>"
case_name=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
shift 3
self=$(readlink -f "$0")

# What the host was compiled with, read from the header it was compiled from.
deployment_hpp=$build/generated/orvex/deployment.hpp
[ -f "$deployment_hpp" ] || fail "$deployment_hpp is missing: configure the build first"
deployment_value() { sed -n "s/^inline constexpr std::string_view $1 = \"\(.*\)\";$/\1/p" "$deployment_hpp"; }
compiled_prefix=$(deployment_value install_prefix)
version=$(deployment_value version)
build_number=$(deployment_value build_number)
[ "$(deployment_value app_id)" = "$APP_ID" ] || fail "the host's app id is '$(deployment_value app_id)', not $APP_ID"
[ -n "$compiled_prefix" ] || fail "no install_prefix in $deployment_hpp"

expect_runtime=${ORVEX_EXPECT_RUNTIME:-0}
fixture_source=$source/resources/qz-fixture.jsonl
# Vite's list of the npm packages bundled into the front end, and the notices made from it.
licence_list=$build/web-dist/.vite/licences.json
licence_notices=$build/web-dist/licences.txt
webdriver() { node "$(dirname "$self")/webdriver.mjs" "$@"; }

scratch=
make_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvex-install-$case_name.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
}

install_tree() { # <prefix> [DESTDIR]
  local log=$scratch/install.log
  if ! DESTDIR=${2:-} "$CMAKE" --install "$build" --prefix "$1" >"$log" 2>&1; then
    cat "$log" >&2
    fail "cmake --install $build --prefix $1 failed"
  fi
  # A configure without cmake/OrvexInstall.cmake installs nothing at all.
  [ -x "${2:-}$1/bin/orvex" ] || fail "cmake --install put no bin/orvex under ${2:-}$1 (is include(OrvexInstall) missing?)"
}

desktop_value() { sed -n "s/^$2=//p" "$1" | head -n 1; }

png_size() { file -b "$1" | sed -n 's/^PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1x\2/p'; }

# Checks an installed tree rooted at <dir> (the prefix's content).
check_tree() {
  local root=$1 share=$1/share/orvex
  note "layout under $root"
  [ -x "$root/bin/orvex" ] || fail "bin/orvex missing or not executable"
  cmp -s "$share/gate.config.json" "$source/resources/gate.config.json" ||
    fail "share/orvex/gate.config.json missing or not the one from resources/"
  if [ "$expect_runtime" = 1 ]; then
    local runtime=$root/libexec/orvex/qz-runtime
    [ -x "$runtime" ] || fail "libexec/orvex/qz-runtime missing or not executable"
    file -b "$runtime" | grep -q '^ELF' || fail "libexec/orvex/qz-runtime is not a program"
  fi
  # share/ is for architecture-independent data: no program may land there.
  local program
  program=$(find "$root/share" -type f -print0 | xargs -0 -r file -N -F '|' | awk -F'|' '$2 ~ /^ *ELF/ { print $1; exit }')
  [ -z "$program" ] || fail "a program under share/, which is for architecture-independent data: ${program#"$root/"}"
  if [ -f "$fixture_source" ]; then
    cmp -s "$share/qz-fixture.jsonl" "$fixture_source" || fail "share/orvex/qz-fixture.jsonl missing or different"
  fi

  local desktop=$root/share/applications/$APP_ID.desktop
  [ -f "$desktop" ] || fail "share/applications/$APP_ID.desktop missing"
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
  note "desktop-file-validate: $APP_ID.desktop valid"
  [ "$(desktop_value "$desktop" Name)" = Orvex ] || fail "desktop entry: Name is not Orvex"
  [ "$(desktop_value "$desktop" Exec)" = "orvex %U" ] || fail "desktop entry: Exec is not 'orvex %U'"
  [ "$(desktop_value "$desktop" Icon)" = "$APP_ID" ] || fail "desktop entry: Icon is not $APP_ID"
  [ -n "$(desktop_value "$desktop" StartupWMClass)" ] || fail "desktop entry: no StartupWMClass"
  [ -n "$(desktop_value "$desktop" Categories)" ] || fail "desktop entry: no Categories"

  local metainfo=$root/share/metainfo/$APP_ID.metainfo.xml
  [ -f "$metainfo" ] || fail "share/metainfo/$APP_ID.metainfo.xml missing"
  note "appstreamcli validate --no-net --pedantic $APP_ID.metainfo.xml:"
  appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli rejects $metainfo"
  grep -q "<id>$APP_ID</id>" "$metainfo" || fail "metainfo: the component id is not $APP_ID"
  grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$metainfo" ||
    fail "metainfo: the launchable is not $APP_ID.desktop"
  local released
  released=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | sed 's/.*version="//; s/"$//')
  [ "$released" = "$version" ] || fail "metainfo: newest release is '$released', the program is $version"

  local hicolor=$root/share/icons/hicolor size dir
  for dir in 32x32 128x128 256x256 128x128@2; do
    size=${dir%@2}
    [ "$dir" = 128x128@2 ] && size=256x256
    [ "$(png_size "$hicolor/$dir/apps/$APP_ID.png")" = "$size" ] ||
      fail "icon $dir/apps/$APP_ID.png missing or not $size"
  done
  cmp -s "$hicolor/scalable/apps/$APP_ID.svg" "$source/resources/icons/orvex.svg" ||
    fail "icon scalable/apps/$APP_ID.svg missing or not resources/icons/orvex.svg"

  check_docs "$root"
}

# The manual page, the changelog and the copyright file under <root>/share.
check_docs() {
  local root=$1 doc=$1/share/doc/orvex
  local page=$root/share/man/man1/orvex.1.gz
  [ -f "$page" ] || fail "share/man/man1/orvex.1.gz missing"
  zcat "$page" | grep -qx ".TH ORVEX 1 \"[0-9-]*\" \"Orvex $version\" \"User Commands\"" ||
    fail "orvex.1: the title line does not name Orvex $version"
  zcat "$page" | grep -qxF '.B \-\-hidden' || fail "orvex.1 does not document --hidden"

  local entry
  entry=$(zcat "$doc/changelog.Debian.gz" 2>/dev/null | head -n 1) || fail "share/doc/orvex/changelog.Debian.gz missing"
  [[ $entry == "orvex ($version-$build_number) "* ]] ||
    fail "changelog.Debian.gz: the newest entry is '$entry', not $version-$build_number"

  local copyright=$doc/copyright
  [ -f "$copyright" ] || fail "share/doc/orvex/copyright missing"
  [ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "share/doc/orvex/copyright is not in the machine-readable format"
  [ -f "$licence_list" ] || fail "$licence_list is missing: was the front end built?"
  local bundled name
  bundled=$(node -e 'for (const p of JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))) console.log(p.name)' "$licence_list")
  [ -n "$bundled" ] || fail "$licence_list lists no package"
  while read -r name; do
    grep -qxF "Files: web/node_modules/$name/*" "$copyright" || fail "the copyright file has no paragraph for $name"
  done <<<"$bundled"
  note "copyright: $(grep -c '^Files: ' "$copyright") Files paragraphs, $(wc -l <<<"$bundled") bundled npm packages among them"
}

# --- running the installed app (inside a private session from scripts/with-session) ---

APP_PID=
APP_OUT=
LOG_FILE=
alive() { [ -r "/proc/$1/stat" ] && [ "$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

# Polls `command...` until it succeeds; gives up after <seconds> or when the app has ended.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if ! alive "$APP_PID"; then
      app_output
      fail "the app ended while waiting for: $what"
    fi
    ((SECONDS < deadline)) || {
      app_output
      fail "gave up waiting for: $what"
    }
    sleep 0.2
  done
}

app_output() {
  echo "---- app output ----" >&2
  tail -n 60 "$APP_OUT" >&2 || true
}

# The viewable top-level window titled "Orvex" that belongs to the app's process.
main_window() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '$2 == "\"Orvex\":" { print $1 }'); do
    if xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -qx "_NET_WM_PID(CARDINAL) = $APP_PID" &&
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
has_main_window() { main_window >/dev/null; }
log_has() { grep -qF -- "$1" "$LOG_FILE" 2>/dev/null; }
log_has_any() { # <text>...: whether the log holds any of them
  local text
  for text in "$@"; do log_has "$text" && return 0; done
  return 1
}

runtime_child() { # <program path>: the app's child process running it
  local pid
  for pid in $(pgrep -P "$APP_PID" 2>/dev/null); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$1" ] && echo "$pid" && return 0
  done
  return 1
}
has_runtime_child() { runtime_child "$1" >/dev/null; }
fixture_seeded() { [ -s "$1" ] && cmp -s -n "$(stat -c %s "$fixture_source")" "$1" "$fixture_source"; }

# Starts `command...` (which ends up exec'ing the installed app) and waits for its window.
start_app() {
  APP_OUT=$ORVEX_SESSION_DIR/app.out
  LOG_FILE=$XDG_STATE_HOME/$APP_ID/logs/Orvex.log
  # Sanitizer builds: leaks in the GTK/WebKit stack are not this test's business.
  env -u QZ_RUNTIME_BIN -u QZ_FIXTURE -u QZ_WORK_DIR -u QZ_STATE_DIR \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$@" >>"$APP_OUT" 2>&1 &
  APP_PID=$!
  wait_until 180 "the main window" has_main_window
  local class
  class=$(xprop -id "$(main_window)" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
  note "main window up; WM_CLASS class '$class'"
  [ "$class" = "$WM_CLASS_EXPECTED" ] ||
    fail "the window's WM_CLASS class is '$class', the desktop entry's StartupWMClass '$WM_CLASS_EXPECTED'"
}

# The app under WebKitWebDriver: the driver's port and process, and the session.
DRIVER_PORT=
DRIVER_PID=
SESSION=
free_port() { node -e 'const s = require("net").createServer(); s.listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })'; }
driver_listening() { (exec 3<>"/dev/tcp/127.0.0.1/$DRIVER_PORT") 2>/dev/null; }

# Starts <program> under WebKitWebDriver (it runs with --automation, so the page can be
# driven) and waits for its window.
start_driven_app() {
  local program=$1 deadline
  APP_OUT=$ORVEX_SESSION_DIR/app.out
  LOG_FILE=$XDG_STATE_HOME/$APP_ID/logs/Orvex.log
  DRIVER_PORT=$(free_port)
  env -u QZ_RUNTIME_BIN -u QZ_FIXTURE -u QZ_WORK_DIR -u QZ_STATE_DIR \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    WebKitWebDriver --port="$DRIVER_PORT" >>"$APP_OUT" 2>&1 &
  DRIVER_PID=$!
  deadline=$((SECONDS + 30))
  until driver_listening; do
    ((SECONDS < deadline)) || fail "WebKitWebDriver is not listening on $DRIVER_PORT"
    sleep 0.2
  done
  SESSION=$(webdriver session "$DRIVER_PORT" "$program" --automation) || {
    app_output
    fail "WebKitWebDriver could not start $program"
  }
  APP_PID=$(pgrep -P "$DRIVER_PID" -x orvex | head -n 1)
  [ -n "$APP_PID" ] || fail "WebKitWebDriver started no orvex process"
  wait_until 180 "the main window" has_main_window
  note "driven app up (pid $APP_PID, session $SESSION)"
}

# Opens orvex://localhost/licences.txt in the app's window: it must show, as text, the
# notices this build collected for its front end.
check_licences_shown() {
  local shown=$ORVEX_SESSION_DIR/licences.shown page
  [ -f "$licence_notices" ] || fail "$licence_notices is missing: was the front end built?"
  webdriver url "$DRIVER_PORT" "$SESSION" orvex://localhost/licences.txt || fail "cannot open the licences page"
  page=$(webdriver page "$DRIVER_PORT" "$SESSION" "$shown") || fail "cannot read the licences page"
  [ "$page" = $'orvex://localhost/licences.txt\ntext/plain' ] ||
    fail "the window shows '${page//$'\n'/ as }', not orvex://localhost/licences.txt as text/plain"
  cmp -s "$shown" "$licence_notices" || {
    diff "$licence_notices" "$shown" | head -n 20 >&2
    fail "the licences page is not the notices the build collected ($licence_notices)"
  }
  note "orvex://localhost/licences.txt shows $(grep -c '^Licence: ' "$shown") notices, as built"
  webdriver url "$DRIVER_PORT" "$SESSION" orvex://localhost/ || fail "cannot go back to the app's page"
}

# Ends the app by its process id, then whatever it started (runtime, web processes) that
# is still there a few seconds later, then its WebDriver if it had one.
stop_app() {
  stop_app_process
  if [ -n "$DRIVER_PID" ]; then
    kill -TERM "$DRIVER_PID" 2>/dev/null || true
    wait "$DRIVER_PID" 2>/dev/null || true
    DRIVER_PID= SESSION=
  fi
}

stop_app_process() {
  [ -n "$APP_PID" ] || return 0
  local children child deadline
  children=$(pgrep -P "$APP_PID" 2>/dev/null || true)
  kill -TERM "$APP_PID" 2>/dev/null || true
  deadline=$((SECONDS + 30))
  while alive "$APP_PID" && ((SECONDS < deadline)); do sleep 0.2; done
  if alive "$APP_PID"; then
    note "warning: the app did not end on SIGTERM; killing it. Its threads (name, wait channel):"
    local task
    for task in /proc/"$APP_PID"/task/*; do
      echo "   $(cat "$task/comm" 2>/dev/null) $(cat "$task/wchan" 2>/dev/null)"
    done | sort | uniq -c
    tail -n 5 "$APP_OUT" 2>/dev/null | sed 's/^/   app: /' || true
    kill -KILL "$APP_PID" 2>/dev/null || true
  fi
  wait "$APP_PID" 2>/dev/null || true
  APP_PID=
  for child in $children; do
    deadline=$((SECONDS + 5))
    while alive "$child" && ((SECONDS < deadline)); do sleep 0.2; done
    if alive "$child"; then
      note "warning: $(cat "/proc/$child/comm" 2>/dev/null) ($child) outlived the app; ending it"
      kill -KILL "$child" 2>/dev/null || true
    fi
  done
}

# Checks that the running app found its runtime in <prefix>/libexec/orvex and its resources
# under <prefix>/share/orvex: the runtime supervisor's line names the installed program,
# which the app then runs, seeding the runtime's state log from the installed fixture.
check_resources_found() {
  local prefix=$1 bin=$1/libexec/orvex/qz-runtime
  wait_until 30 "the supervisor line" log_has "qz-runtime supervisor: bin=$bin "
  note "$(grep -F 'qz-runtime supervisor:' "$LOG_FILE" | head -n 1)"
  if [ "$expect_runtime" != 1 ]; then
    note "this build has no qz-runtime target; the runtime launch is not checked"
    return 0
  fi
  wait_until 90 "qz-runtime started from $bin" has_runtime_child "$bin"
  note "qz-runtime running from $bin (pid $(runtime_child "$bin"))"
  if [ -f "$fixture_source" ]; then
    local state_log=$XDG_DATA_HOME/$APP_ID/qz/log.jsonl
    wait_until 60 "the state log seeded from the installed fixture" fixture_seeded "$state_log"
    note "state log seeded from share/orvex/qz-fixture.jsonl"
  fi
}

inner_prefix_run() {
  local prefix=$1
  WM_CLASS_EXPECTED=$(desktop_value "$prefix/share/applications/$APP_ID.desktop" StartupWMClass)
  start_app "$prefix/bin/orvex"
  local expected="skipping autostart: not running from $compiled_prefix (path: $prefix/bin/orvex)"
  # The login item is looked at once the first screen is shown.
  wait_until 30 "the log line: $expected" log_has "$expected"
  note "log: $expected"
  check_resources_found "$prefix"
  [ ! -e "$XDG_CONFIG_HOME/autostart/$APP_ID.desktop" ] || fail "an autostart entry was written from $prefix"
  stop_app
}

inner_autostart() {
  local stage=$1 prefix=$compiled_prefix
  local entry=$XDG_CONFIG_HOME/autostart/$APP_ID.desktop
  WM_CLASS_EXPECTED=$(desktop_value "$stage$prefix/share/applications/$APP_ID.desktop" StartupWMClass)
  # The staged tree over the real prefix, visible to the app's process only.
  local run_at_prefix=(unshare "${NS_FLAGS[@]}" bash -c
    'mount -t overlay orvex-install-test -o "lowerdir=$1$2:$2" "$2" && exec "$2/bin/orvex"' _ "$stage" "$prefix")

  note "first start at $prefix/bin/orvex: the entry is written"
  [ ! -e "$entry" ] || fail "$entry exists before the first start"
  start_app "${run_at_prefix[@]}"
  [ "$(readlink "/proc/$APP_PID/exe")" = "$prefix/bin/orvex" ] || fail "the app does not run as $prefix/bin/orvex"
  # The login item is looked at once the first screen is shown.
  wait_until 30 "the login item looked at" log_has_any "autostart entry checked" "skipping autostart" "failed to enable autostart"
  ! log_has "skipping autostart" || fail "the app skipped autostart at $prefix: $(grep -F 'skipping autostart' "$LOG_FILE")"
  ! log_has "failed to enable autostart" || fail "$(grep -F 'failed to enable autostart' "$LOG_FILE")"
  [ -f "$entry" ] || fail "no autostart entry at $entry"
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the autostart entry"
  [ "$(desktop_value "$entry" Exec)" = "\"$prefix/bin/orvex\" --hidden" ] ||
    fail "autostart Exec is '$(desktop_value "$entry" Exec)', not '\"$prefix/bin/orvex\" --hidden'"
  [ "$(desktop_value "$entry" Icon)" = "$APP_ID" ] || fail "autostart entry: Icon is not $APP_ID"
  check_resources_found "$prefix"
  stop_app
  [ -f "$entry" ] || fail "the app removed its autostart entry"
  note "entry: $(desktop_value "$entry" Exec)"

  note "second start with an entry the user turned off: it is left as it is"
  sed -i 's/^X-GNOME-Autostart-enabled=.*//' "$entry"
  printf 'Hidden=true\nX-GNOME-Autostart-enabled=false\n' >>"$entry"
  cp "$entry" "$ORVEX_SESSION_DIR/entry.before"
  start_app "${run_at_prefix[@]}"
  wait_until 30 "the login item looked at" log_has_any "autostart entry checked" "skipping autostart" "failed to enable autostart"
  stop_app
  cmp -s "$entry" "$ORVEX_SESSION_DIR/entry.before" || {
    diff "$ORVEX_SESSION_DIR/entry.before" "$entry" >&2 || true
    fail "the existing autostart entry was rewritten"
  }
  ! log_has "failed to enable autostart" || fail "$(grep -F 'failed to enable autostart' "$LOG_FILE")"
}

# Packs the configured build with cpack into <dir>; sets $deb. Extra arguments go to cpack.
deb=
build_deb() {
  local out=$1
  shift
  [ -f "$build/CPackConfig.cmake" ] || fail "$build/CPackConfig.cmake is missing (is include(OrvexInstall) missing?)"
  command -v dpkg-shlibdeps >/dev/null || fail "dpkg-shlibdeps (package dpkg-dev) is needed to compute Depends"
  if ! "$CPACK" --config "$build/CPackConfig.cmake" -G DEB -B "$out" "$@" >"$out.log" 2>&1; then
    cat "$out.log" >&2
    fail "cpack -G DEB $* failed"
  fi
  local debs=("$out"/*.deb)
  ((${#debs[@]} == 1)) && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
  deb=${debs[0]}
}

installed_version() { dpkg-query -W -f='${Version}' orvex 2>/dev/null; }

# Inside a mount namespace of its own: <prefix> and dpkg's database become writable
# overlays on a private tmpfs, so dpkg really installs and upgrades the package there while
# the machine's own files and package database stay as they are.
inner_upgrade() {
  local work=$1 prefix=$compiled_prefix
  local old=("$work"/old/*.deb) new=("$work"/new/*.deb)
  local rw=$work/rw i=0 dir
  mkdir -p "$rw"
  mount -t tmpfs orvex-upgrade-test "$rw" || fail "cannot mount a tmpfs at $rw"
  for dir in "$prefix" /var/lib/dpkg; do
    i=$((i + 1))
    mkdir -p "$rw/upper$i" "$rw/work$i"
    mount -t overlay orvex-upgrade-test -o "lowerdir=$dir,upperdir=$rw/upper$i,workdir=$rw/work$i" "$dir" ||
      fail "cannot lay a writable overlay over $dir"
  done
  # Triggers (icon cache, desktop database, manual index) would write outside the overlays.
  dpkg_install() {
    dpkg --log=/dev/null --no-triggers -i "$1" >"$ORVEX_SESSION_DIR/dpkg.log" 2>&1 || {
      cat "$ORVEX_SESSION_DIR/dpkg.log" >&2
      fail "dpkg -i $(basename "$1") failed"
    }
  }
  local entry=$XDG_CONFIG_HOME/autostart/$APP_ID.desktop runtime=$prefix/libexec/orvex/qz-runtime
  local expected_exec="\"$prefix/bin/orvex\" --hidden" answer first_runtime

  note "dpkg -i $(basename "${old[0]}")"
  dpkg_install "${old[0]}"
  [ "$(installed_version)" = "$(dpkg-deb -f "${old[0]}" Version)" ] || fail "dpkg lists orvex $(installed_version)"
  start_driven_app "$prefix/bin/orvex"
  check_resources_found "$prefix"
  wait_until 30 "the autostart entry" test -f "$entry"
  [ "$(desktop_value "$entry" Exec)" = "$expected_exec" ] || fail "autostart Exec is '$(desktop_value "$entry" Exec)'"
  cp "$entry" "$ORVEX_SESSION_DIR/entry.before"
  if [ "$expect_runtime" = 1 ]; then first_runtime=$(runtime_child "$runtime"); fi

  note "dpkg -i $(basename "${new[0]}") while the app runs"
  dpkg_install "${new[0]}"
  [ "$(installed_version)" = "$(dpkg-deb -f "${new[0]}" Version)" ] || fail "dpkg lists orvex $(installed_version) after the upgrade"
  alive "$APP_PID" || fail "the app ended during the upgrade"
  # The upgrade put new files in place; the running app still runs the old, unlinked one.
  [ "$(readlink "/proc/$APP_PID/exe")" = "$prefix/bin/orvex (deleted)" ] ||
    fail "the running program is $(readlink "/proc/$APP_PID/exe"), not the replaced $prefix/bin/orvex"
  has_main_window || fail "the app's window went away during the upgrade"

  note "the running app keeps working: its page, its bridge, a new runtime, the licences"
  webdriver url "$DRIVER_PORT" "$SESSION" orvex://localhost/ || fail "the app's page does not load after the upgrade"
  answer=$(webdriver invoke "$DRIVER_PORT" "$SESSION" get_app_version) || fail "get_app_version failed after the upgrade"
  [[ $answer == *"\"version\":\"$version\""* ]] || fail "get_app_version answered $answer"
  if [ "$expect_runtime" = 1 ]; then
    answer=$(webdriver invoke "$DRIVER_PORT" "$SESSION" runtime_reconfigure) || fail "the runtime does not restart after the upgrade"
    wait_until 60 "the new runtime program running" has_runtime_child "$runtime"
    [ "$(runtime_child "$runtime")" != "$first_runtime" ] || fail "the runtime was not restarted"
    answer=$(webdriver invoke "$DRIVER_PORT" "$SESSION" runtime_base_url) || fail "no runtime address after the restart"
    [[ $answer =~ ^\"http://127\.0\.0\.1:[0-9]+\"$ ]] || fail "runtime_base_url answered $answer"
    note "runtime restarted from the new $runtime at ${answer//\"/}"
  fi
  check_licences_shown
  stop_app

  note "the next start runs the new files"
  start_driven_app "$prefix/bin/orvex"
  [ "$(readlink "/proc/$APP_PID/exe")" = "$prefix/bin/orvex" ] ||
    fail "the app runs $(readlink "/proc/$APP_PID/exe"), not the installed $prefix/bin/orvex"
  if [ "$expect_runtime" = 1 ]; then
    wait_until 90 "qz-runtime started from $runtime" has_runtime_child "$runtime"
  fi
  cmp -s "$entry" "$ORVEX_SESSION_DIR/entry.before" || {
    diff "$ORVEX_SESSION_DIR/entry.before" "$entry" >&2 || true
    fail "the autostart entry changed across the upgrade"
  }
  note "autostart entry unchanged: Exec=$(desktop_value "$entry" Exec)"
  stop_app
}

in_private_session() { # runs this script's inner case in a session of its own
  env -u ORVEX_SESSION_INNER "$source/scripts/with-session" bash "$self" "$@"
}

# --- cases ---

case $case_name in
  layout)
    make_scratch
    install_tree "$scratch/prefix"
    check_tree "$scratch/prefix"
    ;;

  prefix_run)
    make_scratch
    install_tree "$scratch/prefix"
    in_private_session __prefix_run "$build" "$source" "$scratch/prefix"
    ;;

  __prefix_run)
    trap stop_app EXIT
    inner_prefix_run "$1"
    ;;

  autostart)
    NS_FLAGS=(--mount)
    [ "$(id -u)" = 0 ] || NS_FLAGS=(--user --map-root-user --mount)
    if ! unshare "${NS_FLAGS[@]}" true 2>/dev/null; then
      echo "SKIP: no private mount namespace here (unshare ${NS_FLAGS[*]} failed)"
      exit $SKIP
    fi
    if [ ! -d "$compiled_prefix" ]; then
      echo "SKIP: the compiled-in prefix $compiled_prefix is not a directory on this machine"
      exit $SKIP
    fi
    make_scratch
    install_tree "$compiled_prefix" "$scratch/stage"
    probe=$scratch/stage$compiled_prefix/bin/orvex
    if ! unshare "${NS_FLAGS[@]}" bash -c \
      'mount -t overlay orvex-install-test -o "lowerdir=$1$2:$2" "$2" && [ -x "$2/bin/orvex" ]' \
      _ "$scratch/stage" "$compiled_prefix" 2>"$scratch/overlay.err"; then
      echo "SKIP: cannot lay the install over $compiled_prefix: $(cat "$scratch/overlay.err")"
      exit $SKIP
    fi
    [ -x "$probe" ] || fail "staged install has no $probe"
    in_private_session __autostart "$build" "$source" "$scratch/stage" "${NS_FLAGS[@]}"
    ;;

  __autostart)
    stage=$1
    shift
    NS_FLAGS=("$@")
    trap stop_app EXIT
    inner_autostart "$stage"
    ;;

  deb)
    make_scratch
    build_deb "$scratch/out"
    arch=$(dpkg --print-architecture)
    note "$(basename "$deb")"
    dpkg-deb -I "$deb"

    [ "$(basename "$deb")" = "orvex_${version}-${build_number}_${arch}.deb" ] || fail "unexpected file name $(basename "$deb")"
    [ "$(dpkg-deb -f "$deb" Package)" = orvex ] || fail "Package is not orvex"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version-$build_number" ] || fail "Version is not $version-$build_number"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture is not $arch"
    # dpkg and apt show the description's lines as they stand.
    long=$(dpkg-deb -f "$deb" Description | awk 'length > 80' | head -n 1)
    [ -z "$long" ] || fail "a description line is longer than 80 columns: $long"
    depends=$(dpkg-deb -f "$deb" Depends)
    [ -n "$depends" ] || fail "the package declares no Depends"
    declare -A declared=()
    while read -r name; do
      [ -n "$name" ] && declared[$name]=1
    done < <(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/:any//; s/[[:space:]]//g')
    # libcurl is opened on first use, so it is in no program's NEEDED list below.
    [ -n "${declared[libcurl4]:-}" ] || fail "libcurl4 (opened on first use) is not in Depends: $depends"

    # Files go where the program was compiled to look for itself.
    contents=$(dpkg-deb -c "$deb")
    grep -q " \.$compiled_prefix/bin/orvex\$" <<<"$contents" ||
      fail "the package does not hold $compiled_prefix/bin/orvex (the compiled-in prefix)"
    dpkg-deb -x "$deb" "$scratch/x"
    check_tree "$scratch/x$compiled_prefix"

    # Every library an installed program links must come from a declared package.
    declare -A lib_path=()    # program:needed -> the path ldd resolves it to
    declare -A owners_of=()   # a library path (any spelling) -> the packages that ship it
    programs=()
    while IFS= read -r -d '' program; do
      file -b "$program" | grep -q '^ELF' && programs+=("$program")
    done < <(find "$scratch/x" -type f -perm -u+x -print0)
    ((${#programs[@]} > 0)) || fail "the package holds no programs"
    candidates=()
    for program in "${programs[@]}"; do
      ldd_out=$(ldd "$program")
      ! grep -q 'not found' <<<"$ldd_out" || fail "ldd ${program#"$scratch/x"}: $(grep 'not found' <<<"$ldd_out")"
      while read -r needed; do
        # "lib => /path (…)", or for the dynamic loader "/path/lib (…)".
        path=$(awk -v lib="$needed" '$1 == lib && $2 == "=>" { print $3; exit }
          $1 ~ ("/" lib "$") && $2 ~ /^\(0x/ { print $1; exit }' <<<"$ldd_out")
        [ -n "$path" ] || fail "${program#"$scratch/x"} needs $needed, which ldd does not resolve"
        lib_path[$program:$needed]=$path
        # dpkg knows each file by one spelling; with merged /usr that may be either one.
        for p in "$path" "$(readlink -f "$path")"; do
          case $p in /usr/*) candidates+=("$p" "${p#/usr}") ;; *) candidates+=("$p" "/usr$p") ;; esac
        done
      done < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    done
    while IFS= read -r line; do
      owners=$(sed 's/: \/.*//; s/:[a-z0-9]*//g; s/,//g' <<<"$line")
      owners_of[${line#*: }]=$owners
    done < <(dpkg -S "${candidates[@]}" 2>/dev/null | grep -v '^diversion')
    note "libraries linked by the installed programs, and the declared packages that ship them"
    for key in "${!lib_path[@]}"; do
      program=${key%:*} needed=${key##*:} path=${lib_path[$key]}
      owners=
      for p in "$path" "$(readlink -f "$path")"; do
        for q in "$p" "${p#/usr}" "/usr$p"; do owners+=" ${owners_of[$q]:-}"; done
      done
      owners=$(tr ' ' '\n' <<<"$owners" | sort -u | xargs)
      [ -n "$owners" ] || fail "no installed package ships $path"
      ok=0
      for owner in $owners; do [ -n "${declared[$owner]:-}" ] && ok=1; done
      ((ok)) || fail "${program#"$scratch/x"} needs $needed ($path, package $owners), not in Depends: $depends"
      printf '   %-12s %-30s %s\n' "$(basename "$program")" "$needed" "$owners"
    done | sort

    # dpkg -i into a throwaway root, its dependencies checked against this machine's packages.
    root=$scratch/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
    : >"$root/var/lib/dpkg/available"
    dpkg_flags=(--root="$root" --log=/dev/null)
    [ "$(id -u)" = 0 ] || dpkg_flags+=(--force-not-root)
    if ! dpkg "${dpkg_flags[@]}" -i "$deb" >"$scratch/dpkg.log" 2>&1; then
      # (the copied database has no file lists; dpkg warns about each package)
      grep -v 'files list file for package' "$scratch/dpkg.log" >&2
      fail "dpkg --root -i failed"
    fi
    dpkg "${dpkg_flags[@]}" -s orvex | grep -qx 'Status: install ok installed' || fail "dpkg --root does not list orvex as installed"
    check_tree "$root$compiled_prefix"
    note "dpkg -i --root: installed"
    ;;

  licences)
    make_scratch
    install_tree "$scratch/prefix"
    in_private_session __licences "$build" "$source" "$scratch/prefix"
    ;;

  __licences)
    trap stop_app EXIT
    start_driven_app "$1/bin/orvex"
    check_licences_shown
    ;;

  lintian)
    if ! command -v lintian >/dev/null; then
      echo "SKIP: lintian is not installed (scripts/bootstrap package installs it)"
      exit $SKIP
    fi
    if [ "$compiled_prefix" != /usr ]; then
      echo "SKIP: a distribution's package is built for /usr; this build is for $compiled_prefix"
      exit $SKIP
    fi
    make_scratch
    build_deb "$scratch/out"
    "$source/packaging/check-deb" "$deb" || fail "packaging/check-deb rejects $(basename "$deb")"
    ;;

  upgrade)
    NS_FLAGS=(--mount)
    [ "$(id -u)" = 0 ] || NS_FLAGS=(--user --map-root-user --mount)
    if ! unshare "${NS_FLAGS[@]}" true 2>/dev/null; then
      echo "SKIP: no private mount namespace here (unshare ${NS_FLAGS[*]} failed)"
      exit $SKIP
    fi
    if [ ! -d "$compiled_prefix" ]; then
      echo "SKIP: the compiled-in prefix $compiled_prefix is not a directory on this machine"
      exit $SKIP
    fi
    make_scratch
    build_deb "$scratch/old"
    build_deb "$scratch/new" -D CPACK_DEBIAN_PACKAGE_RELEASE=$((build_number + 1))
    in_private_session __upgrade "$build" "$source" "$scratch" "${NS_FLAGS[@]}"
    ;;

  __upgrade)
    work=$1
    shift
    exec unshare "$@" bash "$self" __upgrade_inside "$build" "$source" "$work"
    ;;

  __upgrade_inside)
    trap stop_app EXIT
    inner_upgrade "$1"
    ;;

  *)
    fail "unknown case '$case_name'"
    ;;
esac
echo "PASS: $case_name"
