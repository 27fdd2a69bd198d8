# The front doors. `make run` starts the soundboard with playable clips;
# `make test` builds and runs every test. Each installs what it needs first.

BUILD := build
JOBS := 2
# The version is the CMake project's.
VERSION := $(shell sed -n 's/^project(wirbulak VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)

# What the program needs to build and to make sound, and what the tests add.
RUN_PACKAGES := cmake make g++ sox libsox-fmt-alsa libsox-fmt-mp3 espeak-ng
TEST_PACKAGES := $(RUN_PACKAGES) libgtest-dev faketime man-db

.PHONY: run test test-build clips program

run: clips
	./$(BUILD)/wirbulak

test: test-build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The program and every test, with what they need.
test-build:
	tools/install-packages $(TEST_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(JOBS)

# The program alone, with the demo clips that it installs (in build/aud),
# without the tests and what they need.
program:
	tools/install-packages $(RUN_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BUILD) -j $(JOBS) --target wirbulak clip_catalogue demo_clips

# The demo clips that aud/ lacks; one's own recordings are kept.
clips: program
	tools/make-clips $(BUILD)/clip_catalogue aud

# The Debian package, built for /usr with Debian's own compiler flags, and
# its test: contents, lintian, install, a clip through the real player from
# an empty folder, removal. The test installs packages: for a throwaway
# machine, as CI's.
PACKAGE_BUILD := build-package
PACKAGE_PACKAGES := $(RUN_PACKAGES) dpkg-dev file lintian
PACKAGE := dist/wirbulak_$(VERSION)_$(shell dpkg --print-architecture 2>/dev/null || echo amd64).deb

.PHONY: package test-package

package:
	tools/install-packages $(PACKAGE_PACKAGES)
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF \
	    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=games \
	    -DCMAKE_CXX_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack > /dev/null
	mkdir -p dist
	cp $(PACKAGE_BUILD)/$(notdir $(PACKAGE)) $(PACKAGE)
	@echo "made $(PACKAGE)"

test-package: package
	tests/package-test $(PACKAGE) $(VERSION)

# The Windows build: a static wirbulak.exe and our play.exe from the MinGW-w64
# cross compiler; the download that holds them; their tests under Wine (whose
# launcher is not on PATH).
WINDOWS_BUILD := build-windows
WINDOWS_PACKAGES := g++-mingw-w64-x86-64 wine64
WINE_LAUNCHER = $$(dpkg -L wine64 | grep '/wine64$$' | head -n 1)
WINDOWS_NAME := wirbulak-$(VERSION)-windows-x64
WINDOWS_ZIP := dist/$(WINDOWS_NAME).zip

.PHONY: windows windows-dist test-windows

windows:
	tools/install-packages $(WINDOWS_PACKAGES)
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target wirbulak play fake_play

# One folder in a zip: the program, the player, the build's demo clips (never
# the recordings in aud/) and the README with Windows line ends.
windows-dist: windows program
	rm -rf $(WINDOWS_BUILD)/dist
	mkdir -p $(WINDOWS_BUILD)/dist/$(WINDOWS_NAME) dist
	cp $(WINDOWS_BUILD)/wirbulak.exe $(WINDOWS_BUILD)/player/play.exe $(WINDOWS_BUILD)/dist/$(WINDOWS_NAME)
	cp -r $(BUILD)/aud $(WINDOWS_BUILD)/dist/$(WINDOWS_NAME)/aud
	sed 's/$$/\r/' packaging/windows/README.txt > $(WINDOWS_BUILD)/dist/$(WINDOWS_NAME)/README.txt
	rm -f $(WINDOWS_ZIP)
	cd $(WINDOWS_BUILD)/dist && cmake -E tar cf $(CURDIR)/$(WINDOWS_ZIP) --format=zip $(WINDOWS_NAME)
	@echo "made $(WINDOWS_ZIP)"

test-windows: windows-dist test-build
	WINE="$(WINE_LAUNCHER)" \
	WIRBULAK_EXE="$(CURDIR)/$(WINDOWS_BUILD)/wirbulak.exe" \
	FAKE_PLAY_EXE="$(CURDIR)/$(WINDOWS_BUILD)/tests/fake_play.exe" \
	DIST_ZIP="$(CURDIR)/$(WINDOWS_ZIP)" \
	    $(BUILD)/tests/windows_tests

# Fuzzing the number reader with libFuzzer, for FUZZ_SECONDS; new inputs go
# to a corpus in the build folder, the checked-in seeds stay as they are.
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS := 60
FUZZ_PACKAGES := clang libclang-rt-dev

.PHONY: fuzz test-sanitize

fuzz:
	tools/install-packages $(FUZZ_PACKAGES)
	mkdir -p $(FUZZ_BUILD)/corpus
	clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -ISOURCE -DINSTALLED_CLIPS='""' \
	    SOURCE/console.cpp SOURCE/console_posix.cpp tests/fuzz/read_number_fuzz.cpp \
	    -o $(FUZZ_BUILD)/read_number_fuzz
	$(FUZZ_BUILD)/read_number_fuzz -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus tests/fuzz/corpus

# Every test, with the program and the tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, stopping at the first report. faketime's
# preloaded library comes before the sanitizer's, which ASan must accept.
SANITIZE_BUILD := build-sanitize
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

test-sanitize:
	tools/install-packages $(TEST_PACKAGES)
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON \
	    -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=halt_on_error=1:verify_asan_link_order=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# Benchmarks: the number reader's throughput (Google Benchmark) and the
# whole-process figures, each against its target; a missed target fails.
# The figures go into bench/README.md.
BENCH_BUILD := build-bench
BENCH_PACKAGES := cmake make g++ libbenchmark-dev strace python3

.PHONY: bench bench-windows

bench:
	tools/install-packages $(BENCH_PACKAGES)
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DWIRBULAK_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/measure.py $(BENCH_BUILD)/wirbulak $(BENCH_BUILD)/bench/baseline \
	    $(BENCH_BUILD)/bench/read_number_bench

# play.exe under Wine: time to first sound, and memory on a long clip.
bench-windows: windows
	tools/install-packages sox python3
	bench/windows_player.py "$(WINE_LAUNCHER)" \
	    $(WINDOWS_BUILD)/player/play.exe
