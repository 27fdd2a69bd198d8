# The front doors: `make run` starts the soundboard with playable clips, and
# `make test` builds and runs every test. Each installs what it needs first.
# `make help` lists every target.

BUILD := build
JOBS := 2
# The version is the CMake project's.
VERSION := $(shell sed -n 's/^project(wirbulak VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
# Where `make install` puts the program; DESTDIR, if given, goes before it.
PREFIX := /usr/local

# What the program needs to build and to make sound, also on the sound output
# the user names (SoX's PulseAudio driver, and pactl to ask the server), and
# to measure its clips' loudness (libmpg123), and what the tests add:
# libebur128 to check the meter against, the other players that stand in
# for SoX's, among them, sound servers of their own (PulseAudio, and PipeWire
# with its PulseAudio server, on a bus of their own), the locales' sources
# for a translated desktop, an X server with a key daemon and a key presser,
# Sway and i3 to check their configuration, GNU screen, and what a test uses
# to find processes and to play as a player that will not stop (procps,
# python3).
RUN_PACKAGES := cmake make g++ pkg-config libncurses-dev libmpg123-dev sox libsox-fmt-alsa \
    libsox-fmt-mp3 libsox-fmt-pulse pulseaudio-utils espeak-ng
TEST_PACKAGES := $(RUN_PACKAGES) libgtest-dev libebur128-dev faketime man-db mpg123 ffmpeg mpv \
    tmux zsh pulseaudio pipewire pipewire-pulse wireplumber dbus locales xvfb xbindkeys xdotool \
    sway i3-wm screen procps python3

.DEFAULT_GOAL := all
.PHONY: all run test check test-build walk clips program install uninstall clean help

all: program

run: clips
	$(BUILD)/wirbulak

test: test-build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

check: test

# A long random walk through the program in tmux, checked against a model at
# every step: WALK_SEED (else a new one) and WALK_STEPS (300) replay one.
WALK_STEPS := 300
walk: test-build
	WALK_SEED="$${WALK_SEED:-$$(date +%s)}" WALK_STEPS=$(WALK_STEPS) \
	    $(BUILD)/tests/walk_tests --gtest_filter=Walk.ALongWalk

# The program and every test, with what they need.
test-build:
	tools/install-packages $(TEST_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(JOBS)

# The program with all that it installs (the demo clips in build/aud, the
# compressed manual page), without the tests and what they need.
program:
	tools/install-packages $(RUN_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BUILD) -j $(JOBS)

# The demo clips that aud/ lacks; one's own recordings are kept.
clips: program
	tools/make-clips $(BUILD)/clip_catalogue aud

install: program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# What to remove is learnt from this version's build, made first where it is
# not there (a fresh clone, or after make clean).
uninstall: program
	DESTDIR="$(DESTDIR)" tools/uninstall $(BUILD) "$(PREFIX)"

clean:
	rm -rf build build-* dist

help:
	@echo "make                build the program and its demo clips (same as make all)"
	@echo "make run            build, make demo clips in aud/ and start the soundboard"
	@echo "make test           build and run every test (same as make check)"
	@echo "make walk           a long random walk in a real terminal; WALK_SEED, WALK_STEPS ($(WALK_STEPS)) replay one"
	@echo "make program        build the program and what it installs, without the tests"
	@echo "make clips          make the demo clips that aud/ lacks, keeping your own"
	@echo "make install        install under PREFIX ($(PREFIX)), below DESTDIR if given"
	@echo "make uninstall      remove what make install put there"
	@echo "make package        build the Debian source package and .deb into dist/"
	@echo "make test-package   build them, run lintian and the autopkgtests, install and remove the .deb"
	@echo "make windows        cross-compile wirbulak.exe and play.exe"
	@echo "make windows-dist   build the Windows zip into dist/"
	@echo "make test-windows   test the Windows build and its zip under Wine"
	@echo "make test-install   try every install route and rebuild the downloads, from fresh clones"
	@echo "make test-sanitize  run every test again under AddressSanitizer and UBSan"
	@echo "make fuzz           fuzz the number reader, the commands and the MP3 frame scanner, FUZZ_SECONDS ($(FUZZ_SECONDS)) each"
	@echo "make bench          run the benchmarks against their targets; BENCH_FIGURES=bench/README.md keeps the figures"
	@echo "make bench-windows  run play.exe's benchmarks under Wine"
	@echo "make clean          remove every build folder and dist/"

# The Windows zip carries the time of the last commit, or of the last
# changelog entry outside a clone, so that two builds of one commit are byte
# for byte the same. The Debian package takes that entry's time itself.
SOURCE_DATE_EPOCH := $(shell git log -1 --format=%ct 2>/dev/null || \
    date -d "$$(sed -n 's/^ -- .*>  //p' debian/changelog | head -n 1)" +%s)

# The Debian package, built as packagers build it: the source package and
# the .deb by dpkg-buildpackage from the source package in debian/, in a
# copy of the tree (what git tracks, and new files it does not ignore), with
# the build dependencies that debian/control names. Then its test: lintian
# on the whole upload, the contents, an install, a clip through the real
# player from an empty folder, the removal, and the autopkgtests against the
# .deb. The test installs packages: for a throwaway machine, as CI's.
PACKAGE_BUILD := build-package
ARCHITECTURE := $(shell dpkg --print-architecture 2>/dev/null || echo amd64)
PACKAGE := dist/wirbulak_$(VERSION)_$(ARCHITECTURE).deb
CHANGES := dist/wirbulak_$(VERSION)_$(ARCHITECTURE).changes

.PHONY: package test-package

package:
	tools/install-packages dpkg-dev git
	tools/install-packages $$(dpkg-checkbuilddeps 2>&1 | \
	    sed -n 's/^.*Unmet build dependencies: //p' | sed 's/ ([^)]*)//g; s/ <[^>]*>//g')
	rm -rf $(PACKAGE_BUILD)
	mkdir -p $(PACKAGE_BUILD)/wirbulak-$(VERSION) dist
	{ git ls-files -co --exclude-standard 2>/dev/null || find . -path ./.git -prune -o \
	    \( -path './build*' -o -path ./dist -o -path ./aud \) -prune -o -type f -print; } | \
	    tar -cf - -T - | tar -xf - -C $(PACKAGE_BUILD)/wirbulak-$(VERSION)
	cd $(PACKAGE_BUILD)/wirbulak-$(VERSION) && dpkg-buildpackage -us -uc
	rm -f dist/wirbulak*_$(VERSION)*
	cp $(PACKAGE_BUILD)/wirbulak*_$(VERSION)* dist/
	@echo "made $(PACKAGE) and the source package dist/wirbulak_$(VERSION).dsc"

test-package: package
	tools/install-packages lintian autopkgtest file mmdebstrap uidmap
	tests/package-test $(CHANGES) $(VERSION)

# The Windows build: a static wirbulak.exe and our play.exe from the MinGW-w64
# cross compiler; the download that holds them; their tests under Wine (whose
# launcher is not on PATH).
WINDOWS_BUILD := build-windows
WINDOWS_PACKAGES := g++-mingw-w64-x86-64 wine64 python3
WINE_LAUNCHER = $$(dpkg -L wine64 | grep '/wine64$$' | head -n 1)
WINDOWS_NAME := wirbulak-$(VERSION)-windows-x64
WINDOWS_ZIP := dist/$(WINDOWS_NAME).zip

.PHONY: windows windows-dist test-windows

windows:
	tools/install-packages $(WINDOWS_PACKAGES)
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target wirbulak play fake_play pipe_rights

# One folder in a zip: the program and the player without their debugging
# information, the build's demo clips (never the recordings in aud/), and the
# texts with Windows line ends: the README, the licence, and the notices of
# the compiler's runtime that is linked into both programs.
WINDOWS_TEXTS := packaging/windows/README.txt packaging/windows/NOTICE.txt
windows-dist: export SOURCE_DATE_EPOCH := $(SOURCE_DATE_EPOCH)
windows-dist: windows program
	tools/install-packages python3
	rm -rf $(WINDOWS_BUILD)/dist
	mkdir -p $(WINDOWS_BUILD)/dist/$(WINDOWS_NAME) dist
	x86_64-w64-mingw32-strip -o $(WINDOWS_BUILD)/dist/$(WINDOWS_NAME)/wirbulak.exe $(WINDOWS_BUILD)/wirbulak.exe
	x86_64-w64-mingw32-strip -o $(WINDOWS_BUILD)/dist/$(WINDOWS_NAME)/play.exe $(WINDOWS_BUILD)/player/play.exe
	cp -r $(BUILD)/aud $(WINDOWS_BUILD)/dist/$(WINDOWS_NAME)/aud
	for text in $(WINDOWS_TEXTS); do \
	    sed 's/@FOLDER@/$(WINDOWS_NAME)/g; s/$$/\r/' $$text \
	        > $(WINDOWS_BUILD)/dist/$(WINDOWS_NAME)/$$(basename $$text); done
	sed 's/$$/\r/' LICENSE > $(WINDOWS_BUILD)/dist/$(WINDOWS_NAME)/LICENSE.txt
	sed 's/$$/\r/' /usr/share/doc/mingw-w64-common/copyright \
	    > $(WINDOWS_BUILD)/dist/$(WINDOWS_NAME)/MINGW-W64-LICENSES.txt
	rm -f $(WINDOWS_ZIP)
	tools/zip-folder $(WINDOWS_ZIP) $(WINDOWS_BUILD)/dist/$(WINDOWS_NAME)
	@echo "made $(WINDOWS_ZIP)"

test-windows: windows-dist test-build
	tools/install-packages lame twolame icoutils
	WINE="$(WINE_LAUNCHER)" \
	WIRBULAK_EXE="$(CURDIR)/$(WINDOWS_BUILD)/wirbulak.exe" \
	FAKE_PLAY_EXE="$(CURDIR)/$(WINDOWS_BUILD)/tests/fake_play.exe" \
	PIPE_RIGHTS_EXE="$(CURDIR)/$(WINDOWS_BUILD)/tests/pipe_rights.exe" \
	DIST_ZIP="$(CURDIR)/$(WINDOWS_ZIP)" \
	    $(BUILD)/tests/windows_tests

# Every install route of the README, and the downloads built twice, each from
# a fresh clone of the last commit. It installs packages for real: for a
# throwaway machine, as CI's.
.PHONY: test-install

test-install:
	tools/install-packages git man-db python3
	tests/install-routes-test

# Fuzzing with libFuzzer, each target for FUZZ_SECONDS: the number reader
# and the commands from outside, from their checked-in seeds, and play.exe's
# frame scanner, from a few small MP3 files made here. New inputs go to corpora in the build folder.
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS := 60
FUZZ_PACKAGES := clang libclang-rt-dev libncurses-dev libmpg123-dev sox libsox-fmt-mp3
FUZZ_FLAGS := -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined
# The program's own files, but for its entry point.
FUZZ_PROGRAM := SOURCE/console.cpp SOURCE/outputs.cpp SOURCE/commands.cpp SOURCE/generator.cpp \
    SOURCE/loudness.cpp SOURCE/*_posix.cpp
FUZZ_DEFINES := -DINSTALLED_CLIPS='""' -DINSTALLED_CLIPS_FOLDER='""'
FUZZ_LIBRARIES := -ltinfo -lmpg123

.PHONY: fuzz test-sanitize

fuzz:
	tools/install-packages $(FUZZ_PACKAGES)
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/mp3-corpus $(FUZZ_BUILD)/command-corpus
	clang++ $(FUZZ_FLAGS) -ISOURCE $(FUZZ_DEFINES) $(FUZZ_PROGRAM) \
	    tests/fuzz/read_number_fuzz.cpp $(FUZZ_LIBRARIES) -o $(FUZZ_BUILD)/read_number_fuzz
	clang++ $(FUZZ_FLAGS) -ISOURCE -Itests $(FUZZ_DEFINES) $(FUZZ_PROGRAM) \
	    tests/fuzz/commands_fuzz.cpp $(FUZZ_LIBRARIES) -o $(FUZZ_BUILD)/commands_fuzz
	clang++ $(FUZZ_FLAGS) -Iplayer player/mp3_frames.cpp tests/fuzz/mp3_frames_fuzz.cpp \
	    -o $(FUZZ_BUILD)/mp3_frames_fuzz
	for rate in 8000 22050 44100; do \
	    sox -n -r $$rate $(FUZZ_BUILD)/mp3-corpus/seed-$$rate.mp3 synth 0.2 sine 440; done
	$(FUZZ_BUILD)/read_number_fuzz -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus tests/fuzz/corpus
	$(FUZZ_BUILD)/mp3_frames_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=65536 \
	    -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/mp3-corpus
	$(FUZZ_BUILD)/commands_fuzz -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/command-corpus tests/fuzz/command-corpus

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
# whole-process figures, each against its target: every figure is measured,
# then a missed target fails. The figures go into a copy of bench/README.md
# in the build folder; BENCH_FIGURES=bench/README.md writes them into the
# tracked one, as a release does.
BENCH_BUILD := build-bench
BENCH_PACKAGES := cmake make g++ pkg-config libncurses-dev libmpg123-dev libbenchmark-dev strace python3
# The time to first sound: each player, on a sound server of the benchmark's own.
SOUND_BENCH_PACKAGES := sox libsox-fmt-mp3 libsox-fmt-pulse mpg123 ffmpeg mpv pulseaudio \
    pulseaudio-utils

.PHONY: bench bench-windows

bench: export BENCH_FIGURES ?= $(CURDIR)/$(BENCH_BUILD)/README.md
bench:
	tools/install-packages $(BENCH_PACKAGES) $(SOUND_BENCH_PACKAGES)
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DWIRBULAK_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	rm -f "$$BENCH_FIGURES"
	status=0; \
	bench/measure.py $(BENCH_BUILD)/wirbulak $(BENCH_BUILD)/bench/baseline \
	    $(BENCH_BUILD)/bench/read_number_bench || status=1; \
	bench/first_sound.py $(BENCH_BUILD)/wirbulak || status=1; \
	bench/stops.py $(BENCH_BUILD)/wirbulak || status=1; \
	echo "figures in $$BENCH_FIGURES"; exit $$status

# play.exe under Wine: time to first sound, and memory on a long clip; the
# soundboard's Enter to first sound, against play.exe alone; its stops.
bench-windows: export BENCH_FIGURES ?= $(CURDIR)/$(WINDOWS_BUILD)/README.md
bench-windows: windows
	tools/install-packages sox python3 libsox-fmt-mp3 pulseaudio pulseaudio-utils
	rm -f "$$BENCH_FIGURES"
	status=0; \
	bench/windows_player.py "$(WINE_LAUNCHER)" $(WINDOWS_BUILD)/player/play.exe || status=1; \
	bench/first_sound.py --windows "$(WINE_LAUNCHER)" $(WINDOWS_BUILD)/wirbulak.exe \
	    $(WINDOWS_BUILD)/player/play.exe || status=1; \
	bench/stops.py --windows "$(WINE_LAUNCHER)" $(WINDOWS_BUILD)/wirbulak.exe \
	    $(WINDOWS_BUILD)/player/play.exe || status=1; \
	echo "figures in $$BENCH_FIGURES"; exit $$status
