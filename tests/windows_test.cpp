// The Windows build under Wine, end to end. For the same input the
// soundboard's transcript is the POSIX build's, less the form feeds (the
// interpreter's "cls" writes nothing into a pipe) and with every line feed
// written as CR LF by the runtime's text mode. Then the Windows download as
// a user gets it: unpacked, started, and heard through our play.exe, whose
// sound Wine sends to an ALSA device that the test routes to files; and
// play.exe alone on files good and bad.
//
// Run by `make test-windows`, which passes WINE, WIRBULAK_EXE, FAKE_PLAY_EXE
// and DIST_ZIP.

#include "expected.h"
#include "harness.h"
#include "printable.h"
#include "runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string setting(const char *name) {
    const char *value = getenv(name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) + " is not set; run make test-windows");
    return value;
}

// The wineserver that belongs to the Wine under test: beside its launcher.
std::string wineserver() {
    std::string wine = setting("WINE");
    std::string folder = wine.substr(0, wine.rfind('/') + 1);
    for (const char *name : {"wineserver64", "wineserver"})
        if (access((folder + name).c_str(), X_OK) == 0)
            return folder + name;
    throw std::runtime_error("no wineserver beside " + wine);
}

// Debian's Wine keeps its server's socket under TMPDIR. Every Wine run of a
// test goes to the one server of the prefix: the sandbox's own TMPDIR would
// start a second server on the same prefix, and its programs find no sound.
const char wineServerFolder[] = "TMPDIR=/tmp";

// One Wine prefix for the whole run, with its server kept running: the
// first start takes seconds, every later one a fraction of that.
class WinePrefix : public ::testing::Environment {
  public:
    static std::string path;

    void SetUp() override {
        char pattern[] = "/tmp/wirbulak-wine-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        path = pattern;
        ASSERT_EQ(system(inPrefix(wineserver() + " -p").c_str()), 0);
        // The first program in a new prefix makes it and starts Wine's
        // services; "wineboot -i" would make it a second time, and start a
        // second service manager beside the first.
        ASSERT_EQ(system(inPrefix(setting("WINE") + " cmd /c exit").c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(system(inPrefix(wineserver() + " -k").c_str()), 0);
        EXPECT_EQ(system(("rm -rf '" + path + "'").c_str()), 0);
    }

  private:
    std::string inPrefix(const std::string &command) {
        return "WINEPREFIX=" + path + " WINEDEBUG=-all LC_ALL=C.UTF-8 " + wineServerFolder + " " +
               command + " > /dev/null 2>&1 < /dev/null";
    }
};
std::string WinePrefix::path;

// Runs a Windows program in `folder` under Wine, with the sandbox as HOME
// (where ALSA finds its settings). A program that hangs is ended.
// Every clip plays as recorded, so that what a test hears is the clip's own
// sound, except where a test of the levels takes the variable away.
const char asRecorded[] = "WIRBULAK_AS_RECORDED=1";

std::vector<std::string> wineEnvironment(const Sandbox &sandbox) {
    return {"PATH=/usr/bin:/bin", "HOME=" + sandbox.folder(), "WINEPREFIX=" + WinePrefix::path,
            "WINEDEBUG=-all", wineServerFolder,
            // Wine reads Unix file names in the locale's encoding; every Wine
            // run has the same one.
            "LC_ALL=C.UTF-8", asRecorded};
}

// The same in the environment given whole.
Transcript runUnderWineIn(const Sandbox &sandbox, const std::string &folder,
                          const std::vector<std::string> &command, const std::string &input,
                          const std::vector<std::string> &environment) {
    std::vector<std::string> line = {"timeout", "120", setting("WINE")};
    line.insert(line.end(), command.begin(), command.end());
    return sandbox.runCommand(input, line, environment, folder);
}

Transcript runUnderWine(const Sandbox &sandbox, const std::string &folder,
                        const std::vector<std::string> &command, const std::string &input = "",
                        const std::vector<std::string> &variables = {}) {
    std::vector<std::string> environment = wineEnvironment(sandbox);
    environment.insert(environment.end(), variables.begin(), variables.end());
    return runUnderWineIn(sandbox, folder, command, input, environment);
}

std::string asWindowsWritesIt(const std::string &posixOutput) {
    std::string out;
    for (char c : posixOutput) {
        if (c == '\f')
            continue;
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// A Unix path as Wine names it to a Windows program.
std::string windowsPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

std::vector<std::string> withoutQuietFlag(std::vector<std::string> log) {
    for (std::string &line : log)
        if (line.compare(0, 4, "<-q>") == 0)
            line.erase(0, 4);
    return log;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    return result;
}

std::string allClipsInput() {
    std::string input = "1\n";
    for (int number = 1; number <= 22; number++)
        input += "2\n" + std::to_string(number) + "\n";
    return input + "3\n3\n";
}

struct WindowsCase {
    const char *what;
    std::string input;
};

const WindowsCase windowsCases[] = {
    {"a typical run through the list", "1\n2\n7\n3\n3\n"},
    {"every clip of the list", allClipsInput()},
    {"the placeholder", "2\n3\n"},
    {"numbers typed ahead", "4 3\n1\n2 7\n3\n3\n"},
    {"a line without a number", "abc\n1\n2\nx\n5\n9\n3\n3\n"},
    {"numbers without a clip", "1\n0\n2\n24\n2\n23\n3\n3\n"},
    {"the end of input at the main menu", "2\n"},
    {"the end of input at the list", "1\n2\n"},
};

TEST(Windows, WritesWhatThePosixBuildWrites) {
    for (const WindowsCase &c : windowsCases) {
        SCOPED_TRACE(c.what);
        Sandbox posix;
        Transcript expected = posix.run(c.input);

        Sandbox windows;
        std::string work = windows.workDirectory();
        ASSERT_TRUE(runShell("cp '" + setting("FAKE_PLAY_EXE") + "' '" + work + "/play.exe'"));
        Transcript transcript = runUnderWine(windows, work, {setting("WIRBULAK_EXE")}, c.input);

        EXPECT_EQ(transcript.output, asWindowsWritesIt(expected.output));
        EXPECT_TRUE(exitedCleanly(transcript));
        EXPECT_EQ(lines(readFile(work + "/player.log")), withoutQuietFlag(posix.playerLog()));
    }
}

// The command interpreter is found as system() finds it: where COMSPEC names
// no file, the system's cmd.exe runs the commands; where it names a file
// that is no program, each command says why it could not run, and the
// program goes on to its end. Wine sets COMSPEC itself as a program starts:
// the interpreter's own `set` gives the program the case's.
TEST(Windows, FindsTheCommandInterpreterAsSystemDoes) {
    const std::string input = "1\n2\n7\n3\n3\n";
    Sandbox posix;
    Transcript expected = posix.run(input);
    const char cannotStart[] = "wirbulak: cannot start the command interpreter: ";
    const struct {
        const char *what;
        const char *comspec; // in the working folder
        bool runs;
    } cases[] = {{"a COMSPEC that names no file", "nowhere\\cmd.exe", true},
                 {"a COMSPEC that names no program", "notes.exe", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox windows;
        std::string work = windows.workDirectory();
        ASSERT_TRUE(runShell("cp '" + setting("FAKE_PLAY_EXE") + "' '" + work + "/play.exe'"));
        writeFile(work + "/notes.exe", "not a program\n", 0755);
        std::string comspec = windowsPath(work) + "\\" + c.comspec;
        Transcript transcript = runUnderWine(
            windows, work,
            {"cmd", "/c", "set COMSPEC=" + comspec + "&& " + windowsPath(setting("WIRBULAK_EXE"))},
            input);
        EXPECT_TRUE(exitedCleanly(transcript));
        if (c.runs) {
            EXPECT_EQ(transcript.output, asWindowsWritesIt(expected.output));
            EXPECT_EQ(lines(readFile(work + "/player.log")), withoutQuietFlag(posix.playerLog()));
            continue;
        }
        // Said at each clear, the clip and the key wait, in Windows' words naming the file.
        size_t said = transcript.output.find(cannotStart);
        ASSERT_NE(said, std::string::npos) << transcript.output;
        EXPECT_NE(transcript.output.find("notes.exe", said), std::string::npos)
            << transcript.output;
        EXPECT_NE(transcript.output.find("Wcisnij dowolny klawisz aby wyjsc..."), std::string::npos)
            << "the program did not go on to its end";
        EXPECT_EQ(readFile(work + "/player.log"), "");
    }
}

/* ---------------------------- The download ----------------------------- */

// Unpacks the Windows zip into a new folder of the sandbox, as a user would;
// returns the program's folder inside it. The clips are the download's:
// the working folder has none.
std::string unpackDownload(const Sandbox &sandbox, const std::string &under = "download") {
    sandbox.removeClips();
    std::string zip = setting("DIST_ZIP");
    std::string into = sandbox.folder() + "/" + under;
    EXPECT_TRUE(
        runShell("mkdir -p '" + into + "' && cd '" + into + "' && cmake -E tar xf '" + zip + "'"));
    std::string name = zip.substr(zip.rfind('/') + 1);
    return into + "/" + name.substr(0, name.size() - 4);
}

TEST(WindowsDownload, HoldsTheProgramThePlayerTheClipsAndAReadme) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox);
    for (const char *file : {"wirbulak.exe", "play.exe", "README.txt", "LICENSE.txt", "NOTICE.txt",
                             "MINGW-W64-LICENSES.txt", "aud/intro.mp3"})
        EXPECT_EQ(access((folder + "/" + file).c_str(), R_OK), 0) << file;
    for (const ExpectedClip &clip : expectedClips)
        EXPECT_GT(decodedSeconds(folder + "/" + clip.file), 0.25) << clip.file;
    std::string readme = readFile(folder + "/README.txt");
    EXPECT_NE(readme.find("play.exe"), std::string::npos);
    // Where Extract All puts the program: the zip's one folder, in a folder
    // of the zip's name.
    std::string name = folder.substr(folder.rfind('/') + 1);
    EXPECT_NE(readme.find("\\" + name + "\\" + name + "\\wirbulak.exe"), std::string::npos)
        << "README.txt does not say where the program is";
    EXPECT_NE(readFile(folder + "/LICENSE.txt").find("MIT License"), std::string::npos);
    EXPECT_NE(readFile(folder + "/MINGW-W64-LICENSES.txt").find("ZPL-2.1"), std::string::npos);
    for (const char *name : {"README.txt", "LICENSE.txt", "NOTICE.txt", "MINGW-W64-LICENSES.txt"}) {
        std::string text = readFile(folder + "/" + name);
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
            ASSERT_EQ(text[at - 1], '\r') << name << " has a line end without CR at " << at;
    }
}

// The text as Windows keeps it in a version resource: UTF-16, little-endian.
std::string utf16(const std::string &ascii) {
    std::string wide;
    for (char c : ascii)
        wide += std::string(1, c) + '\0';
    return wide;
}

// Both programs carry their version information, as Explorer shows it in
// their properties: the product, the CMake project's version, the licence.
TEST(WindowsDownload, ProgramsCarryTheirVersionInformation) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox);
    for (const char *program : {"wirbulak.exe", "play.exe"}) {
        SCOPED_TRACE(program);
        std::string bytes = readFile(folder + "/" + program);
        const std::pair<const char *, const char *> entries[] = {
            {"ProductName", "Wirbulak Zidaduziz"},
            {"ProductVersion", PROJECT_VERSION_TEXT},
            {"FileVersion", PROJECT_VERSION_TEXT},
            {"LegalCopyright", "Copyright (c) 2026 The Wirbulak Zidaduziz developers; MIT licence"},
        };
        // Each value follows its name, after the padding to four bytes.
        for (const auto &entry : entries) {
            size_t name = bytes.find(utf16(entry.first)),
                   value = bytes.find(utf16(entry.second), name);
            EXPECT_NE(name, std::string::npos) << "no " << entry.first;
            EXPECT_LT(value - name, utf16(entry.first).size() + 80)
                << "no value for " << entry.first;
        }
        // The manifest: made for Windows 10 and 11, long paths.
        for (const char *part :
             {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "<longPathAware", "<activeCodePage"})
            EXPECT_NE(bytes.find(part), std::string::npos) << "no " << part;
    }
}

// Both programs show the icon made from icon.txt, in every size Windows
// asks for (the title bar's 16 pixels to Explorer's 256), so that none is
// scaled by Windows: icoutils read the group of icons from the resources.
// The large sizes are drawn for their size: their edges are smoothed, with
// pixels between clear and solid, where cells scaled up would have none.
TEST(WindowsDownload, ProgramsCarryTheirIcon) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox);
    for (const char *program : {"wirbulak.exe", "play.exe"}) {
        SCOPED_TRACE(program);
        std::string icon = sandbox.folder() + "/icon.ico",
                    listing = sandbox.folder() + "/icons.txt";
        ASSERT_TRUE(runShell("wrestool -x -t 14 -o '" + icon + "' '" + folder + "/" + program +
                             "' && icotool -l '" + icon + "' > '" + listing + "'"));
        std::string icons = readFile(listing);
        for (int size : {16, 24, 32, 48, 256}) {
            std::string side = std::to_string(size);
            EXPECT_NE(icons.find("--width=" + side + " --height=" + side + " --bit-depth=32"),
                      std::string::npos)
                << size << " pixels: " << icons;
        }
        std::string large = sandbox.folder() + "/large.png";
        ASSERT_TRUE(runShell("icotool -x --width=256 -o '" + large + "' '" + icon + "'"));
        // Its one IDAT chunk, rows of a filter byte and 256 pixels of RGBA.
        EXPECT_TRUE(runShell("python3 -c 'import struct, sys, zlib\n"
                             "png = open(sys.argv[1], \"rb\").read()\n"
                             "at = png.index(b\"IDAT\")\n"
                             "size = struct.unpack(\">I\", png[at - 4:at])[0]\n"
                             "rows = zlib.decompress(png[at + 4:at + 4 + size])\n"
                             "alphas = {rows[r * 1025 + 4 + 4 * k] for r in range(256) "
                             "for k in range(256)}\n"
                             "sys.exit(not any(0 < a < 255 for a in alphas))' '" +
                             large + "'"))
            << "the 256-pixel icon has no smoothed edge";
    }
}

