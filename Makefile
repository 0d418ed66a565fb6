# The two commands of the README: `make demo` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test

.PHONY: all deps npm build build-test test test-cpp test-frontend test-e2e check-format check-thread-safety lint lint-cpp lint-web demo install clean format

all: build

deps:
	@bash scripts/install-deps
	@$(MAKE) --no-print-directory npm

npm:
	@if [ -f package.json ]; then \
	  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then \
	    npm ci --no-audit --no-fund --loglevel=error; \
	  fi; \
	fi

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

# One sanitized build serves every test suite: C++ units, integration and the browser tests.
$(TEST_BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOLARA_SANITIZE=ON -DVOLARA_BENCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

build-test: deps $(TEST_BUILD_DIR)/CMakeCache.txt
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)

test: build-test
	@$(MAKE) --no-print-directory check-format check-thread-safety lint-web lint-cpp test-cpp test-frontend test-e2e

# Our C++ and front-end sources as the formatters write them (`make format` writes them so).
CPP_SOURCES = git ls-files '*.cpp' '*.h'
WEB_SOURCES = git ls-files '*.ts' '*.vue' '*.mjs' '*.js' '*.css' | grep -v 'bindings\.d\.ts$$'
check-format:
	@$(CPP_SOURCES) | xargs clang-format --dry-run --Werror
	@$(WEB_SOURCES) | xargs npx --no-install prettier --check --log-level warn

# clang's thread-safety analysis over every C++ file of the test build (the locks of common/util/mutex.h);
# any finding fails. A test build configured before compile_commands.json was asked for gets it now.
check-thread-safety:
	@test -f $(TEST_BUILD_DIR)/compile_commands.json || cmake -S . -B $(TEST_BUILD_DIR) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
	@python3 scripts/check-thread-safety $(TEST_BUILD_DIR) -j $(JOBS)

# clang-tidy (.clang-tidy) over every C++ file the test build compiles, and eslint (eslint.config.js) over the
# front ends, e2e/ and tools/. Any finding fails.
lint: build-test
	@$(MAKE) --no-print-directory lint-web lint-cpp

lint-cpp:
	@JOBS=$(JOBS) bash scripts/clang-tidy-all $(TEST_BUILD_DIR)

lint-web:
	@npx --no-install eslint --max-warnings 0 .

test-cpp:
	cd $(TEST_BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp ctest --output-on-failure -j $(JOBS)

test-frontend:
	@if [ -f package.json ]; then npm run --silent test:unit; fi

test-e2e:
	@if [ -f package.json ]; then VOLARA_BIN_DIR=$(CURDIR)/$(TEST_BUILD_DIR)/bin npm run --silent test:e2e; fi

demo: build
	bash tools/demo/run $(BUILD_DIR)/bin

install: build
	cmake --install $(BUILD_DIR)

format:
	@$(CPP_SOURCES) | xargs clang-format -i
	@$(WEB_SOURCES) | xargs npx --no-install prettier --write --log-level warn

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)
