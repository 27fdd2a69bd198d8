// tmux.h -- a real terminal emulator for the tests: one tmux server of the
// test's own, whose pane shows what a user would see.

#pragma once

#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

// One tmux server of the test's own, with one window of the given size
// running `command` in the sandbox's working directory and environment.
class Tmux {
  public:
    Tmux(const Sandbox &sandbox, int columns, int rows, const std::string &command)
        : socket("wirbulak-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++)) {
        std::string environment;
        for (const std::string &variable : sandbox.environment())
            environment += "'" + variable + "' ";
        tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
             " -c '" + sandbox.workDirectory() + "' \"env -i " + environment + command + "\"");
        tmux("set-option -g history-limit 1000");
    }
    ~Tmux() { tmux("kill-server"); }

    // The screen, or with the scrollback before it.
    std::string screen(bool withScrollback = false) {
        return output("capture-pane -p" + std::string(withScrollback ? " -S -" : ""));
    }
    // The screen with each line that wrapped at the pane's edge joined again.
    std::string joinedScreen() { return output("capture-pane -p -J"); }
    void keys(const std::string &keys) { tmux("send-keys " + keys); }
    // Types the text as it stands, no key names.
    void typeText(const std::string &text) { tmux("send-keys -l " + quoted(text)); }
    void resize(int columns, int rows) {
        tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
    }
    bool alternateScreen() { return output("display -p '#{alternate_on}'") == "1\n"; }

    // Waits until the screen shows `text`; false after `milliseconds`.
    bool waitFor(const std::string &text, int milliseconds = 10000) {
        return waitUntil([&] { return screen().find(text) != std::string::npos; }, milliseconds);
    }

    // Waits until `condition` holds; false after `milliseconds`.
    template <typename Condition> bool waitUntil(Condition condition, int milliseconds = 10000) {
        for (int waited = 0; waited < milliseconds; waited += 20) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // What a tmux command prints.
    std::string output(const std::string &arguments) {
        std::string result;
        FILE *pipe = popen(("tmux -L " + socket + " " + arguments + " 2>/dev/null").c_str(), "r");
        char buffer[4096];
        size_t count;
        while (pipe != nullptr && (count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.append(buffer, count);
        if (pipe != nullptr)
            pclose(pipe);
        return result;
    }

  private:
    // The text as one word for the shell that runs tmux.
    static std::string quoted(const std::string &text) {
        std::string result = "'";
        for (char c : text)
            result += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return result + "'";
    }
    void tmux(const std::string &arguments) {
        EXPECT_TRUE(runShell("tmux -L " + socket + " " + arguments + " > /dev/null 2>&1"))
            << arguments;
    }
    std::string socket;
    static inline int counter = 0;
};