struct WindowsOption {
    const char *argument;
    std::string output;
    int status;
};

const WindowsOption windowsOptions[] = {
    {"--help", "Usage: wirbulak [OPTION]...\r\n", 0},
    {"-h", "Usage: wirbulak [OPTION]...\r\n", 0},
    {"/?", "Usage: wirbulak [OPTION]...\r\n", 0},
    {"--version", "wirbulak " PROJECT_VERSION_TEXT "\r\n", 0},
    {"--bogus", "wirbulak: unknown option '--bogus'\r\nTry 'wirbulak /?'.\r\n", 2},
    {"extra", "wirbulak: unexpected argument 'extra'\r\nTry 'wirbulak /?'.\r\n", 2},
};

// The options answer as on POSIX, and play nothing: the fake player beside
// the program would log a clip.
TEST(WindowsDownload, OptionsAnswerWithoutPlaying) {
    for (const WindowsOption &option : windowsOptions) {
        SCOPED_TRACE(option.argument);
        Sandbox sandbox;
        std::string work = sandbox.workDirectory();
        ASSERT_TRUE(runShell("cp '" + setting("FAKE_PLAY_EXE") + "' '" + work +
                             "/play.exe' && cp '" + setting("WIRBULAK_EXE") + "' '" + work + "/'"));
        Transcript transcript =
            runUnderWine(sandbox, work, {"wirbulak.exe", option.argument}, "3\n");
        EXPECT_EQ(transcript.output.substr(0, option.output.size()), option.output);
        EXPECT_TRUE(WIFEXITED(transcript.status) &&
                    WEXITSTATUS(transcript.status) == option.status);
        EXPECT_EQ(access((work + "/player.log").c_str(), F_OK), -1) << "it played a clip";
        if (option.output.compare(0, 6, "Usage:") == 0) {
            for (const char *part : {"/?", "%APPDATA%\\wirbulak\\aud\\", "--player=play.exe",
                                     "Full documentation: README.txt"})
                EXPECT_NE(transcript.output.find(part), std::string::npos) << part;
            // Only the player there is on Windows.
            for (const char *part : {"mpg123", "mpv", "afplay"})
                EXPECT_EQ(transcript.output.find(part), std::string::npos) << part;
        }
    }
}

// Unpacked and started as a person would: the intro and a clip from the list
// come out whole through Windows' decoder and waveOut, and the screens are
// the POSIX build's.
TEST(WindowsDownload, PlaysTheIntroAndAClipFromTheList) {
    const std::string input = "1\n2\n7\n3\n3\n";
    Sandbox posix;
    std::string expected = asWindowsWritesIt(withoutPlayerMarkers(posix.run(input).output));

    Sandbox windows;
    std::string folder = unpackDownload(windows), sound = windows.folder() + "/sound";
    routeSoundToFolder(windows, sound);
    Transcript transcript = runUnderWine(windows, folder, {"wirbulak.exe"}, input);
    EXPECT_EQ(transcript.output, expected);
    EXPECT_TRUE(exitedCleanly(transcript));

    expectWholeClip(readCapture(sound + "/0.wav"), folder + "/aud/intro.mp3");
    expectWholeClip(readCapture(sound + "/1.wav"), folder + "/aud/dolary.mp3");
    EXPECT_EQ(access((sound + "/2.wav").c_str(), F_OK), -1) << "more sound than two clips";
}

// Started by its full path from another, empty folder, as a shortcut or a
// terminal elsewhere does, with the download in a folder whose path has
// spaces and Polish letters: the intro and a clip come from beside
// wirbulak.exe, and one's own recording in the working folder's aud\ wins
// for its clip alone.
TEST(WindowsDownload, PlaysFromAnyFolderAndOwnRecordingsWin) {
    const std::string input = "1\n2\n7\n2\n4\n3\n3\n";
    Sandbox posix;
    std::string expected = asWindowsWritesIt(withoutPlayerMarkers(posix.run(input).output));

    Sandbox windows;
    std::string folder = unpackDownload(windows, "Zażółć gęślą/Moje gry");
    std::string sound = windows.folder() + "/sound", own = windows.workDirectory() + "/aud";
    routeSoundToFolder(windows, sound);
    ASSERT_TRUE(runShell("mkdir '" + own + "' && sox -n -r 22050 '" + own +
                         "/dolary.mp3' synth 1.5 sine 500"));
    Transcript transcript =
        runUnderWine(windows, windows.workDirectory(), {folder + "/wirbulak.exe"}, input);
    EXPECT_EQ(transcript.output, expected);
    EXPECT_TRUE(exitedCleanly(transcript));

    expectWholeClip(readCapture(sound + "/0.wav"), folder + "/aud/intro.mp3");
    expectWholeClip(readCapture(sound + "/1.wav"), own + "/dolary.mp3");
    expectWholeClip(readCapture(sound + "/2.wav"), folder + "/aud/cebula.mp3");
    EXPECT_EQ(access((sound + "/3.wav").c_str(), F_OK), -1) << "more sound than three clips";
}

// Sets the user's folder (APPDATA) of every later Wine run to `folder`, or
// with "" back to Wine's own.
void setUsersFolder(const Sandbox &sandbox, const std::string &folder) {
    std::vector<std::string> command = {setting("WINE"), "reg"};
    if (folder.empty())
        command.insert(command.end(),
                       {"delete", "HKCU\\Volatile Environment", "/v", "APPDATA", "/f"});
    else
        command.insert(command.end(), {"add", "HKCU\\Volatile Environment", "/v", "APPDATA", "/d",
                                       "Z:" + folder, "/f"});
    Transcript done = sandbox.runCommand("", command, wineEnvironment(sandbox), sandbox.folder());
    EXPECT_TRUE(exitedCleanly(done)) << done.output;
}

// One's own recording in %APPDATA%\wirbulak\aud\ plays from any working
// folder, in place of its demo clip alone: the intro still comes from beside
// wirbulak.exe. The user's folder with Polish letters works as well; and so
// does starting the program in its own folder, whose aud\ holds the demo
// clips, as a double-click does.
TEST(WindowsDownload, PlaysOwnClipsFromTheUsersFolder) {
    const std::string input = "1\n2\n7\n3\n3\n";
    Sandbox posix;
    std::string expected = asWindowsWritesIt(withoutPlayerMarkers(posix.run(input).output));
    const struct {
        const char *user;
        bool inItsOwnFolder;
    } cases[] = {{"Roaming", false}, {"Zażółć gęślą/Roaming", false}, {"Roaming", true}};
    for (const auto &c : cases) {
        const char *user = c.user;
        SCOPED_TRACE(std::string(user) + (c.inItsOwnFolder ? ", in its own folder" : ""));
        Sandbox windows;
        std::string folder = unpackDownload(windows), sound = windows.folder() + "/sound";
        std::string users = windows.folder() + "/" + user, own = users + "/wirbulak/aud";
        routeSoundToFolder(windows, sound);
        ASSERT_TRUE(runShell("mkdir -p '" + own + "' && sox -n -r 22050 '" + own +
                             "/dolary.mp3' synth 1.5 sine 500"));
        setUsersFolder(windows, users);
        Transcript transcript =
            c.inItsOwnFolder
                ? runUnderWine(windows, folder, {"wirbulak.exe"}, input)
                : runUnderWine(windows, windows.workDirectory(), {folder + "/wirbulak.exe"}, input);
        setUsersFolder(windows, "");
        EXPECT_EQ(transcript.output, expected);
        EXPECT_TRUE(exitedCleanly(transcript));
        expectWholeClip(readCapture(sound + "/0.wav"), folder + "/aud/intro.mp3");
        expectWholeClip(readCapture(sound + "/1.wav"), own + "/dolary.mp3");
    }
}

