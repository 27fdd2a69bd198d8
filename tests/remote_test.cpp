// Clips asked for from outside: `wirbulak --play`, `--stop` and --list-clips,
// alone and handed to a soundboard running in a pseudo-terminal, over its
// real socket.

#include "expected.h"
#include "harness.h"
#include "printable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string clear = "\x1b[H\x1b[2J";
const std::string line = "-----------------------------------------------------\r\n";
const std::string mainPrompt = "3 - KONIEC\r\n\r\n? ";
const std::string generatorPrompt = "3 - WROC\r\n\r\n? ";
const std::string dolaryScreen = clear + line + "Dolary\r\n" + line;

// A sandbox whose commands find one another in a runtime folder of its own.
struct CommandSandbox : Sandbox {
    CommandSandbox() {
        runtime = folder() + "/runtime";
        mkdir(runtime.c_str(), 0700);
        setVariable("XDG_RUNTIME_DIR", runtime.c_str());
        playUntilReleased(release());
    }
    // Ends the clip that plays (every clip but the intro plays until then).
    void releaseClip() const { writeFile(release(), "", 0644); }
    std::string release() const { return folder() + "/release"; }
    std::string socket() const { return runtime + "/wirbulak/socket"; }
    std::string runtime;
};

int exitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

size_t countOf(const std::vector<std::string> &lines, const std::string &line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// A client that talks to the socket itself, as a key daemon or a stranger
// could.
int connectTo(const std::string &path) {
    int connection = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(connection, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        close(connection);
        return -1;
    }
    return connection;
}

// What the soundboard says until it closes the connection (or 5 s pass).
std::string answerOf(int connection) {
    std::string answer;
    char buffer[256];
    struct pollfd ready = {connection, POLLIN, 0};
    while (poll(&ready, 1, 5000) == 1) {
        ssize_t count = read(connection, buffer, sizeof buffer);
        if (count <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(count));
    }
    return answer;
}

// A client of the user `nobody` that talks to the socket itself: what it
// got, where it could connect. With `ourGroup`, its group is the test's own.
std::string answerToStranger(const std::string &path, const std::string &sent,
                             bool ourGroup = false) {
    int ends[2];
    if (pipe(ends) != 0)
        return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        struct passwd *nobody = getpwnam("nobody");
        gid_t group = ourGroup ? getgid() : nobody != nullptr ? nobody->pw_gid : 0;
        if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(group) != 0 ||
            setuid(nobody->pw_uid) != 0)
            _exit(1);
        int connection = connectTo(path);
        std::string answer = "no connection";
        if (connection >= 0 && send(connection, sent.data(), sent.size(), MSG_NOSIGNAL) >= 0)
            answer = answerOf(connection);
        if (answer.empty())
            answer = "connected, and no answer";
        if (write(ends[1], answer.data(), answer.size()) < 0)
            _exit(1);
        _exit(0);
    }
    close(ends[1]);
    std::string answer = answerOf(ends[0]);
    close(ends[0]);
    waitpid(child, nullptr, 0);
    return answer;
}

