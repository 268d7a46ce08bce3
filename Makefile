# make run: install what is missing, build and start the editor.
# make run FAKE_BACKEND=1: the same against the fake backend of the tests, on the loopback.
# make test: the same set-up, then every test suite.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-native test-web test-e2e clean

all: build

deps:
	scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

run: build
ifeq ($(FAKE_BACKEND),1)
	scripts/run-with-fake-backend.sh $(BUILD)/vermole-editor
else
	$(BUILD)/vermole-editor
endif

test: build
	scripts/run-tests.sh $(BUILD)

test-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-web: deps
	node --test tests/web/

test-e2e: build
	VERMOLE_BUILD_DIR=$(abspath $(BUILD)) tests/e2e/run.sh

clean:
	rm -rf $(BUILD)