// A clip of the user's folder that fails is named as Windows writes a path:
// with backslashes only.
TEST(WindowsDownload, NamesAClipOfTheUsersFolderWithBackslashes) {
    Sandbox windows;
    std::string folder = unpackDownload(windows);
    std::string users = windows.folder() + "/Roaming", own = users + "/wirbulak/aud";
    routeSoundToFolder(windows, windows.folder() + "/sound");
    ASSERT_TRUE(runShell("mkdir -p '" + own + "'"));
    writeFile(own + "/chrzan.mp3", "not a sound", 0644);
    setUsersFolder(windows, users);
    Transcript transcript = runUnderWine(windows, windows.workDirectory(),
                                         {folder + "/wirbulak.exe"}, "1\n2\n6\n3\n3\n");
    setUsersFolder(windows, "");
    size_t start = transcript.output.find("play.exe: "), end = transcript.output.find(": no MP3");
    ASSERT_NE(end, std::string::npos) << transcript.output;
    std::string named = transcript.output.substr(start + 6, end - start - 6);
    EXPECT_EQ(named.find('/'), std::string::npos) << named;
    EXPECT_NE(named.find("\\Roaming\\wirbulak\\aud\\chrzan.mp3"), std::string::npos) << named;
}

/* ---------------------------- In a console ----------------------------- */

// The Windows program under Wine in a pseudo-terminal, which Wine makes its
// console: keys typed there reach the program, Enter as a carriage return as
// a terminal sends it, Ctrl-C as the console's Ctrl-C event. It is started by
// its full path from the empty working folder.
std::vector<std::string> wineInConsole(const std::string &program,
                                       const std::string &argument = "") {
    std::vector<std::string> command = {"env",
                                        "WINEPREFIX=" + WinePrefix::path,
                                        "WINEDEBUG=-all",
                                        wineServerFolder,
                                        "LC_ALL=C.UTF-8",
                                        setting("WINE"),
                                        program};
    if (!argument.empty())
        command.push_back(argument);
    return command;
}

// How long a step in the console may take on a busy machine; a passing
// test never waits this long.
const int consoleStep = 60000;

// Types once Wine has the terminal in raw mode, as it has while the program
// reads: typed before, a carriage return would reach it as a line feed.
void typeInConsole(Terminal &console, const std::string &keys) {
    ASSERT_TRUE(console.waitForEcho(false, consoleStep));
    console.type(keys);
}

// The bytes captured so far, -1 where nothing was.
off_t captureSize(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// Waits until the captured file holds `bytes` of sound.
bool captureGrows(const std::string &path, off_t bytes) {
    struct stat status;
    for (int waited = 0; waited < consoleStep; waited += 50, usleep(50000))
        if (stat(path.c_str(), &status) == 0 && status.st_size > 44 + bytes)
            return true;
    return false;
}

// From the main menu in a console, out through the exit screen, status 0.
void endAtTheExitScreen(Terminal &console) {
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "3\r"));
    ASSERT_TRUE(console.waitFor("Wcisnij dowolny klawisz aby wyjsc...", consoleStep));
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "k"));
    int status = console.exitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The build's wirbulak.exe in the working folder, with the fake play.exe.
void placeBesideTheFakePlayer(const Sandbox &sandbox) {
    std::string work = sandbox.workDirectory();
    ASSERT_TRUE(runShell("cp '" + setting("FAKE_PLAY_EXE") + "' '" + work + "/play.exe' && cp '" +
                         setting("WIRBULAK_EXE") + "' '" + work + "/'"));
}

// The download without its intro clip: play.exe fails on it.
std::string downloadWithoutIntro(const Sandbox &sandbox) {
    std::string folder = unpackDownload(sandbox);
    EXPECT_EQ(unlink((folder + "/aud/intro.mp3").c_str()), 0);
    return folder;
}

const std::string failedIntro = "play.exe: aud/intro.mp3: No such file or directory";

// In a console the player's message stays, with the prompt, until a key.
TEST(WindowsConsole, AFailedClipStaysOnTheScreenUntilAKey) {
    Sandbox sandbox;
    std::string folder = downloadWithoutIntro(sandbox);
    Terminal console(sandbox, Wiring::AllOnTerminal, {}, wineInConsole(folder + "/wirbulak.exe"));
    ASSERT_TRUE(console.waitFor("Tadomir Wirbalak przedstawia...", consoleStep));
    // Found nowhere: the program names every place it looked, as Windows
    // writes paths, and that is the one message: the player is not run to
    // say it again.
    ASSERT_TRUE(console.waitFor("wirbulak: cannot find aud\\intro.mp3; looked for:", consoleStep))
        << printable(console.output);
    ASSERT_TRUE(console.waitFor("  aud\\intro.mp3", consoleStep)) << printable(console.output);
    ASSERT_TRUE(console.waitFor("Wcisnij przycisk...", consoleStep)) << console.output;
    EXPECT_EQ(console.output.find("play.exe"), std::string::npos) << printable(console.output);
    EXPECT_FALSE(console.waitFor("3 - KONIEC", 1000)) << "the program went on without a key";
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "k"));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep)) << console.output;
    ASSERT_NO_FATAL_FAILURE(endAtTheExitScreen(console));
}

// Through pipes the same failure adds nothing: the player's line, then the
// screens as ever.
TEST(WindowsConsole, AFailedClipThroughPipesAddsNothing) {
    Sandbox posix;
    std::string screens = asWindowsWritesIt(withoutPlayerMarkers(posix.run("3\n").output));
    Sandbox sandbox;
    std::string folder = downloadWithoutIntro(sandbox);
    Transcript transcript =
        runUnderWine(sandbox, sandbox.workDirectory(), {folder + "/wirbulak.exe"}, "3\n");
    std::string introLine = "Tadomir Wirbalak przedstawia...\r\n";
    EXPECT_EQ(transcript.output,
              introLine + failedIntro + "\r\n" + screens.substr(introLine.size()));
    EXPECT_TRUE(exitedCleanly(transcript));
}

// While the soundboard runs, its console window carries its name; what the
// player started for the intro sees it.
TEST(WindowsConsole, NamesTheConsoleWindow) {
    Sandbox sandbox;
    std::string work = sandbox.workDirectory();
    ASSERT_NO_FATAL_FAILURE(placeBesideTheFakePlayer(sandbox));
    Terminal console(sandbox, Wiring::AllOnTerminal, {}, wineInConsole(work + "/wirbulak.exe"));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
    EXPECT_EQ(readFile(work + "/console-title.txt"), "Wirbulak Zidaduziz");
    ASSERT_NO_FATAL_FAILURE(endAtTheExitScreen(console));
}

// In a console, as on a POSIX terminal, Enter alone draws the same screen
// again, and the message for a number without a clip stays until a key.
TEST(WindowsConsole, AnEmptyLineAndAWrongNumber) {
    Sandbox sandbox;
    std::string work = sandbox.workDirectory();
    ASSERT_NO_FATAL_FAILURE(placeBesideTheFakePlayer(sandbox));
    Terminal console(sandbox, Wiring::AllOnTerminal, {}, wineInConsole(work + "/wirbulak.exe"));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "\r"));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep)) << "Enter alone drew nothing again";
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "1\r"));
    ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep));
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "9\r"));
    ASSERT_TRUE(console.waitFor("Uh, oh! Cos sie zepsulo!", consoleStep));
    ASSERT_TRUE(console.waitFor("Wcisnij przycisk...", consoleStep)) << printable(console.output);
    EXPECT_FALSE(console.waitFor("3 - WROC", 1000)) << "the message went before a key";
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "k"));
    ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep));
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "3\r"));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
    ASSERT_NO_FATAL_FAILURE(endAtTheExitScreen(console));
}

/* ---------------------------- Commands from outside ------------------- */

// The number of captures that hold sound, one for each time a clip played.
size_t soundsIn(const std::string &folder) {
    size_t sounds = 0;
    for (int capture = 0; capture < 20; capture++) {
        struct stat status;
        if (stat((folder + "/" + std::to_string(capture) + ".wav").c_str(), &status) == 0 &&
            status.st_size > 44 + 4410)
            sounds++;
    }
    return sounds;
}

