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
