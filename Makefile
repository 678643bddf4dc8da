# SPDX-License-Identifier: GPL-3.0-or-later
# The README's commands. Every target installs what it is missing first (Debian packages only), from
# the set of scripts/install-deps that it needs.
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= $(BUILD_DIR)/windows
WINDOWS_GUI_BUILD_DIR ?= $(BUILD_DIR)/windows-gui
# The page: emscripten's build of the core, and the static files it makes.
WEB_BUILD_DIR ?= $(BUILD_DIR)/web-build
WEB_DIR ?= $(BUILD_DIR)/web
WEB_PORT ?= 8026
# The project's version, from the line project(KeltSetup VERSION x.y.z ...).
VERSION := $(shell awk '$$1 ~ /^project.KeltSetup$$/ && $$2 == "VERSION" { print $$3 }' CMakeLists.txt)
SANITIZE_BUILD_DIR ?= build-sanitize
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 180
FUZZ_TARGETS ?= fuzz_paramfile fuzz_cipher fuzz_settings_text fuzz_frames fuzz_usb_descriptors
JOBS ?= 2
# ccache, where it is installed (scripts/install-deps test installs it), keeps compiled objects in
# the user's cache folder, so that a fresh clone's builds on the same machine reuse them. The paths
# it compares are taken relative to the clone, so that another clone's objects count.
CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCHER = $(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
# The times that builds record (the Qt resources' files, the entries of the archives and packages)
# are the commit's, so that two builds of one commit give the same files.
ifeq ($(origin SOURCE_DATE_EPOCH),undefined)
SOURCE_DATE_EPOCH := $(shell git log -1 --format=%ct 2>/dev/null)
endif
ifneq ($(SOURCE_DATE_EPOCH),)
export SOURCE_DATE_EPOCH
endif
# What make demo and make run build: the tool, the demo and the simulated gyro.
PROGRAMS = kelt-setup kelt-setup-demo gyro-sim
# A build folder keeps whether it builds the tests: only make test (and what depends on it) asks for them.
CONFIGURE = cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER)

.PHONY: deps configure build programs test run demo bench icons clean check-display configure-windows build-windows \
	test-windows test-sanitize fuzz test-usb configure-windows-gui build-windows-gui windows test-windows-gui \
	bench-windows web serve-web test-web test-usb-web test-usb-chips test-usb-webusb sign test-sign release \
	test-reproducible

# Everything, the tests included.
deps:
	./scripts/install-deps test

configure: deps
	$(CONFIGURE) -DKELT_BUILD_TESTS=ON

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

# The programs alone, with only what they need.
programs:
	./scripts/install-deps run
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target $(PROGRAMS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS) --timeout 300
	$(MAKE) test-windows

# The toolkit-free core and the registry port list as Windows programs (mingw-w64, no Qt), and their
# tests run under Wine.
configure-windows: deps
	cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake $(LAUNCHER) \
	  -DKELT_BUILD_GUI=OFF -DKELT_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

build-windows: configure-windows
	cmake --build $(WINDOWS_BUILD_DIR) -j$(JOBS)

test-windows: build-windows
	./scripts/test-windows $(WINDOWS_BUILD_DIR) -j$(JOBS) --timeout 300

# The built programs in a small virtual machine on the Linux kernel's own USB-serial driver (ftdi_sio),
# behind QEMU's emulated adapter with a simulated gyro at its far end, once without and once with
# systemd-udevd, then the page in headless Chromium through Web Serial on the same driver, then every
# adapter chip on its own kernel driver, then the page on every chip through WebUSB and Web Serial
# (scripts/test-usb, tests/usb/).
test-usb: build web
	./scripts/install-deps usb
	./scripts/test-usb $(BUILD_DIR)

# The page's boot alone.
test-usb-web: build web
	./scripts/install-deps usb
	./scripts/test-usb $(BUILD_DIR) web-page

# Every adapter chip on its own kernel driver (CH340, CP2102, PL2303, FT232R, CDC-ACM), emulated in the
# machine through the kernel's USB gadget framework, beside QEMU's FTDI adapter: that boot alone.
test-usb-chips: build
	./scripts/install-deps usb
	./scripts/test-usb $(BUILD_DIR) chips

# The page on every emulated adapter chip through WebUSB, the chip's kernel driver kept off it, and
# through Web Serial on that driver beside it: that boot alone.
test-usb-webusb: build web
	./scripts/install-deps usb
	./scripts/test-usb $(BUILD_DIR) webusb