// The processor time that the process has had so far, in seconds.
double processorSeconds(pid_t process) {
    std::string stat = readFile("/proc/" + std::to_string(process) + "/stat");
    size_t end = stat.rfind(')');
    unsigned long user = 0, system = 0;
    if (end == std::string::npos ||
        sscanf(stat.c_str() + end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
               &user, &system) != 2)
        return -1;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// From its start to the main menu, where the soundboard listens.
void reachMainMenu(Terminal &terminal) {
    ASSERT_TRUE(terminal.waitFor(mainPrompt)) << printable(terminal.output);
}

// Asks for clip 7 from a second command and sees it on the soundboard's
// screen, then lets it end: the command says it played.
void playDolaryFromOutside(const CommandSandbox &sandbox, Terminal &terminal) {
    Command command(sandbox, {"--play=7"});
    ASSERT_TRUE(terminal.waitFor(dolaryScreen)) << printable(terminal.unmatched());
    ASSERT_TRUE(terminal.waitFor("[play aud/dolary.mp3]\r\n"));
    sandbox.releaseClip();
    Transcript transcript = command.finish();
    EXPECT_EQ(exitCode(transcript.status), 0) << transcript.output;
    // The player's messages reach the command too.
    EXPECT_EQ(transcript.output, "[play aud/dolary.mp3]\n");
}

/* ---------------------------- Without a soundboard --------------------- */

TEST(Remote, ListClipsGivesNumberNameAndTitle) {
    Sandbox sandbox;
    Transcript transcript =
        sandbox.runCommand("", {WIRBULAK_PATH, "--list-clips"}, sandbox.environment());
    std::string expected;
    for (const ExpectedClip &clip : expectedClips) {
        std::string file = clip.file, title = clip.title;
        title.pop_back();
        std::replace(title.begin(), title.end(), '\n', ' ');
        expected += std::to_string(clip.number) + "\t" + file.substr(4, file.size() - 8) + "\t" +
                    title + "\n";
    }
    EXPECT_EQ(transcript.output, expected);
    EXPECT_EQ(exitCode(transcript.status), 0);
}

// With no soundboard the command plays the clip itself, drawing nothing.
TEST(Remote, PlayAloneTakesANumberANameOrRandom) {
    // As "Losuj!" picks in the second that faketime holds (1767225600).
    srand(1767225600u);
    std::string randomFile = expectedClips[rand() % 22].file;
    const struct {
        std::string clip, file;
    } cases[] = {{"7", "aud/dolary.mp3"},
                 {"22", "aud/pig.mp3"},
                 {"dolary", "aud/dolary.mp3"},
                 {"pig", "aud/pig.mp3"}, // the last clip, by its name
                 {"sprzedales_sie", "aud/sprzedales_sie.mp3"},
                 {"random", randomFile}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clip);
        Sandbox sandbox;
        Transcript transcript = sandbox.runCommand(
            "", {"faketime", "-f", "2026-01-01 00:00:00", WIRBULAK_PATH, "--play=" + c.clip},
            sandbox.environment());
        EXPECT_EQ(transcript.output, "[play " + c.file + "]\n");
        EXPECT_EQ(exitCode(transcript.status), 0);
        EXPECT_EQ(sandbox.playerLog(), std::vector<std::string>{"<-q><" + c.file + ">"});
    }
}

TEST(Remote, RefusalsComeBeforeAnySound) {
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--play=0"}, "wirbulak: no clip '0'"},
        {{"--play=23"}, "wirbulak: no clip '23'"},
        {{"--play=07"}, "wirbulak: no clip '07'"},
        {{"--play=Dolary"}, "wirbulak: no clip 'Dolary'"},
        {{"--play="}, "wirbulak: no clip ''"},
        {{"--play"}, "wirbulak: missing clip after '--play'"},
        {{"--play=7", "--stop"}, "wirbulak: --play and --stop do not go together"},
        {{"--play=7", "--volume=150"}, "wirbulak: volume '150' is not a whole number"},
        {{"--play=7", "--player=nothing"}, "wirbulak: unknown player 'nothing'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(quotedWords(c.arguments));
        Sandbox sandbox;
        std::vector<std::string> command = {WIRBULAK_PATH};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        Transcript transcript = sandbox.runCommand("", command, sandbox.environment());
        EXPECT_EQ(transcript.output.compare(0, c.message.size(), c.message), 0)
            << transcript.output;
        EXPECT_EQ(exitCode(transcript.status), 2);
        EXPECT_TRUE(sandbox.playerLog().empty());
    }
}

TEST(Remote, PlayAloneFailsWithItsReason) {
    {
        SCOPED_TRACE("the player fails");
        Sandbox sandbox;
        sandbox.setPlayerBody("echo 'play FAIL broken clip' >&2\nexit 2\n");
        Transcript transcript =
            sandbox.runCommand("", {WIRBULAK_PATH, "--play=7"}, sandbox.environment());
        EXPECT_EQ(transcript.output, "[play aud/dolary.mp3]\nplay FAIL broken clip\n");
        EXPECT_EQ(exitCode(transcript.status), 1);
    }
    {
        SCOPED_TRACE("no player");
        Sandbox sandbox;
        sandbox.removePlayer();
        Transcript transcript =
            sandbox.runCommand("", {WIRBULAK_PATH, "--play=7"}, sandbox.environment());
        EXPECT_EQ(transcript.output.find("wirbulak: cannot run play: No such file or directory\n"),
                  0u)
            << transcript.output;
        EXPECT_EQ(exitCode(transcript.status), 1);
    }
}

