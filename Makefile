# Thin front end: installs what is missing, configures with CMake, builds, runs.

BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_FUZZ ?= build-fuzz
BUILD_TSAN ?= build-tsan
# The fuzz run's wall time; its targets run JOBS at a time.
FUZZ_SECONDS ?= 300
# Where the fuzz run keeps the inputs that made a target fail.
FUZZ_ARTIFACTS ?= $(BUILD_FUZZ)/fuzz-artifacts
JOBS       ?= $(shell nproc 2>/dev/null || echo 4)
GENERATOR  ?= Ninja
CMAKE_ARGS ?=
ifeq ($(CI),true)
  CMAKE_ARGS += -DVRK_WERROR=ON
endif

.PHONY: all deps build demo check bench check-format check-tidy check-sanitize check-tsan fuzz format clean

all: build

deps:
	@./scripts/install-deps.sh

# Configuring again is cheap and idempotent, and it is what makes CMAKE_ARGS
# (CI=true turns warnings into errors) reach a build folder that exists.
build: deps
	cmake -S . -B $(BUILD) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	cmake --build $(BUILD) --target demo

# The benchmarks' runs (label "bench") take minutes over figures whose
# behaviour faster tests check: they run apart, in `bench`.
check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE '^bench$$'

bench: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L '^bench$$'

# Slow end-to-end tests run once, in `check` or `bench`; the sanitizer run
# skips them.
check-sanitize: deps
	cmake -S . -B $(BUILD_SAN) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug \
	  -DVRK_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(BUILD_SAN) -j $(JOBS)
	ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS) -LE slow

# The daemon's threads under ThreadSanitizer.
check-tsan: deps
	cmake -S . -B $(BUILD_TSAN) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVRK_TSAN=ON $(CMAKE_ARGS)
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target zutd-tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(BUILD_TSAN)/daemon --output-on-failure -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1" \
	  ctest --test-dir $(BUILD_TSAN)/tools/simulators/sim1284 --output-on-failure -j $(JOBS)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVRK_FUZZ=ON $(CMAKE_ARGS)
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzzers
	./scripts/run-fuzzers.sh $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_ARTIFACTS) $(JOBS)

# The C and C++ sources stay as the repo's .clang-format lays them out.
FORMAT_FILES = git ls-files -z '*.cpp' '*.cc' '*.h' '*.c'

format:
	$(FORMAT_FILES) | xargs -0 clang-format -i

check-format: deps
	$(FORMAT_FILES) | xargs -0 clang-format --dry-run -Werror

# clang-tidy with the repo's .clang-tidy over every source the normal build
# compiles, from its compile database (TIDY_FILES, a regex, narrows it).
TIDY_FILES ?=
check-tidy: build
	./scripts/run-tidy.sh $(BUILD) $(JOBS) '$(TIDY_FILES)'

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ) $(BUILD_TSAN)