# The whole native suite built with AddressSanitizer and UndefinedBehaviorSanitizer in a build of its
# own and run headless, leak checks on: the programs the tests start run sanitized too. clang, since
# GCC 12's bounds check misreads the index of a member-function call through an array element (the
# demo tour's steps) and stops a correct program. The package test (label "package") checks a
# built .deb, not the sanitized programs, so it is left out here.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELT_SANITIZE=ON $(LAUNCHER) \
	  -DKELT_BUILD_TESTS=ON
	@# The build lists each test program's tests by running it, sanitized too.
	$(SANITIZER_ENV) cmake --build $(SANITIZE_BUILD_DIR) -j$(JOBS)
	cd $(SANITIZE_BUILD_DIR) && $(SANITIZER_ENV) \
	  ctest -LE package --output-on-failure -j$(JOBS) --timeout 600

# The fuzz targets under clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build of their own; each runs FUZZ_SECONDS from its seeds in fuzz/corpus/ with its dictionary
# (make fuzz FUZZ_SECONDS=600 FUZZ_TARGETS=fuzz_frames). Crash inputs stay in $(FUZZ_BUILD_DIR)/crashes/;
# once the fault is mended, each goes to fuzz/regressions/<target>/ for make test to replay.
fuzz: deps
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang: scripts/install-deps test installs it"; exit 1; }
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKELT_BUILD_GUI=OFF -DKELT_SANITIZE=ON -DKELT_LIBFUZZER=ON
	cmake --build $(FUZZ_BUILD_DIR) -j$(JOBS) --target $(FUZZ_TARGETS)
	./scripts/fuzz $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

run: check-display programs
	./$(BUILD_DIR)/kelt-setup

# With a display the window opens on a simulated gyro. Without one, the same window runs headless
# and walks a pilot's journey through it, printing each step and saving screenshots.
demo: programs
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  ./$(BUILD_DIR)/kelt-setup-demo; \
	else \
	  echo "No display: walking through the window headless instead."; \
	  ./$(BUILD_DIR)/kelt-setup-demo --tour $(BUILD_DIR)/demo-tour; \
	fi

# The window needs a desktop session (or QT_QPA_PLATFORM set to a platform that has no screen).
check-display:
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY$$QT_QPA_PLATFORM" ]; then \
	  echo "No display: run this from a desktop session (or inside 'xvfb-run -a make run')."; exit 1; fi

# The icon's pictures in data/icons/, rendered again from its SVG (after the SVG changes).
icons:
	./scripts/install-deps icons
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --target render-icons
	./$(BUILD_DIR)/render-icons data/io.github.keltsetup.kelt_setup.svg data/icons

# Last, the page in headless Chromium beside an empty page, and its files' weight.
bench: build web
	cmake --build $(BUILD_DIR) -j$(JOBS) --target bench_link bench_start
	./$(BUILD_DIR)/bench/bench_link
	./$(BUILD_DIR)/bench/bench_start
	/usr/bin/python3 bench/bench_web.py $(WEB_DIR)