// A second wirbulak.exe hands its clip to the soundboard running in a
// console: the soundboard plays it on its output and shows its screen, the
// command ends with the clip's status, and the menu answers as before.
// Without a soundboard the command plays the clip itself. --stop stops the
// clip that the menu plays.
TEST(WindowsRemote, ASecondCommandPlaysOnTheSoundboardAndStopsItsClip) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox), sound = sandbox.folder() + "/sound";
    routeSoundToFolder(sandbox, sound);
    Transcript alone =
        runUnderWine(sandbox, sandbox.workDirectory(), {folder + "/wirbulak.exe", "--play=dolary"});
    EXPECT_TRUE(exitedCleanly(alone)) << alone.output;
    EXPECT_EQ(alone.output, "");
    EXPECT_EQ(soundsIn(sound), 1u) << "the command alone did not play the clip";

    Terminal console(sandbox, Wiring::AllOnTerminal, {}, wineInConsole(folder + "/wirbulak.exe"));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
    ASSERT_EQ(soundsIn(sound), 2u) << "no intro";
    Transcript called =
        runUnderWine(sandbox, sandbox.workDirectory(), {folder + "/wirbulak.exe", "--play=7"});
    EXPECT_TRUE(exitedCleanly(called)) << called.output;
    ASSERT_TRUE(console.waitFor("Dolary", consoleStep)) << printable(console.output);
    EXPECT_EQ(soundsIn(sound), 3u) << "the soundboard did not play the clip";
    // Longer than any step may take: only --stop brings the menu back.

    ASSERT_TRUE(runShell("sox -n -r 22050 '" + folder + "/aud/dolary.mp3' synth 120 sine 500"));
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "1\r"));
    ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep));
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "2\r7\r"));
    ASSERT_TRUE(captureGrows(sound + "/3.wav", 44100)) << "the clip did not start";
    Transcript stop =
        runUnderWine(sandbox, sandbox.workDirectory(), {folder + "/wirbulak.exe", "--stop"});
    EXPECT_TRUE(exitedCleanly(stop)) << stop.output;
    ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep)) << "--stop did not stop the clip";
    // A clip asked for stops the one the menu plays, and the menu is back at
    // its end.
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "2\r7\r"));
    ASSERT_TRUE(captureGrows(sound + "/4.wav", 44100)) << "the clip did not start";
    Transcript replacing =
        runUnderWine(sandbox, sandbox.workDirectory(), {folder + "/wirbulak.exe", "--play=2"});
    EXPECT_TRUE(exitedCleanly(replacing)) << replacing.output;
    ASSERT_TRUE(console.waitFor("Eszelegeszelekyk", consoleStep));
    ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep)) << "the menu's clip went on";
    // The screen comes back either way: the menu's clip's capture tells.
    off_t menus = captureSize(sound + "/4.wav");
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "3\r"));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
    ASSERT_NO_FATAL_FAILURE(endAtTheExitScreen(console));
    EXPECT_EQ(captureSize(sound + "/4.wav"), menus)
        << "the menu's clip played on under the one asked for";
}

// The Unix processes of the Windows programs at `exe` under Wine, by the
// Windows path in their command line: the relay and the soundboard behind it.
std::vector<pid_t> wineProcessesOf(const std::string &exe) {
    std::vector<pid_t> pids;
    for (const RunningProcess &process : runningProcesses())
        if (process.command.find(windowsPath(exe)) != std::string::npos)
            pids.push_back(process.pid);
    return pids;
}

// The soundboard started last takes the commands; the one before works as
// a menu, and takes them again once the newest has ended. A clip that fails
// says why to its command. A soundboard that does not answer (stopped here)
// leaves the clip to the command, and never plays that stale command once
// it goes on.
TEST(WindowsRemote, TheNewestSoundboardTakesThemAndAStoppedOneLeavesThemToTheCommand) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox), sound = sandbox.folder() + "/sound";
    std::string exe = folder + "/wirbulak.exe";
    routeSoundToFolder(sandbox, sound);
    ASSERT_EQ(unlink((folder + "/aud/cebula.mp3").c_str()), 0);
    Terminal first(sandbox, Wiring::AllOnTerminal, {}, wineInConsole(exe));
    ASSERT_TRUE(first.waitFor("3 - KONIEC", consoleStep));
    Terminal second(sandbox, Wiring::AllOnTerminal, {}, wineInConsole(exe));
    ASSERT_TRUE(second.waitFor("3 - KONIEC", consoleStep));

    Transcript called = runUnderWine(sandbox, sandbox.workDirectory(), {exe, "--play=7"});
    EXPECT_TRUE(exitedCleanly(called)) << called.output;
    ASSERT_TRUE(second.waitFor("Dolary", consoleStep)) << "the newest soundboard did not play it";
    EXPECT_EQ(first.output.find("Dolary"), std::string::npos) << "the older one played it";

    Transcript failed = runUnderWine(sandbox, sandbox.workDirectory(), {exe, "--play=4"});
    EXPECT_TRUE(WIFEXITED(failed.status) && WEXITSTATUS(failed.status) == 1) << failed.status;
    EXPECT_NE(failed.output.find("wirbulak: cannot find aud\\cebula.mp3"), std::string::npos)
        << failed.output;
    ASSERT_TRUE(second.waitFor("Cebula!", consoleStep));

    std::vector<pid_t> soundboards = wineProcessesOf(exe);
    ASSERT_FALSE(soundboards.empty());
    for (pid_t pid : soundboards)
        kill(pid, SIGSTOP);
    size_t before = soundsIn(sound);
    Transcript alone = runUnderWine(sandbox, sandbox.workDirectory(), {exe, "--play=7"});
    for (pid_t pid : soundboards)
        kill(pid, SIGCONT);
    EXPECT_TRUE(exitedCleanly(alone)) << alone.output;
    EXPECT_EQ(soundsIn(sound), before + 1) << "the command did not play the clip itself";
    // Once it goes on, the soundboard plays the next command, not the stale one.
    Transcript next = runUnderWine(sandbox, sandbox.workDirectory(), {exe, "--play=2"});
    EXPECT_TRUE(exitedCleanly(next)) << next.output;
    ASSERT_TRUE(second.waitFor("Eszelegeszelekyk", consoleStep));
    EXPECT_EQ(second.skipped().find("Dolary"), std::string::npos) << "the stale command played";

    ASSERT_NO_FATAL_FAILURE(endAtTheExitScreen(second));
    Transcript again = runUnderWine(sandbox, sandbox.workDirectory(), {exe, "--play=7"});
    EXPECT_TRUE(exitedCleanly(again)) << again.output;
    ASSERT_TRUE(first.waitFor("Dolary", consoleStep))
        << "the older soundboard did not take the commands again";
    ASSERT_NO_FATAL_FAILURE(endAtTheExitScreen(first));
}

// A clip from outside stops as one from the menu does, by --stop, by a
// newer clip from outside and by Ctrl-C in the soundboard's console; its
// command ends with status 0, as a stopped clip is no failed one, and the
// soundboard goes on at its menu.
TEST(WindowsRemote, AClipFromOutsideStopsEveryWayAndItsCommandEndsWith0) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox), sound = sandbox.folder() + "/sound";
    std::string exe = folder + "/wirbulak.exe";
    routeSoundToFolder(sandbox, sound);
    Terminal console(sandbox, Wiring::AllOnTerminal, {}, wineInConsole(exe));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
    ASSERT_TRUE(runShell("sox -n -r 22050 '" + folder + "/aud/dolary.mp3' synth 120 sine 500"));
    const struct {
        const char *way;
        std::function<void()> stop;
        bool replaced; // a clip of its own plays after it
    } ways[] = {
        {"--stop",
         [&] {
             EXPECT_TRUE(
                 exitedCleanly(runUnderWine(sandbox, sandbox.workDirectory(), {exe, "--stop"})));
         },
         false},
        {"a newer clip from outside",
         [&] {
             EXPECT_TRUE(
                 exitedCleanly(runUnderWine(sandbox, sandbox.workDirectory(), {exe, "--play=2"})));
         },
         true},
        {"Ctrl-C in the console", [&] { typeInConsole(console, "\x03"); }, false},
    };
    int capture = 1; // after the intro's
    for (const auto &way : ways) {
        SCOPED_TRACE(way.way);
        Transcript called;
        std::thread command([&] {
            called = runUnderWine(sandbox, sandbox.workDirectory(), {exe, "--play=7"});
        });
        bool started = console.waitFor("Dolary", consoleStep) &&
                       captureGrows(sound + "/" + std::to_string(capture) + ".wav", 44100);
        if (started)
            way.stop();
        command.join();
        ASSERT_TRUE(started) << "the clip did not start";
        EXPECT_TRUE(exitedCleanly(called)) << "the stopped clip's command: " << called.output;
        std::string stopped = sound + "/" + std::to_string(capture) + ".wav";
        EXPECT_LT(readCapture(stopped).seconds, 60) << "the clip was not stopped: it played out";
        off_t atItsStop = captureSize(stopped);
        capture += way.replaced ? 2 : 1;
        // The menu answers as before, while the stopped clip stays silent.
        ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "1\r"));
        ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep)) << "the menu did not come back";
        ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "3\r"));
        ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
        EXPECT_EQ(captureSize(stopped), atItsStop) << "the clip played on";
    }
    ASSERT_NO_FATAL_FAILURE(endAtTheExitScreen(console));
}

// What the soundboard makes for the commands, its pipe and the list of the
// soundboards, only its user may open: every entry of their access lists,
// read back, names the user, and none is inherited from a parent's.
TEST(WindowsRemote, OnlyTheUserMayOpenThePipeAndTheList) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox);
    routeSoundToFolder(sandbox, sandbox.folder() + "/sound");
    Terminal console(sandbox, Wiring::AllOnTerminal, {}, wineInConsole(folder + "/wirbulak.exe"));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
    Transcript rights =
        runUnderWine(sandbox, sandbox.workDirectory(), {setting("PIPE_RIGHTS_EXE")});
    EXPECT_TRUE(exitedCleanly(rights)) << rights.output;
    std::vector<std::string> read = lines(rights.output);
    ASSERT_EQ(read.size(), 3u) << rights.output;
    std::string user = read[0].substr(0, read[0].find('\r'));
    ASSERT_EQ(user.compare(0, 4, "S-1-"), 0) << user;
    for (size_t i = 1; i < read.size(); i++) {
        std::string list = read[i].substr(0, read[i].find('\r'));
        SCOPED_TRACE(list);
        EXPECT_EQ(list.compare(0, 4, "D:P("), 0) << "the list is not its own";
        size_t entries = 0;
        for (size_t at = list.find('('); at != std::string::npos; at = list.find('(', at + 1)) {
            size_t end = list.find(')', at);
            ASSERT_NE(end, std::string::npos);
            std::string entry = list.substr(at, end - at);
            EXPECT_EQ(entry.substr(entry.rfind(';') + 1), user)
                << "an entry for another: " << entry;
            entries++;
        }
        EXPECT_GT(entries, 0u);
    }
    ASSERT_NO_FATAL_FAILURE(endAtTheExitScreen(console));
}

