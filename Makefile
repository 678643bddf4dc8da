# The README's commands. Every target installs what is missing first (Debian packages only).
BUILD_DIR ?= build
JOBS ?= 2

.PHONY: deps configure build test run demo bench clean

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS) --timeout 300

run: build
	./$(BUILD_DIR)/kelt-setup

demo: build
	./$(BUILD_DIR)/kelt-setup-demo

bench: build
	./$(BUILD_DIR)/bench/bench_link

clean:
	rm -rf $(BUILD_DIR)