TEST(Remote, StopWithoutASoundboardDoesNothing) {
    CommandSandbox sandbox;
    Transcript transcript =
        sandbox.runCommand("", {WIRBULAK_PATH, "--stop"}, sandbox.environment());
    EXPECT_EQ(transcript.output, "");
    EXPECT_EQ(exitCode(transcript.status), 0);
}

/* ---------------------------- Through a soundboard --------------------- */

// At every place of the soundboard a clip asked for shows its own screen and
// plays; then the place's screen comes back, with what was typed there, and
// the keys that follow do what they did before.
TEST(Remote, AClipFromOutsidePlaysAtEveryPlace) {
    const struct {
        const char *place;
        std::string keys, shown; // to reach it, and what it shows then
        std::string typed;       // half a line there
        std::string next, after; // the keys that follow the clip, and what they bring
    } cases[] = {
        {"the main prompt", "", mainPrompt, "", "2\n", "Under Construction..."},
        {"the main prompt, half typed", "", mainPrompt, "2", "\n", "Under Construction..."},
        {"the generator's prompt, half typed", "1\n", generatorPrompt, "3", "\n", mainPrompt},
        {"the list's prompt, half typed", "1\n2\n", "23 - WROC\r\n? ", "2", "3\n", generatorPrompt},
        {"a key wait", "2\n", "Wcisnij przycisk...", "", "k", mainPrompt},
        {"the exit screen", "3\n", "Wcisnij dowolny klawisz aby wyjsc...", "", "q", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.place);
        CommandSandbox sandbox;
        Terminal terminal(sandbox);
        ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
        if (!c.keys.empty()) {
            terminal.type(c.keys);
            ASSERT_TRUE(terminal.waitFor(c.shown));
        }
        terminal.type(c.typed);
        ASSERT_TRUE(terminal.waitFor(c.typed));
        ASSERT_NO_FATAL_FAILURE(playDolaryFromOutside(sandbox, terminal));
        ASSERT_TRUE(terminal.waitFor(clear)) << "the place's screen was not drawn again";
        ASSERT_TRUE(terminal.waitFor(c.shown + c.typed)) << printable(terminal.unmatched());
        terminal.type(c.next);
        if (c.after.empty()) {
            EXPECT_EQ(exitCode(terminal.exitStatus()), 0);
            continue;
        }
        ASSERT_TRUE(terminal.waitFor(c.after)) << printable(terminal.unmatched());
    }
}