// Ctrl-C during a long clip stops the clip and the generator menu comes back
// and answers; Ctrl-C at the main menu then ends the program.
TEST(WindowsConsole, CtrlCStopsOnlyTheClip) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox), sound = sandbox.folder() + "/sound";
    routeSoundToFolder(sandbox, sound);
    ASSERT_TRUE(runShell("sox -n -r 22050 '" + folder + "/aud/dolary.mp3' synth 20 sine 500"));
    ASSERT_EQ(unlink((folder + "/aud/cebula.mp3").c_str()), 0);
    Terminal console(sandbox, Wiring::AllOnTerminal, {}, wineInConsole(folder + "/wirbulak.exe"));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "1\r"));
    ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep)) << printable(console.output);
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "2\r7\r"));
    ASSERT_TRUE(console.waitFor("Dolary", consoleStep));
    // A second of the clip has come out (22050 samples of two bytes each).
    ASSERT_TRUE(captureGrows(sound + "/1.wav", 44100)) << "the clip did not start";
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "\x03"));
    ASSERT_TRUE(console.waitFor("WIRBULAK GENERATOR", consoleStep))
        << "the soundboard ended: " << console.output;
    ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep));
    // A stopped clip says nothing of the next one: this one fails, and shows it.
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "2\r4\r"));
    ASSERT_TRUE(console.waitFor("wirbulak: cannot find aud\\cebula.mp3", consoleStep))
        << printable(console.output);
    ASSERT_TRUE(console.waitFor("Wcisnij przycisk...", consoleStep));
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "k"));
    ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep));
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "3\r"));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep)) << "the menu did not answer";
    usleep(500000);
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "\x03"));
    // Ended by Ctrl-C, as Windows says it: 0xC000013A, whose low byte Wine
    // passes on as the Unix status.
    int status = console.exitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0x3A)
        << "Ctrl-C did not end it: " << status;
    EXPECT_FALSE(console.waitFor("3 - KONIEC", 0));
    // The shell's prompt will start a line of its own: a line end follows
    // the menu's prompt.
    std::string end = console.unmatched();
    EXPECT_NE(end.find('\n', end.rfind('?')), std::string::npos) << printable(end);
    Capture clip = readCapture(sound + "/1.wav");
    EXPECT_GT(clip.seconds, 0.5);
    EXPECT_LT(clip.seconds, 10) << "the clip played on after Ctrl-C";
}

// Ctrl-C at any moment from the Enter that picks a clip to the clip's end
// stops that clip alone: while the screen is cleared, while the player
// starts, and while the sound plays. Every process on the console gets its
// own copy of a Ctrl-C, in no fixed order, so each moment is tried twice.
// The clip lasts ten minutes: the menu that comes back within a step's
// time comes back because the clip stopped.
TEST(WindowsConsole, CtrlCAtAnyMomentOfAClipStopsOnlyThatClip) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox);
    routeSoundToFolder(sandbox, sandbox.folder() + "/sound");
    ASSERT_TRUE(runShell("sox -n -r 22050 '" + folder + "/aud/dolary.mp3' synth 600 sine 500"));
    Terminal console(sandbox, Wiring::AllOnTerminal, {}, wineInConsole(folder + "/wirbulak.exe"));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "1\r"));
    // Milliseconds after the Enter: at once, while the title is drawn, while
    // the player's processes start, and while the sound plays.
    const int delays[] = {0, 10, 50, 100, 200, 350, 500, 800, 3000};
    for (int delay : delays) {
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE("Ctrl-C " + std::to_string(delay) + " ms after the Enter");
            ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep)) << printable(console.output);
            ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "2\r"));
            ASSERT_TRUE(console.waitFor("23 - WROC", consoleStep));
            ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "7\r"));
            // From the moment the console has taken the Enter (its echo), as
            // on Windows, where no key overtakes those typed before it. In a
            // Unix terminal the terminal's own Ctrl-C could overtake keys the
            // console has not read yet, and end the program at the prompt.
            ASSERT_TRUE(console.waitFor("7\r", consoleStep));
            usleep(delay * 1000);
            console.type("\x03");
            ASSERT_TRUE(console.waitFor("WIRBULAK GENERATOR", consoleStep))
                << "the generator menu did not come back: " << printable(console.unmatched());
        }
    }
    ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep));
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "3\r"));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
    ASSERT_NO_FATAL_FAILURE(endAtTheExitScreen(console));
}

// The console's title as Wine's console in a terminal sets it: the last one
// in what the console wrote.
std::string lastTitle(const std::string &output) {
    size_t at = output.rfind("\x1b]0;");
    if (at == std::string::npos)
        return "(none)";
    size_t end = output.find('\x07', at);
    return output.substr(at + 4, end == std::string::npos ? end : end - at - 4);
}

// Every way out of a console puts its title back: the exit screen (status
// 0), and Ctrl-C at a prompt and at a key wait, which end the program as
// Ctrl-C does (0xC000013A).
TEST(WindowsConsole, EveryWayOutPutsTheTitleBack) {
    const struct {
        const char *what;
        std::string keys, keyWait; // typed at the main menu; the key wait it reaches
        std::string key;           // typed there
        int status;                // the low byte Wine passes on
    } waysOut[] = {
        {"the exit screen", "3\r", "Wcisnij dowolny klawisz aby wyjsc...", "k", 0},
        {"Ctrl-C at a prompt", "", "", "\x03", 0x3A},
        {"Ctrl-C at a key wait", "2\r", "Wcisnij przycisk...", "\x03", 0x3A},
    };
    for (const auto &way : waysOut) {
        SCOPED_TRACE(way.what);
        Sandbox sandbox;
        std::string work = sandbox.workDirectory();
        ASSERT_NO_FATAL_FAILURE(placeBesideTheFakePlayer(sandbox));
        Terminal console(sandbox, Wiring::AllOnTerminal, {}, wineInConsole(work + "/wirbulak.exe"));
        ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
        EXPECT_EQ(lastTitle(console.output), "Wirbulak Zidaduziz");
        if (!way.keys.empty()) {
            ASSERT_NO_FATAL_FAILURE(typeInConsole(console, way.keys));
            ASSERT_TRUE(console.waitFor(way.keyWait, consoleStep)) << printable(console.output);
        }
        ASSERT_NO_FATAL_FAILURE(typeInConsole(console, way.key));
        int status = console.exitStatus();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == way.status) << status;
        EXPECT_NE(lastTitle(console.output), "Wirbulak Zidaduziz")
            << "the title was not put back: " << printable(console.output);
    }
}

// Users press Ctrl-C twice to be sure: a second Ctrl-C within half a second
// of the one that stopped a clip is part of that stop, and the program
// answers on; one that comes later ends it, as at any prompt.
TEST(WindowsConsole, ASecondCtrlCRightAfterAClipsStopIsPartOfIt) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox), sound = sandbox.folder() + "/sound";
    routeSoundToFolder(sandbox, sound);
    ASSERT_TRUE(runShell("sox -n -r 22050 '" + folder + "/aud/dolary.mp3' synth 600 sine 500"));
    Terminal console(sandbox, Wiring::AllOnTerminal, {}, wineInConsole(folder + "/wirbulak.exe"));
    ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
    ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "1\r"));
    int clip = 1; // the capture of each clip: 0.wav is the intro's
    for (int apart : {50, 150, 400, 700}) {
        SCOPED_TRACE(std::to_string(apart) + " ms apart");
        ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep)) << printable(console.output);
        ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "2\r"));
        ASSERT_TRUE(console.waitFor("23 - WROC", consoleStep));
        ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "7\r"));
        ASSERT_TRUE(captureGrows(sound + "/" + std::to_string(clip++) + ".wav", 4410))
            << "the clip did not start";
        console.type("\x03");
        usleep(apart * 1000);
        console.type("\x03");
        ASSERT_TRUE(console.waitFor("WIRBULAK GENERATOR", consoleStep))
            << "the generator menu did not come back: " << printable(console.unmatched());
        if (apart > 500) {
            int status = console.exitStatus();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0x3A) << status;
            return;
        }
        ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep));
        // Under Wine a Ctrl-C comes through the relay later than keys typed
        // after it: the next answer waits until the half second is over.
        usleep(600000);
        ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "3\r"));
        ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep)) << "the program ended";
        ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "1\r"));
    }
}

// The sandbox's soundboard, player and command interpreter, as Wine runs
// them: named in their command line, and with the sandbox in the command
// line or, for those started by a bare name, in the environment.
std::vector<pid_t> windowsProcessesOf(const Sandbox &sandbox) {
    std::string mark = sandbox.folder().substr(sandbox.folder().rfind('/') + 1);
    std::vector<pid_t> found;
    FILE *list = popen("ls /proc", "r");
    char entry[64];
    while (list != nullptr && fscanf(list, "%63s", entry) == 1) {
        pid_t pid = atoi(entry);
        if (pid <= 0)
            continue;
        std::string process = "/proc/" + std::string(entry);
        std::string commandLine = readFile(process + "/cmdline");
        bool ours = commandLine.find("wirbulak.exe") != std::string::npos ||
                    commandLine.find("play.exe") != std::string::npos ||
                    commandLine.find("cmd.exe") != std::string::npos;
        if (ours && commandLine.find("timeout") == std::string::npos &&
            (commandLine + readFile(process + "/environ")).find(mark) != std::string::npos)
            found.push_back(pid);
    }
    if (list != nullptr)
        pclose(list);
    return found;
}

// Whatever ends the first copy (a kill, as a task manager or a closing
// terminal does it) ends the soundboard behind it and its player at once:
// killed at a prompt and during a clip, a second later no process of it is
// left and no more sound comes.
TEST(WindowsConsole, KillingTheFirstCopyLeavesNothingRunning) {
    for (bool duringAClip : {false, true}) {
        SCOPED_TRACE(duringAClip ? "during a clip" : "at a prompt");
        Sandbox sandbox;
        std::string folder = unpackDownload(sandbox), sound = sandbox.folder() + "/sound";
        routeSoundToFolder(sandbox, sound);
        ASSERT_TRUE(runShell("sox -n -r 22050 '" + folder + "/aud/dolary.mp3' synth 600 sine 500"));
        // Started in its own folder (a clip goes through cmd.exe), by a shell
        // that stays, as the terminal does: its console must outlive the kill.
        std::vector<std::string> command = {"sh", "-c", "cd \"$0\" && \"$@\"; exec sleep 600",
                                            folder};
        for (const std::string &word : wineInConsole("wirbulak.exe"))
            command.push_back(word);
        Terminal console(sandbox, Wiring::AllOnTerminal, {}, command);
        ASSERT_TRUE(console.waitFor("3 - KONIEC", consoleStep));
        if (duringAClip) {
            ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "1\r"));
            ASSERT_TRUE(console.waitFor("3 - WROC", consoleStep));
            ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "2\r"));
            ASSERT_TRUE(console.waitFor("23 - WROC", consoleStep));
            ASSERT_NO_FATAL_FAILURE(typeInConsole(console, "7\r"));
            ASSERT_TRUE(captureGrows(sound + "/1.wav", 4410)) << "the clip did not start";
        }
        ASSERT_GE(windowsProcessesOf(sandbox).size(), 2u) << "not two copies and a player";
        std::string children = readFile("/proc/" + std::to_string(console.pid()) + "/task/" +
                                        std::to_string(console.pid()) + "/children");
        pid_t firstCopy = atoi(children.c_str());
        ASSERT_GT(firstCopy, 0) << "the first copy is not the shell's child";
        kill(firstCopy, SIGTERM);
        std::vector<pid_t> left = windowsProcessesOf(sandbox);
        for (int waited = 0; !left.empty() && waited < consoleStep; waited += 50) {
            usleep(50000);
            left = windowsProcessesOf(sandbox);
        }
        EXPECT_TRUE(left.empty())
            << left.size() << " processes left, the first "
            << (left.empty() ? "" : readFile("/proc/" + std::to_string(left[0]) + "/cmdline"));
        if (duringAClip) {
            struct stat before, after;
            ASSERT_EQ(stat((sound + "/1.wav").c_str(), &before), 0);
            sleep(1);
            ASSERT_EQ(stat((sound + "/1.wav").c_str(), &after), 0);
            EXPECT_EQ(after.st_size, before.st_size) << "the clip plays on";
        }
        for (pid_t pid : left)
            kill(pid, SIGKILL);
        console.sendSignal(SIGKILL);
        console.exitStatus();
    }
}