# The whole tool as Windows programs, linked statically with a small Qt built from Debian's own
# source (scripts/build-qt-windows keeps it in a cache outside the clone; the first build takes
# some 40 minutes), with the probes that the tests under Wine drive.
configure-windows-gui:
	./scripts/install-deps test windows
	qt=$$(./scripts/build-qt-windows | tail -n 1) && \
	cmake -S . -B $(WINDOWS_GUI_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=$$qt/lib/cmake/Qt6/qt.toolchain.cmake $(LAUNCHER) \
	  -DQT_CHAINLOAD_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DKELT_BUILD_GUI=ON \
	  -DKELT_BUILD_PROBES=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s

# rcc stamps each file it packs into the programs with the file's time, which in a clone is the time
# of the checkout; it takes SOURCE_DATE_EPOCH, the commit's time, instead.
build-windows-gui: configure-windows-gui
	SOURCE_DATE_EPOCH=$${SOURCE_DATE_EPOCH:-$$(git log -1 --format=%ct)} cmake --build $(WINDOWS_GUI_BUILD_DIR) -j$(JOBS)

# The portable ZIP, the installer and the source archive, in $(BUILD_DIR).
windows: build-windows-gui
	./scripts/package-windows $(WINDOWS_GUI_BUILD_DIR) "$$(./scripts/build-qt-windows | tail -n 1)" $(BUILD_DIR) $(VERSION)

# The Windows programs under Wine against simulated gyros on COM ports, then the installer.
test-windows-gui: build windows
	cmake --build $(BUILD_DIR) -j$(JOBS) --target test_under_wine
	./scripts/test-windows-gui $(BUILD_DIR) $(WINDOWS_GUI_BUILD_DIR)
	./scripts/test-windows-installer $(BUILD_DIR) $(VERSION) $(WINDOWS_GUI_BUILD_DIR)

# The release in $(RELEASE_DIR) signed in place, with the keys that the environment names
# (scripts/sign; the README's "Signing a release"): the Windows programs in the ZIP and the installer
# with Authenticode, the ZIP and the installer made again from the signed programs, SHA256SUMS
# updated and signed with OpenPGP. With no key it says so and changes nothing.
sign:
	./scripts/install-deps sign windows
	./scripts/sign $(RELEASE_DIR) $(VERSION)

# make sign on a copy of make windows' files, with throw-away self-signed certificates (in a PKCS#12
# file, then on a SoftHSM token), a timestamp server of the test's own and a throw-away OpenPGP key,
# and the signed installer under Wine.
test-sign: windows
	./scripts/install-deps sign-test windows
	./scripts/test-sign $(BUILD_DIR) $(VERSION) $(WINDOWS_GUI_BUILD_DIR)

# The Windows programs' speed under Wine beside baselines, and the packages' sizes.
bench-windows: build windows
	cmake --build $(BUILD_DIR) -j$(JOBS) --target bench_wine
	cmake --build $(WINDOWS_GUI_BUILD_DIR) -j$(JOBS) --target empty_window
	./$(BUILD_DIR)/bench/bench_wine $(WINDOWS_GUI_BUILD_DIR) $(BUILD_DIR)

# The page: the core compiled to WebAssembly beside the page's files, as static files in $(WEB_DIR).
# emscripten runs its JavaScript tools on node: Debian's modules for them (acorn) live in
# /usr/share/nodejs, where a node from outside Debian does not look by itself.
define build_web
	emcmake cmake -S . -B $(WEB_BUILD_DIR) -DKELT_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Release \
	  -DKELT_WEB_OUTPUT_DIR=$(abspath $(WEB_DIR))
	cmake --build $(WEB_BUILD_DIR) -j$(JOBS) --target kelt-setup-site
endef
web: export NODE_PATH := /usr/share/nodejs
web:
	./scripts/install-deps web
	$(build_web)

# The page on http://127.0.0.1:$(WEB_PORT)/ (a secure context, as Web Serial needs).
serve-web: web
	python3 scripts/serve_web.py $(WEB_DIR) $(WEB_PORT)

# The page in headless Chromium, driven over the DevTools protocol against its simulated gyro; the
# parameter files it saves and loads checked against the desktop program's.
test-web: web programs
	/usr/bin/python3 tests/web/test_web.py $(WEB_DIR) $(BUILD_DIR)/kelt-setup

# The Debian package, kelt-setup_<version>_<architecture>.deb, in $(BUILD_DIR). CPack packs the
# modes of the files it makes and stages as they are, so it runs with the umask that gives
# Debian's (folders and programs rwxr-xr-x, other files rw-r--r--), whatever the builder's umask.
.PHONY: package
package:
	./scripts/install-deps package
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j$(JOBS)
	cd $(BUILD_DIR) && umask 022 && cpack

# What a release publishes, in $(RELEASE_DIR) with SHA256SUMS (scripts/release lists it): the Debian
# package, the Windows ZIP, installer and source archive, and the page's files, with its folder as
# an archive too. The page comes without the tools of its test (install-deps web).
RELEASE_DIR ?= $(BUILD_DIR)/release
release: export NODE_PATH := /usr/share/nodejs
release: package windows
	./scripts/install-deps release
	$(build_web)
	./scripts/release $(BUILD_DIR) $(WEB_DIR) $(RELEASE_DIR) $(VERSION)

# make release twice, from the commit at HEAD in two fresh clones at different paths, as different
# users with different umasks, time zones and locales, one after the other and without ccache; the
# two release folders must be the same, file for file, and diffoscope shows what differs
# (scripts/test-reproducible; the folders, the sums and the reports stay in $(BUILD_DIR)/reproducible).
test-reproducible:
	./scripts/install-deps test release
	JOBS=$(JOBS) ./scripts/test-reproducible $(BUILD_DIR)/reproducible

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_BUILD_DIR) $(FUZZ_BUILD_DIR)