// The clip from outside stops the one the menu plays, and the menu goes on
// as after a stopped clip; the number the menu holds is still its own.
TEST(Remote, AClipFromOutsideReplacesTheOneThatPlaysAndLeavesTheMenusClip) {
    CommandSandbox sandbox;
    Terminal terminal(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
    terminal.type("1\n2\n5\n");
    ASSERT_TRUE(terminal.waitFor("[play aud/buractwo.mp3]\r\n"));
    ASSERT_NO_FATAL_FAILURE(playDolaryFromOutside(sandbox, terminal));
    ASSERT_TRUE(terminal.waitFor(clear + "WIRBULAK GENERATOR"));
    ASSERT_TRUE(terminal.waitFor(generatorPrompt));
    // A choice that picks nothing new plays the menu's last clip again.
    terminal.type("4\n");
    ASSERT_TRUE(terminal.waitFor("Buractwo!\r\n" + line + "[play aud/buractwo.mp3]\r\n"))
        << printable(terminal.unmatched());
    sandbox.releaseClip();
    ASSERT_TRUE(terminal.waitFor(generatorPrompt));
}

// A clip asked for while another one from outside plays replaces it; --stop
// ends it. Each command ends when its clip does, with status 0.
TEST(Remote, ASecondClipReplacesTheFirstAndStopEndsIt) {
    CommandSandbox sandbox;
    Terminal terminal(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
    Command first(sandbox, {"--play=7"});
    ASSERT_TRUE(terminal.waitFor("[play aud/dolary.mp3]\r\n"));
    Command second(sandbox, {"--play=cebula"});
    ASSERT_TRUE(terminal.waitFor(clear + line + "Cebula!\r\n" + line + "[play aud/cebula.mp3]\r\n"))
        << printable(terminal.unmatched());
    Transcript replaced = first.finish();
    EXPECT_EQ(exitCode(replaced.status), 0) << replaced.output;
    Transcript stop = sandbox.runCommand("", {WIRBULAK_PATH, "--stop"}, sandbox.environment());
    EXPECT_EQ(exitCode(stop.status), 0) << stop.output;
    Transcript stopped = second.finish();
    EXPECT_EQ(exitCode(stopped.status), 0) << stopped.output;
    ASSERT_TRUE(terminal.waitFor(clear));
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    std::vector<std::string> log = sandbox.playerLog();
    EXPECT_EQ(countOf(log, "<-q><aud/dolary.mp3>"), 1u);
    EXPECT_EQ(countOf(log, "<-q><aud/cebula.mp3>"), 1u);
}

// A clip of two digits goes through the soundboard as any other.
TEST(Remote, AClipOfTwoDigitsPlaysOnTheSoundboard) {
    CommandSandbox sandbox;
    Terminal terminal(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
    const ExpectedClip &clip = expectedClips[18];
    std::string title = clip.title;
    for (size_t at = 0; (at = title.find('\n', at)) != std::string::npos; at += 2)
        title.replace(at, 1, "\r\n");
    Command command(sandbox, {"--play=19"});
    ASSERT_TRUE(terminal.waitFor(clear + line + title + line + "[play " + clip.file + "]\r\n"))
        << printable(terminal.unmatched());
    sandbox.releaseClip();
    Transcript transcript = command.finish();
    EXPECT_EQ(exitCode(transcript.status), 0) << transcript.output;
}

// Two clips asked for at once, while the soundboard could not look: the
// first is replaced before it began, and its command ends all the same.
TEST(Remote, AClipReplacedBeforeItBeganEndsItsCommand) {
    CommandSandbox sandbox;
    Terminal terminal(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
    terminal.sendSignal(SIGSTOP);
    int first = connectTo(sandbox.socket()), second = connectTo(sandbox.socket());
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(send(first, "play 4\n", 7, MSG_NOSIGNAL), 7);
    ASSERT_EQ(send(second, "play 5\n", 7, MSG_NOSIGNAL), 7);
    terminal.sendSignal(SIGCONT);
    EXPECT_EQ(answerOf(first), "ok\nend 0\n");
    ASSERT_TRUE(terminal.waitFor("[play aud/buractwo.mp3]\r\n")) << printable(terminal.unmatched());
    sandbox.releaseClip();
    EXPECT_EQ(answerOf(second), "ok\nsay [play aud/buractwo.mp3]\nend 0\n");
    close(first);
    close(second);
    EXPECT_EQ(countOf(sandbox.playerLog(), "<-q><aud/cebula.mp3>"), 0u);
}

// A soundboard killed while the clip of a command plays: the command fails,
// saying so.
TEST(Remote, ACommandWhoseSoundboardWasKilledFails) {
    CommandSandbox sandbox;
    Terminal terminal(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
    Command command(sandbox, {"--play=7"});
    ASSERT_TRUE(terminal.waitFor("[play aud/dolary.mp3]\r\n"));
    terminal.sendSignal(SIGKILL);
    terminal.exitStatus();
    Transcript transcript = command.finish();
    EXPECT_EQ(exitCode(transcript.status), 1);
    EXPECT_NE(transcript.output.find("wirbulak: the soundboard ended before the clip did\n"),
              std::string::npos)
        << transcript.output;
    sandbox.releaseClip();
}

// A command stopped with Ctrl-C ends as of Ctrl-C, so that a shell loop of
// them can be broken: alone, and waiting for a soundboard's clip.
TEST(Remote, ACommandStoppedWithCtrlCEndsOfIt) {
    for (bool throughASoundboard : {false, true}) {
        SCOPED_TRACE(throughASoundboard ? "through a soundboard" : "alone");
        CommandSandbox sandbox;
        std::unique_ptr<Terminal> soundboard;
        if (throughASoundboard) {
            soundboard = std::make_unique<Terminal>(sandbox);
            ASSERT_NO_FATAL_FAILURE(reachMainMenu(*soundboard));
        }
        Terminal command(sandbox, Wiring::AllOnTerminal, {}, {WIRBULAK_PATH, "--play=7"});
        for (int tries = 0;
             tries < 1000 && countOf(sandbox.playerLog(), "<-q><aud/dolary.mp3>") == 0; tries++)
            usleep(10000);
        ASSERT_EQ(countOf(sandbox.playerLog(), "<-q><aud/dolary.mp3>"), 1u) << "no clip plays";
        command.type("\x03");
        int status = command.exitStatus();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        sandbox.releaseClip();
    }
}

// During a clip from outside the keys are the clip's: Ctrl-C stops it, as
// any clip, and what was typed after it answers the screen that comes back.
TEST(Remote, CtrlCStopsAClipFromOutsideAndKeysWaitForTheScreenBack) {
    CommandSandbox sandbox;
    sandbox.setPlayerBody("[ \"$last\" = aud/intro.mp3 ] && exit 0\n"
                          "trap 'exit 1' INT\n"
                          "sleep 60 & wait $!\n");
    Terminal terminal(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
    Command command(sandbox, {"--play=7"});
    ASSERT_TRUE(terminal.waitFor(dolaryScreen + "[play aud/dolary.mp3]\r\n"));
    terminal.type("\x03");
    terminal.type("2\n");
    Transcript transcript = command.finish();
    EXPECT_EQ(exitCode(transcript.status), 0) << transcript.output;
    ASSERT_TRUE(terminal.waitFor(clear)) << printable(terminal.unmatched());
    ASSERT_TRUE(terminal.waitFor(mainPrompt)) << "the soundboard ended";
    ASSERT_TRUE(terminal.waitFor("Under Construction...")) << printable(terminal.unmatched());
}

// A failure of the clip reaches the command that asked for it.
TEST(Remote, AFailedClipFromOutsideSaysWhyToItsCommand) {
    CommandSandbox sandbox;
    sandbox.setPlayerBody("[ \"$last\" = aud/intro.mp3 ] && exit 0\n"
                          "echo 'play FAIL broken clip' >&2\nexit 2\n");
    Terminal terminal(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
    Transcript transcript =
        sandbox.runCommand("", {WIRBULAK_PATH, "--play=7"}, sandbox.environment());
    EXPECT_EQ(transcript.output, "[play aud/dolary.mp3]\nplay FAIL broken clip\n");
    EXPECT_EQ(exitCode(transcript.status), 1);
    ASSERT_TRUE(terminal.waitFor(mainPrompt)) << "the menu came back";
}

// A soundboard stopped with Ctrl-Z cannot answer: the command plays the
// clip itself, and the soundboard, continued, never plays the stale one.
TEST(Remote, AStoppedSoundboardLeavesTheClipToTheCommand) {
    CommandSandbox sandbox;
    Terminal terminal(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
    terminal.sendSignal(SIGSTOP);
    Command command(sandbox, {"--play=7"});
    ASSERT_TRUE(command.endsWithin(3000) || (sandbox.releaseClip(), command.endsWithin(10000)));
    EXPECT_EQ(exitCode(command.endStatus), 0);
    EXPECT_EQ(sandbox.playerLog().back(), "<-q><aud/dolary.mp3>");
    terminal.sendSignal(SIGCONT);
    terminal.type("2\n");
    ASSERT_TRUE(terminal.waitFor("Under Construction..."));
    EXPECT_EQ(terminal.skipped().find("Dolary"), std::string::npos)
        << "the stale command was played: " << printable(terminal.skipped());
    EXPECT_EQ(countOf(sandbox.playerLog(), "<-q><aud/dolary.mp3>"), 1u);
}

// The socket of a soundboard that was killed is no soundboard: a command
// plays the clip itself, and the next soundboard takes the socket over.
TEST(Remote, ASocketLeftByAKilledSoundboardIsTakenOver) {
    CommandSandbox sandbox;
    {
        Terminal killed(sandbox);
        ASSERT_NO_FATAL_FAILURE(reachMainMenu(killed));
        killed.sendSignal(SIGKILL);
        killed.exitStatus();
    }
    struct stat status;
    ASSERT_EQ(lstat(sandbox.socket().c_str(), &status), 0) << "the killed one left no socket";
    Command alone(sandbox, {"--play=7"});
    ASSERT_TRUE(alone.endsWithin(3000) || (sandbox.releaseClip(), alone.endsWithin(10000)));
    EXPECT_EQ(exitCode(alone.endStatus), 0);
    Terminal terminal(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
    ASSERT_NO_FATAL_FAILURE(playDolaryFromOutside(sandbox, terminal));
}

// The soundboard started last takes the commands, the older ones work on
// as menus; when the newest ends, the newest one still running takes them,
// and one that was killed is passed over.
TEST(Remote, TheLastSoundboardTakesTheCommandsAndTheOneBeforeItAfterIt) {
    CommandSandbox sandbox;
    Terminal first(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(first));
    Terminal second(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(second));
    {
        Terminal third(sandbox);
        ASSERT_NO_FATAL_FAILURE(reachMainMenu(third));
        ASSERT_NO_FATAL_FAILURE(playDolaryFromOutside(sandbox, third));
        for (Terminal *older : {&first, &second}) {
            older->type("2\n");
            ASSERT_TRUE(older->waitFor("Under Construction..."));
            EXPECT_EQ(older->skipped().find("Dolary"), std::string::npos);
            older->type("k");
            ASSERT_TRUE(older->waitFor(mainPrompt));
        }
        third.type("3\nk");
        EXPECT_EQ(exitCode(third.exitStatus()), 0);
    }
    ASSERT_NO_FATAL_FAILURE(playDolaryFromOutside(sandbox, second));
    second.sendSignal(SIGKILL);
    second.exitStatus();
    ASSERT_NO_FATAL_FAILURE(playDolaryFromOutside(sandbox, first));
}

// A soundboard whose input is no terminal (a pipe, a file) takes no
// commands: a command plays its clip itself.
TEST(Remote, ASoundboardFedFromAPipeTakesNoCommands) {
    CommandSandbox sandbox;
    Terminal piped(sandbox, Wiring::InputFromPipe);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(piped));
    Command alone(sandbox, {"--play=7"});
    ASSERT_TRUE(alone.endsWithin(3000) || (sandbox.releaseClip(), alone.endsWithin(10000)));
    EXPECT_EQ(exitCode(alone.endStatus), 0);
    EXPECT_EQ(piped.unmatched().find("Dolary"), std::string::npos);
    struct stat status;
    EXPECT_NE(lstat(sandbox.socket().c_str(), &status), 0) << "it listens";
}

// What only the user may do: the folder is the user's alone, and a client of
// another user is refused even where it could reach the socket: its clip
// never plays there.
TEST(Remote, AnotherUserIsRefused) {
    if (getuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root";
    CommandSandbox sandbox;
    Terminal terminal(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
    struct stat folder;
    ASSERT_EQ(lstat((sandbox.runtime + "/wirbulak").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    for (const char *opened : {"", "opened to everyone"}) {
        SCOPED_TRACE(*opened ? opened : "as made");
        if (*opened) {
            for (const std::string &path :
                 {sandbox.folder(), sandbox.runtime, sandbox.runtime + "/wirbulak"})
                chmod(path.c_str(), 0755);
            chmod(sandbox.socket().c_str(), 0777);
            // Left to itself, the stranger finds no player.
            chmod((sandbox.folder() + "/bin").c_str(), 0700);
        }
        Command stranger(sandbox, {"--play=4"}, {"runuser", "-u", "nobody", "--"});
        ASSERT_TRUE(stranger.endsWithin(10000)) << "the soundboard took the stranger's clip";
        if (*opened) {
            EXPECT_EQ(answerToStranger(sandbox.socket(), "play 4\n"), "connected, and no answer");
            EXPECT_EQ(answerToStranger(sandbox.socket(), "play 4\n", true),
                      "connected, and no answer")
                << "a stranger of the same group was answered";
        }
        terminal.type("2\n");
        ASSERT_TRUE(terminal.waitFor("Under Construction..."));
        EXPECT_EQ(terminal.skipped().find("Cebula"), std::string::npos);
        terminal.type("k");
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
    }
}

// The folder of the socket is used only where it is the user's alone: not
// where others may enter it, nor a symbolic link in its place. A command
// then plays its clip itself.
TEST(Remote, AFolderThatIsNotTheUsersAloneIsNotUsed) {
    const struct {
        const char *folder;
        const char *make; // in the runtime folder, by the shell
    } cases[] = {
        {"open to the group and others", "mkdir wirbulak && chmod 0755 wirbulak"},
        {"open to everyone", "mkdir wirbulak && chmod 0777 wirbulak"},
        {"a symbolic link", "mkdir -m 0700 elsewhere && ln -s elsewhere wirbulak"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        CommandSandbox sandbox;
        ASSERT_TRUE(runShell("cd '" + sandbox.runtime + "' && " + c.make));
        Terminal terminal(sandbox);
        ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
        Command alone(sandbox, {"--play=7"});
        ASSERT_TRUE(alone.endsWithin(3000) || (sandbox.releaseClip(), alone.endsWithin(10000)));
        EXPECT_EQ(exitCode(alone.endStatus), 0);
        EXPECT_TRUE(runShell("! find '" + sandbox.runtime + "/' -name 'board-*' | grep -q ."))
            << "a socket was made there";
        terminal.type("2\n");
        ASSERT_TRUE(terminal.waitFor("Under Construction..."));
        EXPECT_EQ(terminal.skipped().find("Dolary"), std::string::npos);
    }
}

// A client that shuts its writing down after its command, as nc and socat
// do at the end of their input, still gets its clip and the answer at its
// end; one that hangs up whole takes its clip along (BadClients).
TEST(Remote, AClientThatHasSaidAllStillGetsItsClip) {
    CommandSandbox sandbox;
    Terminal terminal(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
    int connection = connectTo(sandbox.socket());
    ASSERT_GE(connection, 0);
    ASSERT_EQ(send(connection, "play 7\n", 7, MSG_NOSIGNAL), 7);
    shutdown(connection, SHUT_WR);
    ASSERT_TRUE(terminal.waitFor(dolaryScreen + "[play aud/dolary.mp3]\r\n"));
    // Meanwhile the soundboard waits for the clip's end and the client's
    // hang-up, and spins on neither: a second of the clip takes it next to
    // no time of the processor.
    double before = processorSeconds(terminal.pid());
    usleep(1000000);
    EXPECT_LT(processorSeconds(terminal.pid()) - before, 0.2) << "the soundboard spins";
    sandbox.releaseClip();
    EXPECT_EQ(answerOf(connection), "ok\nsay [play aud/dolary.mp3]\nend 0\n");
    close(connection);
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
}

// Nothing a client sends disturbs the soundboard, and the menu never waits
// for a client: after each, keys and a clip from outside still work.
TEST(Remote, BadClientsNeverDisturbTheSoundboard) {
    CommandSandbox sandbox;
    Terminal terminal(sandbox);
    ASSERT_NO_FATAL_FAILURE(reachMainMenu(terminal));
    const struct {
        const char *client;
        std::string sent;
        bool stayOpen;
        std::string answer;
    } cases[] = {
        {"garbage", "\x01\xff garbage\n", false, "error\n"},
        {"a clip off the list", "play 23\n", false, "error\n"},
        {"a line without its end", "play 7", false, ""},
        {"a megabyte", std::string(1 << 20, 'x'), false, "error\n"},
        {"nothing, and staying", "", true, ""},
    };
    std::vector<int> open;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.client);
        int connection = connectTo(sandbox.socket());
        ASSERT_GE(connection, 0);
        size_t sent = 0;
        while (sent < c.sent.size()) {
            ssize_t count =
                send(connection, c.sent.data() + sent, c.sent.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                break; // refused midway: the rest is not read
            sent += static_cast<size_t>(count);
        }
        if (c.stayOpen) {
            open.push_back(connection);
        } else {
            shutdown(connection, SHUT_WR);
            EXPECT_EQ(answerOf(connection), c.answer);
            close(connection);
        }
        terminal.type("2\n");
        ASSERT_TRUE(terminal.waitFor("Under Construction...")) << "the menu waited for a client";
        terminal.type("k");
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
    }
    {
        SCOPED_TRACE("50 clients at once, and a clip");
        for (int i = 0; i < 50; i++)
            open.push_back(connectTo(sandbox.socket()));
        ASSERT_NO_FATAL_FAILURE(playDolaryFromOutside(sandbox, terminal));
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
    }
    {
        SCOPED_TRACE("a client killed while its clip plays");
        Command killed(sandbox, {"--play=7"});
        ASSERT_TRUE(terminal.waitFor("[play aud/dolary.mp3]\r\n"));
        killed.killNow();
        ASSERT_TRUE(terminal.waitFor(clear));
        ASSERT_TRUE(terminal.waitFor(mainPrompt)) << "its clip went on";
    }
    for (int connection : open)
        close(connection);
    terminal.type("3\n");
    ASSERT_TRUE(terminal.waitFor("Wcisnij dowolny klawisz aby wyjsc..."));
    terminal.type("q");
    EXPECT_EQ(exitCode(terminal.exitStatus()), 0);
}

} // namespace