/* ---------------------------- Sound outputs ---------------------------- */

// The download unpacked into a sandbox, and the suite's PulseAudio server,
// which Wine plays to. A run records from its start: the soundboard on
// `input`, or play.exe alone, with `variable` (NAME=VALUE) set where it is
// not "".
struct DownloadOnAServer {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox);
    SoundServer &server = sharedServer(ServerKind::PulseAudio);

    Transcript run(const std::vector<std::string> &arguments, const std::string &input,
                   const std::string &variable) {
        server.record();
        std::vector<std::string> environment = server.environment();
        if (!variable.empty())
            environment.push_back(variable);
        return runUnderWine(sandbox, folder, arguments, arguments[0] == "wirbulak.exe" ? input : "",
                            environment);
    }
};

// The suite's PulseAudio server, which Wine's PulseAudio driver
// shows as waveOut devices named by the sinks' descriptions (and one more,
// "PulseAudio", that follows the server's default).
TEST(WindowsDevices, PlaysOnTheOutputNamedAndNowhereElse) {
    const std::string input = "1\n2\n7\n3\n3\n";
    Sandbox posix;
    std::string expected = asWindowsWritesIt(withoutPlayerMarkers(posix.run(input).output));
    // cmd's `set WIRBULAK_DEVICE="CABLE Input"` keeps the quotes in the value.
    const struct {
        std::vector<std::string> arguments;
        const char *variable; // WIRBULAK_DEVICE, if set
        const char *heardOn, *silent;
    } cases[] = {
        {{"wirbulak.exe", "--device", "CABLE Input"}, nullptr, "cable", "speakers"},
        {{"wirbulak.exe", "-d", "cable"}, nullptr, "cable", "speakers"},
        {{"wirbulak.exe"}, "\"CABLE Input\"", "cable", "speakers"},
        {{"wirbulak.exe"}, nullptr, "speakers", "cable"},
        // The intro, the longer clip: Wine may drop the last moment of a
        // sound that a program started cold plays before it ends.
        {{"play.exe", "-d", "CABLE Input", "aud/intro.mp3"}, nullptr, "cable", "speakers"},
        {{"play.exe", "aud/intro.mp3"}, "\"cable\"", "cable", "speakers"},
    };
    for (const auto &c : cases) {
        std::string variable = c.variable ? std::string("WIRBULAK_DEVICE=") + c.variable : "";
        SCOPED_TRACE(quotedWords(c.arguments) + " " + variable);
        DownloadOnAServer download;
        ASSERT_TRUE(download.server.started()) << "PulseAudio did not start";
        Transcript transcript = download.run(c.arguments, input, variable);
        EXPECT_EQ(transcript.output, c.arguments[0] == "wirbulak.exe" ? expected : "");
        EXPECT_TRUE(exitedCleanly(transcript));
        EXPECT_GT(download.server.loudest(c.heardOn), 0.1) << "no sound on " << c.heardOn;
        EXPECT_EQ(download.server.loudest(c.silent), 0) << "sound on " << c.silent;
    }
}

// A second output plays every clip too, decoded once and queued on both
// devices together, each at its own volume: 50 gives half the amplitude of
// 100.
TEST(WindowsDevices, PlaysOnBothOutputsTogetherEachAtItsVolume) {
    const std::string input = "1\n2\n7\n3\n3\n";
    const struct {
        std::vector<std::string> arguments;
        const char *variable; // WIRBULAK_MONITOR, if set
        const char *quieter;  // at 50, the other at 100
    } cases[] = {
        {{"wirbulak.exe", "-d", "cable", "--monitor", "--monitor-volume=50"}, nullptr, "speakers"},
        {{"wirbulak.exe", "--volume=50"}, "\"CABLE Input\"", "speakers"},
        {{"play.exe", "--monitor=cable", "--monitor-volume=50", "aud/intro.mp3"}, nullptr, "cable"},
    };
    for (const auto &c : cases) {
        std::string variable = c.variable ? std::string("WIRBULAK_MONITOR=") + c.variable : "";
        SCOPED_TRACE(quotedWords(c.arguments) + " " + variable);
        DownloadOnAServer download;
        ASSERT_TRUE(download.server.started()) << "PulseAudio did not start";
        Transcript transcript = download.run(c.arguments, input, variable);
        EXPECT_TRUE(exitedCleanly(transcript)) << transcript.output;
        expectBothOutputs(download.server, c.quieter);
    }
}

// Both programs list the outputs; a name that is no output's is refused
// before any screen or sound, by the soundboard and by play.exe alone, and
// without a sound device there is nothing to choose from.
TEST(WindowsDevices, ListsTheOutputsAndRefusesAnUnknownOne) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox);
    SoundServer &server = sharedServer(ServerKind::PulseAudio);
    ASSERT_TRUE(server.started()) << "PulseAudio did not start";
    for (const char *program : {"wirbulak.exe", "play.exe"}) {
        SCOPED_TRACE(program);
        Transcript list =
            runUnderWine(sandbox, folder, {program, "--list-devices"}, "", server.environment());
        EXPECT_NE(list.output.find("* PulseAudio\r\n"), std::string::npos) << list.output;
        EXPECT_NE(list.output.find("  CABLE Input\r\n"), std::string::npos) << list.output;
        EXPECT_NE(list.output.find("  Speakers\r\n"), std::string::npos) << list.output;
        EXPECT_TRUE(WIFEXITED(list.status) && WEXITSTATUS(list.status) == 0);
    }
    server.record();
    const struct {
        std::vector<std::string> command;
        std::string message;
    } refusals[] = {
        {{"wirbulak.exe", "--device", "nosuch"},
         "wirbulak: no sound output named 'nosuch'\r\nTry 'wirbulak --list-devices'.\r\n"},
        {{"play.exe", "--device", "nosuch", "aud/dolary.mp3"},
         "play.exe: no sound output named 'nosuch'\r\nTry 'play.exe --list-devices'.\r\n"},
    };
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(refusal.command[0]);
        Transcript transcript =
            runUnderWine(sandbox, folder, refusal.command, "3\n", server.environment());
        EXPECT_EQ(transcript.output, refusal.message);
        EXPECT_TRUE(WIFEXITED(transcript.status) && WEXITSTATUS(transcript.status) == 2);
    }
    EXPECT_EQ(server.loudest("speakers"), 0);
    EXPECT_EQ(server.loudest("cable"), 0);
    // No server to be found, and ALSA's default device a sound card that is
    // not there.
    writeFile(sandbox.folder() + "/.asoundrc", "pcm.!default {\n    type hw\n    card 9\n}\n",
              0644);
    Transcript none = runUnderWine(sandbox, folder, {"wirbulak.exe", "--list-devices"});
    EXPECT_EQ(none.output,
              "wirbulak: no sound output: no sound device, or its driver is not running\r\n");
    EXPECT_TRUE(WIFEXITED(none.status) && WEXITSTATUS(none.status) == 1);
}

/* ---------------------------- Loudness --------------------------------- */

// A clip's loudness and true peak as a cache has them.
struct Figures {
    double integrated = 0, truePeak = 0;
};

// The measures of a cache file by the name of each file measured (what
// follows its path's last slash or backslash), of the files under `under`
// alone (as the cache names them), the last line of each winning.
std::map<std::string, Figures> measuresIn(const std::string &cache, const std::string &under) {
    std::map<std::string, Figures> measures;
    for (const std::string &line : lines(readFile(cache))) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, '\t');)
            fields.push_back(field);
        if (fields.size() != 7 || fields[6].compare(0, under.size(), under) != 0)
            continue;
        std::string name = fields[6].substr(fields[6].find_last_of("/\\") + 1);
        measures[name] = {atof(fields[4].c_str()), atof(fields[5].c_str())};
    }
    return measures;
}

// play.exe's cache, %LOCALAPPDATA%\wirbulak\loudness, in the prefix that
// every test shares: a test reads the lines of its own files alone.
std::string windowsCache() {
    std::string users = WinePrefix::path + "/drive_c/users/", user;
    DIR *folder = opendir(users.c_str());
    for (dirent *entry; folder != nullptr && (entry = readdir(folder)) != nullptr;)
        if (entry->d_name[0] != '.' && strcmp(entry->d_name, "Public") != 0)
            user = entry->d_name;
    if (folder != nullptr)
        closedir(folder);
    return users + user + "/AppData/Local/wirbulak/loudness";
}

// The environment of a Wine run in which every clip is levelled.
std::vector<std::string> levelled(std::vector<std::string> environment) {
    environment.erase(std::remove(environment.begin(), environment.end(), asRecorded),
                      environment.end());
    return environment;
}

// The POSIX build's measures of the files, as dolary.mp3 and cebula.mp3.
std::map<std::string, Figures> posixMeasures(const std::string &loud, const std::string &quiet) {
    Sandbox posix;
    posix.setVariable("WIRBULAK_AS_RECORDED", nullptr);
    std::string aud = posix.workDirectory() + "/aud",
                cache = posix.folder() + "/.cache/wirbulak/loudness";
    EXPECT_TRUE(runShell("cp '" + loud + "' '" + aud + "/dolary.mp3' && cp '" + quiet + "' '" +
                         aud + "/cebula.mp3'"));
    for (const char *clip : {"dolary", "cebula"})
        posix.runCommand("", {WIRBULAK_PATH, std::string("--play=") + clip}, posix.environment());
    // Measured for the next time, in the background.
    for (int tries = 0; tries < 1000 && measuresIn(cache, aud).size() < 2; tries++)
        usleep(10000);
    return measuresIn(cache, aud);
}

