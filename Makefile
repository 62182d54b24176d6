# The two set-up commands: `make run` builds and starts Orvex; `make test` builds
# everything and runs every test suite. Both install what they need first.
.PHONY: run test build build-release bootstrap unit e2e web-test fuzz bench package clean

DEV := build/dev
RELEASE := build/release

bootstrap:
	@scripts/bootstrap

build: bootstrap
	cmake --preset dev >/dev/null
	cmake --build --preset dev

build-release: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release

run: build-release
	$(RELEASE)/bin/orvex

# C++ unit and integration tests, then the front end's type check and tests, then the
# real app end to end (all CTest suites run inside a private X + D-Bus session), then
# the URL parser's fuzzer.
test: build web-test
	scripts/with-session ctest --preset dev --output-on-failure
	@if [ -x scripts/fuzz-url ]; then scripts/fuzz-url 60; fi

web-test: bootstrap
	cd web && npm run --silent typecheck && npm test --silent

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
