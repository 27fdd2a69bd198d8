// A clip from a key on a real desktop: an X server of the test's own (Xvfb),
// xbindkeys with the README's own configuration, the key pressed with
// xdotool, and the clip heard where it must sound, on a sound server of the
// test's own: on the running soundboard's output, and with no soundboard, on
// the default one.

#include "harness.h"
#include "printable.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The README's first block of lines after `heading`, as it stands there.
std::string readmeBlockAfter(const std::string &heading) {
    std::string readme = readFile(std::string(SOURCE_DIR) + "/README.md");
    size_t at = readme.find(heading);
    size_t start = readme.find("```\n", at);
    size_t end = readme.find("```", start + 4);
    if (at == std::string::npos || start == std::string::npos || end == std::string::npos)
        return "";
    std::istringstream lines(readme.substr(start + 4, end - start - 4));
    std::string block;
    for (std::string line; std::getline(lines, line);)
        block += line.substr(std::min(line.find_first_not_of(' '), line.size())) + "\n";
    return block;
}

// The README's block of bindings for xbindkeys, as it stands there.
std::string readmeXbindkeysBlock() {
    return readmeBlockAfter("**xbindkeys**");
}

// A program of the test's own, ended with the test.
struct Process {
    pid_t pid = -1;
    ~Process() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// An X server on a display it picks itself; returns the display's number.
int startXServer(Process &server) {
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    server.pid = fork();
    if (server.pid == 0) {
        close(ends[0]);
        execlp("Xvfb", "Xvfb", "-displayfd", std::to_string(ends[1]).c_str(), "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    std::string number;
    char c;
    while (read(ends[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(ends[0]);
    return number.empty() ? -1 : std::stoi(number);
}

TEST(Desktop, TheReadmesXbindkeysBindingPlaysAClipFromAKey) {
    std::string block = readmeXbindkeysBlock();
    ASSERT_NE(block.find("\"wirbulak --play=7\"\nControl+Alt + 7\n"), std::string::npos)
        << "the README's block is not where it was: " << block;

    Sandbox sandbox;
    SoundServer server(sandbox);
    ASSERT_TRUE(server.started()) << "the sound server did not start";
    // SoX's play is the first player on PATH, and the program comes through
    // a wrapper that says when it has ended, and how.
    std::string tools = sandbox.folder() + "/tools", aud = sandbox.workDirectory() + "/aud";
    std::string ended = sandbox.folder() + "/ended";
    sandbox.removeClips();
    ASSERT_TRUE(runShell("mkdir -p '" + tools + "' '" + aud +
                         "' && ln -s \"$(command -v play)\" '" + tools + "/' && sox -n '" + aud +
                         "/intro.mp3' synth 0.3 sine 440 vol 0.5 && sox -n '" + aud +
                         "/dolary.mp3' synth 0.5 sine 660 vol 0.5"));
    writeFile(tools + "/wirbulak",
              "#!/bin/sh\n'" WIRBULAK_PATH "' \"$@\"\necho $? > '" + ended + "'\n", 0755);
    writeFile(tools + "/mark", "#!/bin/sh\n: > \"$1\"\n", 0755);

    Process xServer, keys;
    int display = startXServer(xServer);
    ASSERT_GE(display, 0) << "Xvfb did not start";
    sandbox.setVariable("PATH", (tools + ":/usr/bin:/bin").c_str());
    sandbox.setVariable("XDG_RUNTIME_DIR", server.environment()[0].substr(16).c_str());
    sandbox.setVariable("DISPLAY", (":" + std::to_string(display)).c_str());
    // A key of the test's own tells when xbindkeys has taken the keys.
    std::string ready = sandbox.folder() + "/ready";
    std::string configuration = sandbox.folder() + "/xbindkeysrc";
    writeFile(configuration, block + "\"mark '" + ready + "'\"\n  Control+Alt + 9\n", 0644);
    keys.pid = fork();
    if (keys.pid == 0)
        execute(sandbox.workDirectory(), {"/usr/bin/xbindkeys", "-n", "-f", configuration},
                sandbox.environment());
    std::string xdotool = "DISPLAY=:" + std::to_string(display) + " xdotool key --clearmodifiers ";
    for (int tries = 0; access(ready.c_str(), F_OK) != 0; tries++) {
        ASSERT_LT(tries, 200) << "xbindkeys never took the keys";
        ASSERT_TRUE(runShell(xdotool + "ctrl+alt+9"));
        usleep(50000);
    }

    // Pressed where the key runs the command and waits for its end.
    auto pressForClip7 = [&] {
        unlink(ended.c_str());
        server.record();
        EXPECT_TRUE(runShell(xdotool + "ctrl+alt+7"));
        for (int waited = 0; access(ended.c_str(), F_OK) != 0 || readFile(ended).empty();
             waited += 20) {
            ASSERT_LT(waited, 20000) << "the command did not end";
            usleep(20000);
        }
        EXPECT_EQ(readFile(ended), "0\n");
    };
    {
        SCOPED_TRACE("a soundboard runs, on the cable");
        Terminal terminal(sandbox, Wiring::AllOnTerminal, {}, {WIRBULAK_PATH, "-d", "cable"});
        ASSERT_TRUE(terminal.waitFor("3 - KONIEC\r\n\r\n? ")) << printable(terminal.output);
        ASSERT_NO_FATAL_FAILURE(pressForClip7());
        EXPECT_TRUE(terminal.waitFor("Dolary\r\n")) << "the soundboard did not show it";
        EXPECT_GE(server.heard("cable").firstSound, 0) << "not heard on the soundboard's output";
        EXPECT_LT(server.heard("speakers").firstSound, 0)
            << "heard where the soundboard does not play";
        terminal.type("3\nq");
        EXPECT_EQ(terminal.exitStatus(), 0);
    }
    {
        SCOPED_TRACE("no soundboard");
        ASSERT_NO_FATAL_FAILURE(pressForClip7());
        EXPECT_GE(server.heard("speakers").firstSound, 0) << "not heard on the default output";
        EXPECT_LT(server.heard("cable").firstSound, 0);
    }
}

// The README's lines for Sway and for i3, added to each one's own default
// configuration as the README says, are that desktop's configuration: Sway
// and i3 check it themselves (`-C`). Sway will not run as root: there it
// checks as nobody.
TEST(Desktop, TheReadmesSwayAndI3LinesAreTheirOwnConfiguration) {
    std::string block = readmeBlockAfter("**Sway** and **i3**");
    ASSERT_NE(block.find("bindsym Ctrl+Mod1+0 exec --no-startup-id wirbulak --stop\n"),
              std::string::npos)
        << "the README's block is not where it was: " << block;
    char pattern[] = "/tmp/wirbulak-desktops-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string folder = pattern;
    chmod(folder.c_str(), 01777); // Sway's socket, as nobody
    const struct {
        const char *desktop, *own, *check;
    } desktops[] = {
        {"sway", "/etc/sway/config", "WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 sway -C -c"},
        {"i3", "/etc/i3/config", "i3 -C -c"},
    };
    for (const auto &d : desktops) {
        SCOPED_TRACE(d.desktop);
        std::string config = folder + "/" + d.desktop + ".config", said = config + ".said";
        writeFile(config, readFile(d.own) + block, 0644);
        std::string as =
            getuid() == 0 && std::string(d.desktop) == "sway" ? "runuser -u nobody -- " : "";
        EXPECT_TRUE(runShell("cd / && " + as + "env -i PATH=/usr/bin:/bin HOME='" + folder +
                             "' XDG_RUNTIME_DIR='" + folder + "' " + d.check + " '" + config +
                             "' > '" + said + "' 2>&1"))
            << readFile(said);
        EXPECT_EQ(readFile(said).find("ERROR: "), std::string::npos) << readFile(said);
    }
    runShell("rm -rf '" + folder + "'");
}

// The README's GNOME commands are a shell's.
TEST(Desktop, TheReadmesGnomeCommandsAreAShells) {
    std::string block = readmeBlockAfter("**GNOME**");
    ASSERT_NE(block.find("gsettings set"), std::string::npos) << block;
    Sandbox sandbox;
    std::string script = sandbox.folder() + "/gnome.sh";
    writeFile(script, block, 0644);
    EXPECT_TRUE(runShell("sh -n '" + script + "'")) << block;
}

} // namespace