// The soundboard measures its clips ahead, the user's own among them, from
// Windows' decoder with the POSIX build's meter: the same figures as the
// POSIX build's, within 0.1 LU. A file changed since is measured again; with
// --as-recorded nothing is measured.
TEST(WindowsLevels, TheSoundboardMeasuresItsClipsAheadAsThePosixBuildDoes) {
    Sandbox windows;
    std::string folder = unpackDownload(windows), sound = windows.folder() + "/sound";
    std::string aud = windows.workDirectory() + "/aud", cache = windowsCache();
    routeSoundToFolder(windows, sound);
    ASSERT_TRUE(runShell("mkdir -p '" + aud + "' && cd '" + aud +
                         "' && sox -n dolary.mp3 synth 1 sine 440 vol 0.5 && "
                         "sox -n cebula.mp3 synth 1.5 sine 300 vol 0.05"));
    // Only the intro plays: the user's clips are measured ahead, or not at all.
    auto soundboard = [&](const std::vector<std::string> &options) {
        std::vector<std::string> command = {folder + "/wirbulak.exe"};
        command.insert(command.end(), options.begin(), options.end());
        Transcript transcript = runUnderWineIn(windows, windows.workDirectory(), command, "3\n",
                                               levelled(wineEnvironment(windows)));
        EXPECT_TRUE(exitedCleanly(transcript)) << transcript.output;
    };
    soundboard({"--as-recorded"});
    EXPECT_TRUE(measuresIn(cache, windowsPath(aud)).empty()) << readFile(cache);

    soundboard({});
    std::map<std::string, Figures> windowsFigures = measuresIn(cache, windowsPath(aud));
    std::map<std::string, Figures> posixFigures =
        posixMeasures(aud + "/dolary.mp3", aud + "/cebula.mp3");
    for (const char *clip : {"dolary.mp3", "cebula.mp3"}) {
        SCOPED_TRACE(clip);
        ASSERT_EQ(windowsFigures.count(clip), 1u) << "not measured ahead: " << readFile(cache);
        ASSERT_EQ(posixFigures.count(clip), 1u) << "the POSIX build did not measure it";
        EXPECT_NEAR(windowsFigures[clip].integrated, posixFigures[clip].integrated, 0.1);
        EXPECT_NEAR(windowsFigures[clip].truePeak, posixFigures[clip].truePeak, 0.1);
    }

    double before = windowsFigures["dolary.mp3"].integrated;
    ASSERT_TRUE(runShell("cd '" + aud + "' && sox -n dolary.mp3 synth 1 sine 440 vol 0.25"));
    soundboard({});
    EXPECT_NEAR(measuresIn(cache, windowsPath(aud))["dolary.mp3"].integrated, before - 6.0, 0.5)
        << "the changed file was not measured again";
}

// A loud and a quiet clip of the user's own sound on a real server's sink
// within 1 LU of each other (the same tone, so within 1 dB of RMS) once
// measured: the first time, a clip plays as recorded and is measured as it
// plays. As recorded, by option or variable, they stay 14 dB apart.
TEST(WindowsLevels, ALoudAndAQuietClipSoundAsLoudOnTheSink) {
    DownloadOnAServer download;
    ASSERT_TRUE(download.server.started()) << "PulseAudio did not start";
    ASSERT_TRUE(runShell("cd '" + download.folder +
                         "/aud' && sox -n loud.mp3 synth 1.5 sine 440 vol 0.5 && "
                         "sox -n quiet.mp3 synth 1.5 sine 440 vol 0.1"));
    auto heard = [&](const std::vector<std::string> &options, const std::string &variable) {
        std::vector<std::string> arguments = {"play.exe"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        download.server.record();
        std::vector<std::string> environment = levelled(wineEnvironment(download.sandbox));
        for (const std::string &more : download.server.environment())
            environment.push_back(more);
        if (!variable.empty())
            environment.push_back(variable);
        Transcript transcript =
            runUnderWineIn(download.sandbox, download.folder, arguments, "", environment);
        EXPECT_TRUE(exitedCleanly(transcript)) << transcript.output;
        return download.server.heard("speakers").rms;
    };
    auto apart = [](double a, double b) { return 20 * std::log10(a / b); };
    double first = heard({"aud/loud.mp3"}, ""), quietFirst = heard({"aud/quiet.mp3"}, "");
    EXPECT_NEAR(apart(first, quietFirst), 14.0, 1.0) << "not as recorded the first time";
    double loud = heard({"aud/loud.mp3"}, ""), quiet = heard({"aud/quiet.mp3"}, "");
    ASSERT_GT(quiet, 0) << "the quiet one was not heard";
    EXPECT_NEAR(apart(loud, quiet), 0.0, 1.0)
        << "the loud one at " << loud << ", the quiet one at " << quiet;
    EXPECT_NEAR(apart(heard({"--as-recorded", "aud/loud.mp3"}, ""),
                      heard({"--as-recorded", "aud/quiet.mp3"}, "")),
                14.0, 1.0);
    EXPECT_NEAR(apart(heard({"aud/loud.mp3"}, asRecorded), heard({"aud/quiet.mp3"}, asRecorded)),
                14.0, 1.0);
}

/* ---------------------------- play.exe alone --------------------------- */

std::string sox(const std::string &folder, const std::string &file, const std::string &options) {
    EXPECT_TRUE(runShell("cd '" + folder + "' && sox -n " + options + " " + file +
                         " synth 2 sine 300-900"));
    return readFile(folder + "/" + file);
}

// An MP3 file made by LAME with `options` from two seconds of a sweep made
// by SoX with `soxOptions`.
std::string lame(const std::string &folder, const std::string &file, const std::string &soxOptions,
                 const std::string &options) {
    EXPECT_TRUE(runShell("cd '" + folder + "' && sox -n " + soxOptions +
                         " source.wav synth 2 sine 300-900 && lame --quiet " + options +
                         " source.wav " + file));
    return readFile(folder + "/" + file);
}

// An ID3v2.3 tag of `size` bytes, padding included, whose contents hold a
// chain of what look like MP3 frame headers, as a picture may.
std::string id3v2Tag(size_t size) {
    std::string body(size - 10, '\0');
    for (size_t at = 0; at + 4 < body.size() / 2; at += 417)
        body.replace(at, 4, "\xff\xfb\x90\x64");
    std::string tag = "ID3\x03";
    tag += '\0';
    tag += '\0';
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += static_cast<char>(((size - 10) >> shift) & 0x7f);
    return tag + body;
}

// What taggers append: an APE tag and an ID3v1 tag, with stray 0xFF bytes.
std::string tagsAtTheEnd() {
    std::string ape = "APETAGEX" + std::string(24, '\xff');
    std::string id3v1 = "TAG" + std::string(125, '\xff');
    return ape + id3v1;
}

// Bytes that only look random, the same on every run.
// With `falseSyncs`, the first two bytes of a frame header every so often.
std::string noise(size_t size, bool falseSyncs = false) {
    std::string bytes;
    uint32_t state = 12345;
    while (bytes.size() < size) {
        state = state * 1103515245 + 12345;
        bytes += static_cast<char>(state >> 23);
        if (falseSyncs && bytes.size() % 97 == 0)
            bytes += "\xff\xfb";
    }
    return bytes;
}

// A file for play.exe: one of the download's demo clips, or one made here.
struct PlayerFile {
    const char *what;
    const char *demoClip;
    std::function<std::string(const std::string &folder)> content; // made in that folder
};

const PlayerFile goodFiles[] = {
    {"a demo clip", "aud/dolary.mp3", nullptr},
    {"the longest demo clip", "aud/francesinha.mp3", nullptr},
    {"44.1 kHz stereo", nullptr,
     [](const std::string &f) { return sox(f, "s.mp3", "-r 44100 -c 2"); }},
    {"48 kHz stereo", nullptr,
     [](const std::string &f) { return sox(f, "s.mp3", "-r 48000 -c 2"); }},
    {"32 kHz mono at 320 kbit/s", nullptr,
     [](const std::string &f) { return sox(f, "s.mp3", "-r 32000 -c 1 -C 320"); }},
    {"VBR with a Xing frame", nullptr,
     [](const std::string &f) { return sox(f, "s.mp3", "-r 44100 -c 2 -C -4.2"); }},
    {"MPEG-2 at 16 kHz", nullptr,
     [](const std::string &f) { return sox(f, "s.mp3", "-r 16000 -c 1"); }},
    {"MPEG-2.5 at 8 kHz", nullptr,
     [](const std::string &f) { return sox(f, "s.mp3", "-r 8000 -c 1"); }},
    {"a large ID3v2 tag", nullptr,
     [](const std::string &f) { return id3v2Tag(300000) + sox(f, "s.mp3", "-r 44100 -c 2"); }},
    {"tags at both ends", nullptr,
     [](const std::string &f) {
         return id3v2Tag(4096) + sox(f, "s.mp3", "-r 22050 -c 1") + tagsAtTheEnd();
     }},
    {"LAME with CRC, its Info frame behind the checksum", nullptr,
     [](const std::string &f) { return lame(f, "s.mp3", "-r 44100 -c 2", "-p"); }},
    {"LAME VBR at 16 kHz", nullptr,
     [](const std::string &f) { return lame(f, "s.mp3", "-r 16000 -c 1", "-V 4"); }},
    {"free format", nullptr,
     [](const std::string &f) { return lame(f, "s.mp3", "-r 44100 -c 2", "--freeformat -b 200"); }},
    {"a truncated file", nullptr,
     [](const std::string &f) {
         std::string whole = sox(f, "s.mp3", "-r 44100 -c 2");
         return whole.substr(0, whole.size() * 3 / 5 + 77);
     }},
};

TEST(WindowsPlayer, PlaysEachFileWholeAndEndsWithStatus0) {
    for (const PlayerFile &file : goodFiles) {
        SCOPED_TRACE(file.what);
        Sandbox sandbox;
        std::string folder = unpackDownload(sandbox), sound = sandbox.folder() + "/sound";
        routeSoundToFolder(sandbox, sound);
        std::string clip = sandbox.workDirectory() + "/clip.mp3";
        if (file.demoClip != nullptr)
            clip = folder + "/" + file.demoClip;
        else
            writeFile(clip, file.content(sandbox.workDirectory()), 0644);

        Transcript transcript = runUnderWine(sandbox, folder, {"play.exe", clip});
        EXPECT_EQ(transcript.output, "");
        EXPECT_TRUE(exitedCleanly(transcript)) << "status " << transcript.status;
        expectWholeClip(readCapture(sound + "/0.wav"), clip);
    }
}

struct BadFile {
    const char *what;
    std::function<std::string(const std::string &folder)> content; // nullptr: no file
    const char *reason;
};

const BadFile badFiles[] = {
    {"a missing file", nullptr, "No such file or directory"},
    {"an empty file", [](const std::string &) { return std::string(); }, "empty file"},
    {"random bytes", [](const std::string &) { return noise(200000); },
     "no MP3 audio frames in it"},
    {"random bytes with many false syncs", [](const std::string &) { return noise(100000, true); },
     "no MP3 audio frames in it"},
    {"an MP2 file renamed",
     [](const std::string &f) {
         EXPECT_TRUE(runShell("cd '" + f + "' && sox -n -r 44100 -c 2 s.wav synth 1 sine 440 && " +
                              "twolame --quiet s.wav s.mp2"));
         return readFile(f + "/s.mp2");
     },
     "no MP3 audio frames in it"},
    {"a WAV file renamed", [](const std::string &f) { return sox(f, "s.wav", "-r 44100 -c 2"); },
     "no MP3 audio frames in it"},
    {"a text renamed",
     [](const std::string &) { return std::string("Dolary\r\n\xff\xfb\x90\x64 no more\r\n"); },
     "no MP3 audio frames in it"},
    {"only an ID3v2 tag", [](const std::string &) { return id3v2Tag(8192); },
     "no MP3 audio frames in it"},
};

TEST(WindowsPlayer, SaysWhyAFileCannotBePlayedAndEndsWithStatus1) {
    for (const BadFile &file : badFiles) {
        SCOPED_TRACE(file.what);
        Sandbox sandbox;
        std::string folder = unpackDownload(sandbox), sound = sandbox.folder() + "/sound";
        routeSoundToFolder(sandbox, sound);
        if (file.content)
            writeFile(sandbox.workDirectory() + "/clip.mp3", file.content(sandbox.workDirectory()),
                      0644);

        Transcript transcript =
            runUnderWine(sandbox, sandbox.workDirectory(), {folder + "/play.exe", "clip.mp3"});
        EXPECT_EQ(transcript.output, std::string("play.exe: clip.mp3: ") + file.reason + "\r\n");
        EXPECT_TRUE(WIFEXITED(transcript.status) && WEXITSTATUS(transcript.status) == 1);
        EXPECT_EQ(access((sound + "/0.wav").c_str(), F_OK), -1) << "it opened the device";
    }
}

// Two files of different formats joined into one, as people do: each part
// comes out whole at its own speed, on a device opened anew for it, also
// where only the channels change.
struct JoinCase {
    const char *what;
    const char *firstSox, *firstLame, *secondSox, *secondLame;
};

const JoinCase joinCases[] = {
    {"another rate and channels", "-r 44100 -c 2", "-V 2", "-r 22050 -c 1", "-b 64"},
    {"mono, then stereo at the same rate", "-r 22050 -c 1", "-b 64", "-r 22050 -c 2", "-b 96"},
};

TEST(WindowsPlayer, PlaysEachPartOfAJoinedFileAtItsOwnSpeed) {
    for (const JoinCase &c : joinCases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        std::string folder = unpackDownload(sandbox), sound = sandbox.folder() + "/sound";
        std::string work = sandbox.workDirectory();
        routeSoundToFolder(sandbox, sound);
        std::string first = lame(work, "first.mp3", c.firstSox, c.firstLame);
        std::string second = lame(work, "second.mp3", c.secondSox, c.secondLame);
        writeFile(work + "/joined.mp3", first + id3v2Tag(2048) + second, 0644);

        Transcript transcript = runUnderWine(sandbox, work, {folder + "/play.exe", "joined.mp3"});
        EXPECT_EQ(transcript.output, "");
        EXPECT_TRUE(exitedCleanly(transcript)) << "status " << transcript.status;
        expectWholeClip(readCapture(sound + "/0.wav"), work + "/first.mp3");
        expectWholeClip(readCapture(sound + "/1.wav"), work + "/second.mp3");
    }
}

// Any name that Windows can hold opens, whatever the code page; an error
// names the file as it was given.
TEST(WindowsPlayer, TakesFileNamesWithAnyLetters) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox), sound = sandbox.folder() + "/sound";
    routeSoundToFolder(sandbox, sound);
    const std::string name = "zażółć-gęślą-jaźń.mp3";
    ASSERT_TRUE(runShell("cp '" + folder + "/aud/dolary.mp3' '" + sandbox.workDirectory() + "/" +
                         name + "'"));
    Transcript played =
        runUnderWine(sandbox, sandbox.workDirectory(), {folder + "/play.exe", name});
    EXPECT_EQ(played.output, "");
    EXPECT_TRUE(exitedCleanly(played));
    expectWholeClip(readCapture(sound + "/0.wav"), folder + "/aud/dolary.mp3");

    Transcript missing =
        runUnderWine(sandbox, sandbox.workDirectory(), {folder + "/play.exe", "brak-żółwia.mp3"});
    EXPECT_EQ(missing.output, "play.exe: brak-żółwia.mp3: No such file or directory\r\n");
}

