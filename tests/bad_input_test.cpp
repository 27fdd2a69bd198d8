// Hostile input and faults around the program: huge lines, odd bytes, closed
// or unreadable streams, a player that dies, signals. The program must end or
// go on as a user expects, never crash, spin or grow.

#include "expected.h"
#include "harness.h"
#include "runs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

using namespace screen;

const size_t tenMillion = 10000000;

// The program's own peak memory in KiB over a run on `input`, measured by a
// small process of its own; -1 when it cannot be told.
long peakKilobytes(const Sandbox &sandbox, const std::string &input, Transcript &transcript) {
    std::string report = sandbox.folder() + "/peak";
    transcript =
        sandbox.runCommand(input, {PEAK_MEMORY_PATH, report, WIRBULAK_PATH}, sandbox.environment());
    std::string kilobytes = readFile(report);
    return kilobytes.empty() ? -1 : std::stol(kilobytes);
}

// A line of ten million bytes takes no more memory than a short one: the
// rest of a line is dropped as it is read, never held.
TEST(BadInput, HugeLinesNeitherFailNorGrow) {
    const RunCase lines[] = {
        {"digits", std::string(tenMillion, '9') + "\n3\n",
         intro + mainMenu + mainMenu + exitScreen},
        {"letters", std::string(tenMillion, 'x') + "\n3\n",
         intro + mainMenu + mainMenu + exitScreen},
        {"spaces", std::string(tenMillion, ' ') + "3\n", intro + mainMenu + exitScreen},
        {"zeros", std::string(tenMillion, '0') + "3\n", intro + mainMenu + exitScreen},
    };
    Sandbox sandbox;
    Transcript transcript;
    long shortLinePeak = peakKilobytes(sandbox, "3\n", transcript);
    ASSERT_GT(shortLinePeak, 0);
    for (const RunCase &line : lines) {
        SCOPED_TRACE(line.what);
        long peak = peakKilobytes(sandbox, line.input, transcript);
        EXPECT_EQ(transcript.output, line.transcript);
        EXPECT_TRUE(exitedCleanly(transcript));
        EXPECT_LT(peak, shortLinePeak + 512)
            << "KiB at the peak, against " << shortLinePeak << " KiB for a short line";
    }
}

TEST(BadInput, NulAndHighBytesAreNoNumber) {
    Sandbox sandbox;
    Transcript transcript = sandbox.run(std::string("\0"
                                                    "2\n\xff\xfe"
                                                    "2\n\xc5\xbc\n3\n",
                                                    11));
    EXPECT_EQ(transcript.output, intro + mainMenu + mainMenu + mainMenu + mainMenu + exitScreen);
    EXPECT_TRUE(exitedCleanly(transcript));
}

// Runs the program with standard input and output set up by `prepare`, in
// the child, and returns the raw wait status.
template <typename Prepare> int runWith(const Sandbox &sandbox, Prepare prepare) {
    pid_t child = fork();
    if (child == 0) {
        prepare();
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execute(sandbox.workDirectory(), {WIRBULAK_PATH}, sandbox.environment());
    }
    int status;
    waitpid(child, &status, 0);
    return status;
}

// Nobody reads the screens any more: the program ends at its first flush
// instead of answering a million prompts into the void.
TEST(BadInput, ClosedOutputEndsTheProgramAtOnce) {
    Sandbox sandbox;
    std::string input;
    for (int i = 0; i < 100000; i++)
        input += "4\n";
    writeFile(sandbox.folder() + "/many", input, 0644);
    int status = runWith(sandbox, [&] {
        int ends[2];
        if (pipe(ends) != 0)
            _exit(126);
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        signal(SIGPIPE, SIG_DFL);
        int in = open((sandbox.folder() + "/many").c_str(), O_RDONLY);
        dup2(in, STDIN_FILENO);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

// Input that cannot be read is the end of input: a closed standard input,
// and one that is a folder.
TEST(BadInput, ClosedOrUnreadableInputEndsTheProgram) {
    const std::pair<const char *, std::function<void()>> inputs[] = {
        {"closed", [] { close(STDIN_FILENO); }},
        {"a folder",
         [] {
             int folder = open(".", O_RDONLY | O_DIRECTORY);
             dup2(folder, STDIN_FILENO);
         }},
    };
    for (const auto &input : inputs) {
        SCOPED_TRACE(input.first);
        Sandbox sandbox;
        std::string output = sandbox.folder() + "/output";
        int status = runWith(sandbox, [&] {
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            input.second();
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(readFile(output), "Tadomir Wirbalak przedstawia...\n\f" + mainMenu + "\n");
    }
}

TEST(BadInput, APlayerKilledBySignalIsLikeOneThatEnded) {
    Sandbox sandbox;
    sandbox.setPlayerBody("kill -KILL $$\n");
    Transcript transcript = sandbox.run("1\n2\n4\n3\n3\n");
    EXPECT_EQ(transcript.output,
              intro + mainMenu + generator + list + clip(4) + generator + mainMenu + exitScreen);
    EXPECT_TRUE(exitedCleanly(transcript));
}

// SIGTERM and SIGHUP end the program at a prompt and at a key wait, and the
// terminal is as it was.
TEST(BadInput, TerminationSignalsEndTheProgramAndRestoreTheTerminal) {
    const std::string mainPrompt = "3 - KONIEC\r\n\r\n? ";
    for (int signalNumber : {SIGTERM, SIGHUP}) {
        for (bool atKeyWait : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signalNumber)) +
                         (atKeyWait ? " at a key wait" : ""));
            Sandbox sandbox;
            Terminal terminal(sandbox);
            ASSERT_TRUE(terminal.waitFor(mainPrompt));
            struct termios before = newTerminalSettings();
            if (atKeyWait) {
                terminal.type("2\n");
                ASSERT_TRUE(terminal.waitFor("Wcisnij przycisk..."));
                ASSERT_TRUE(terminal.waitForEcho(false));
            }
            terminal.sendSignal(signalNumber);
            int status = terminal.exitStatus();
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), signalNumber);
            EXPECT_EQ(terminal.settings().c_lflag, before.c_lflag);
        }
    }
}

} // namespace
