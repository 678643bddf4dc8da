# The README's commands. Every target installs what is missing first (Debian packages only).
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= $(BUILD_DIR)/windows
JOBS ?= 2

.PHONY: deps configure build test run demo bench clean check-display configure-windows build-windows test-windows

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS) --timeout 300
	$(MAKE) test-windows

# The toolkit-free core and the registry port list as Windows programs (mingw-w64, no Qt), and their
# tests run under Wine.
configure-windows: deps
	cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DKELT_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo

build-windows: configure-windows
	cmake --build $(WINDOWS_BUILD_DIR) -j$(JOBS)

test-windows: build-windows
	./scripts/test-windows $(WINDOWS_BUILD_DIR) -j$(JOBS) --timeout 300

run: check-display build
	./$(BUILD_DIR)/kelt-setup

# With a display the window opens on a simulated gyro. Without one, the same window runs headless
# and walks a pilot's journey through it, printing each step and saving screenshots.
demo: build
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

bench: build
	./$(BUILD_DIR)/bench/bench_link

# The Debian package, kelt-setup_<version>_<architecture>.deb, in $(BUILD_DIR).
.PHONY: package
package: build
	cd $(BUILD_DIR) && cpack

clean:
	rm -rf $(BUILD_DIR)