// Every run ends as cleanly as the sound: everything opened is closed
// before the exit, so no run fails after its clip has played.
TEST(WindowsPlayer, EndsWithStatus0EveryTime) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox);
    routeSound(sandbox, "cat > /dev/null\n", "raw");
    ASSERT_TRUE(runShell("cd '" + sandbox.workDirectory() + "' && sox -n -r 22050 short.mp3 " +
                         "synth 0.1 sine 440"));
    std::string command = "for run in $(seq 200); do " + setting("WINE") + " '" + folder +
                          "/play.exe' short.mp3 || echo \"run $run: status $?\"; done";
    Transcript runs = sandbox.runCommand("", {"sh", "-c", command}, wineEnvironment(sandbox),
                                         sandbox.workDirectory());
    EXPECT_EQ(runs.output, "");
}

TEST(WindowsPlayer, SaysSoWithoutAnAudioDevice) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox);
    writeFile(sandbox.folder() + "/.asoundrc", "pcm.!default {\n    type hw\n    card 9\n}\n",
              0644);
    Transcript transcript = runUnderWine(sandbox, folder, {"play.exe", "aud/dolary.mp3"});
    EXPECT_EQ(transcript.output, "play.exe: aud/dolary.mp3: no audio device to play it on\r\n");
    EXPECT_TRUE(WIFEXITED(transcript.status) && WEXITSTATUS(transcript.status) == 1);
}

// Its usage and version as a Windows user asks for them, with status 0;
// without a file, or with arguments it does not take, what was wrong and
// then the usage, with status 2, as is a volume out of 0..100. A folder is
// called a folder.
TEST(WindowsPlayer, AnswersItsHelpAndVersion) {
    const std::string usage = "usage: play.exe [--device NAME | -d NAME] [--monitor[=NAME]]\r\n"
                              "                [--volume=PERCENT] [--monitor-volume=PERCENT]\r\n"
                              "                [--as-recorded] FILE\r\n"
                              "       play.exe --measure FILE...\r\n"
                              "       play.exe --list-devices\r\n";
    const std::string badVolume = "play.exe: volume '150' is not a whole number from 0 to 100";
    const struct {
        std::vector<std::string> arguments;
        const char *variable; // set in the environment, if any
        std::string start;    // what the output starts with
        int status;
    } cases[] = {
        {{"/?"}, nullptr, usage + "Plays one MP3 file", 0},
        {{"-h"}, nullptr, usage + "Plays one MP3 file", 0},
        {{"--help"}, nullptr, usage + "Plays one MP3 file", 0},
        {{"--version"}, nullptr, "play.exe " PROJECT_VERSION_TEXT "\r\n", 0},
        {{}, nullptr, "play.exe: missing file name\r\n" + usage, 2},
        {{"--measure"}, nullptr, "play.exe: missing file name\r\n" + usage, 2},
        {{"--volume", "50", "aud/intro.mp3"},
         nullptr,
         "play.exe: missing volume after '--volume' (--volume=PERCENT)\r\n" + usage,
         2},
        {{"aud/intro.mp3", "aud/dolary.mp3"},
         nullptr,
         "play.exe: one file at a time\r\n" + usage,
         2},
        {{"--bogus", "aud/intro.mp3"},
         nullptr,
         "play.exe: unknown option '--bogus'\r\n" + usage,
         2},
        {{"aud/intro.mp3", "-d"},
         nullptr,
         "play.exe: missing sound output after '-d'\r\n" + usage,
         2},
        {{"--volume=150", "aud/intro.mp3"}, nullptr, badVolume + "\r\n", 2},
        {{"aud"}, nullptr, "play.exe: aud: a folder, not a file\r\n", 1},
        // Broken at a space to fit 80 columns, as every message is.
        {{"aud/intro.mp3"},
         "WIRBULAK_MONITOR_VOLUME=150",
         "play.exe: volume '150' (WIRBULAK_MONITOR_VOLUME) is not a whole number from 0\r\nto 100\r\n",
         2},
    };
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "no argument" : quotedWords(c.arguments));
        std::vector<std::string> command = {"play.exe"};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        std::vector<std::string> variables;
        if (c.variable != nullptr)
            variables.push_back(c.variable);
        Transcript transcript = runUnderWine(sandbox, folder, command, "", variables);
        EXPECT_EQ(transcript.output.compare(0, c.start.size(), c.start), 0) << transcript.output;
        EXPECT_TRUE(WIFEXITED(transcript.status) && WEXITSTATUS(transcript.status) == c.status)
            << transcript.status;
    }
}

// Stopped by Ctrl-C, play.exe says so by its status, 0xC000013A (its low
// byte under Wine), never 0: a caller must not take a stopped clip for one
// played to its end.
TEST(WindowsPlayer, StoppedByCtrlCEndsWithTheStatusOfCtrlC) {
    Sandbox sandbox;
    std::string folder = unpackDownload(sandbox), sound = sandbox.folder() + "/sound";
    routeSoundToFolder(sandbox, sound);
    ASSERT_TRUE(runShell("sox -n -r 22050 '" + folder + "/long.mp3' synth 600 sine 500"));
    Terminal console(sandbox, Wiring::AllOnTerminal, {},
                     wineInConsole(folder + "/play.exe", folder + "/long.mp3"));
    ASSERT_TRUE(captureGrows(sound + "/0.wav", 44100)) << "the clip did not start";
    console.type("\x03");
    int status = console.exitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0x3A) << status;
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new WinePrefix);
    return RUN_ALL_TESTS();
}
