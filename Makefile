# The two set-up commands: `make run` builds the demo and shows Orvex working (in a window,
# or, without a display, by driving the whole journey headless); `make test` builds
# everything and runs every test suite. Both install what they need first.
.PHONY: run test build build-release build-demo bootstrap unit e2e demo-test web-test fuzz bench package clean

DEV := build/dev
RELEASE := build/release
DEMO := build/demo
# What the demo and its tests run: the app, its runtime, the stand-in for the outside
# services, and the two test helpers (window state, a tray for the status icon).
DEMO_TARGETS := orvex qz-runtime orvex-devcloud x_window fake_sni_watcher

bootstrap:
	@scripts/bootstrap

build: bootstrap
	cmake --preset dev >/dev/null
	cmake --build --preset dev

build-release: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release

# The demo preset: built like release, every outside service is orvex-devcloud at
# https://127.0.0.1:8787 (cmake/deployment.demo.json).
build-demo: bootstrap
	cmake --preset demo >/dev/null
	cmake --build --preset demo --target $(DEMO_TARGETS)

# The demo with its stand-ins (scripts/demo): in a window when there is a display, else
# the whole journey headless with a screenshot of every screen in build/demo/screenshots.
run: build-demo
	scripts/demo $(DEMO)

# The front end's checks and tests first (a failure there costs no C++ build), then the
# C++ unit and integration tests and the real app end to end (all CTest suites run inside a
# private X + D-Bus session), then the demo build's suites (the whole journey under the
# egress audit, which fails on any connect off this machine that the deployment file does
# not declare; set-up against the stand-ins), then the URL parser's fuzzer, then the C++
# formatting (the files that differ are listed).
test: web-test build build-demo
	scripts/with-session ctest --preset dev --output-on-failure
	scripts/with-session ctest --test-dir $(DEMO) -L demo --output-on-failure
	@if [ -x scripts/fuzz-url ]; then scripts/fuzz-url 60; fi
	scripts/format --check

# Rewrites the C++ sources that differ from .clang-format.
.PHONY: format
format: bootstrap
	scripts/format

# The demo build's suites alone.
demo-test: build-demo
	scripts/with-session ctest --test-dir $(DEMO) -L demo --output-on-failure

# The front end: its areas' import rule and its formatting first (both take seconds), then
# the type check and the tests.
web-test: bootstrap
	scripts/check-web-imports
	cd web && npm run --silent format:check && npm run --silent typecheck && npm test --silent

unit: build
	scripts/with-session ctest --preset dev -L unit --output-on-failure

e2e: build
	scripts/with-session ctest --preset dev -L e2e --output-on-failure

# The Debian package, built for /usr: the install prefix is compiled into the host, which
# writes its autostart entry only when it runs from <prefix>/bin. Compiled with Debian's
# hardening flags (dpkg-buildflags: fortified functions, stack protector, read-only
# relocations bound at start), as Debian builds its own packages. Then checked the way a
# distribution checks it: lintian (any error or warning fails), desktop-file-validate and
# appstreamcli (packaging/check-deb); bootstrap installs lintian for this target only.
# (-g and -O2 are left out: the release build strips its programs and optimises with -O3.)
# A demo build is never packaged: its install step stops cpack (cmake/OrvexInstall.cmake).
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP="-g -O2" \
	DEB_CXXFLAGS_MAINT_STRIP="-g -O2" dpkg-buildflags --get
package:
	@scripts/bootstrap package
	cmake --preset release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_C_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" >/dev/null
	cmake --build --preset release
	rm -f $(RELEASE)/orvex_*.deb
	cd $(RELEASE) && cpack -G DEB
	packaging/check-deb $(RELEASE)/orvex_*.deb

bench: build-release
	bench/run $(RELEASE)

clean:
	rm -rf build
