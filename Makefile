# The front doors. `make run` starts the soundboard with playable clips;
# `make test` builds and runs every test. Each installs what it needs first.

BUILD := build
JOBS := 2

# What the program needs to build and to make sound, and what the tests add.
RUN_PACKAGES := cmake make g++ sox libsox-fmt-alsa libsox-fmt-mp3 espeak-ng
TEST_PACKAGES := $(RUN_PACKAGES) libgtest-dev faketime man-db

.PHONY: run test clips program

run: clips
	./$(BUILD)/wirbulak

test:
	tools/install-packages $(TEST_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The program alone, without the tests and what they need.
program:
	tools/install-packages $(RUN_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BUILD) -j $(JOBS) --target wirbulak clip_catalogue

# The demo clips that aud/ lacks; one's own recordings are kept.
clips: program
	tools/make-clips $(BUILD)/clip_catalogue aud

# The Windows build: a static wirbulak.exe from the MinGW-w64 cross compiler,
# and its end-to-end tests under Wine (whose launcher is not on PATH).
WINDOWS_BUILD := build-windows
WINDOWS_PACKAGES := g++-mingw-w64-x86-64 wine64

.PHONY: windows test-windows

windows:
	tools/install-packages $(WINDOWS_PACKAGES)
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target wirbulak play

test-windows: windows
	tools/install-packages $(TEST_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(JOBS) --target windows_tests
	WINE="$$(dpkg -L wine64 | grep '/wine64$$' | head -n 1)" \
	WIRBULAK_EXE="$(CURDIR)/$(WINDOWS_BUILD)/wirbulak.exe" \
	PLAY_EXE="$(CURDIR)/$(WINDOWS_BUILD)/tests/play.exe" \
	    $(BUILD)/tests/windows_tests
