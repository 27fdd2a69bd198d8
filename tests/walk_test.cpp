// A seeded random walk through the program in a real terminal (tmux), as a
// user meets it: numbers typed whole or in part and edited, Enter alone,
// arrows, resizes across the rows the alternate screen needs, Ctrl-Z then
// fg or bg, keys typed and Ctrl-C during a clip; under bash, dash or zsh,
// and in some walks under a parent that waits for the program. After each
// step the pane must settle on what a small model of the program says is
// visible: the current screen whole, with the line typed so far, on the
// alternate screen exactly when the rows allow it and the program is in
// the foreground. Some steps ask for a clip from a second command
// (wirbulak --play), at any place and in any job. At the end the shell's
// prompt has a line of its own and the terminal's settings are as before.
//
// WALK_SEED and WALK_STEPS choose the walk (`make walk` picks a seed); a
// failure prints the steps and the command that replays them.

#include "expected.h"
#include "harness.h"
#include "printable.h"
#include "tmux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

/* ---------------------------- The model -------------------------------- */

enum class Screen { Main, Generator, List, Clip, Placeholder, Broken };
enum class Job { Foreground, Stopped, Background };

struct Size {
    int columns, rows;
};

struct Model {
    Screen screen = Screen::Main;
    int clip = 0;           // the clip that plays, on the clip's screen
    int32_t liczba = 0;     // the generator's current clip number
    std::string typed;      // the line typed so far at a prompt
    std::string typedAhead; // digits typed during a clip, for the next prompt
    Job job = Job::Foreground;
    Size size = {100, 30};

    bool atPrompt() const {
        return screen == Screen::Main || screen == Screen::Generator || screen == Screen::List;
    }
    bool alternate() const { return job == Job::Foreground && size.rows >= 25; }

    // What the screen must show, as written (without the clear).
    std::string text() const {
        switch (screen) {
        case Screen::Main:
            return screen::mainMenu.substr(1) + typed;
        case Screen::Generator:
            return screen::generator.substr(1) + typed;
        case Screen::List:
            return screen::list.substr(1) + typed;
        case Screen::Clip:
            return screen::clip(clip).substr(1);
        case Screen::Placeholder:
            return screen::placeholder.substr(1);
        case Screen::Broken:
            return screen::broken.substr(1) + "\nWcisnij przycisk...";
        }
        return "";
    }

    // The number a line holds, as the program reads it: digits, then
    // spaces; -1 for none (an empty line, or one out of range).
    static long long numberIn(const std::string &line) {
        std::string digits = line.substr(0, line.find(' '));
        if (digits.empty())
            return -1;
        size_t first = digits.find_first_not_of('0');
        digits = first == std::string::npos ? "0" : digits.substr(first);
        if (digits.size() > 10 || std::stoll(digits) > 2147483647)
            return -1;
        return std::stoll(digits);
    }

    // Whether the walk may press Enter on `line`: never 3 at the main menu
    // (the walk ends there itself) nor a random pick (the model cannot know
    // which clip).
    bool mayEnter(const std::string &line) const {
        long long number = numberIn(line);
        return !(screen == Screen::Main && number == 3) &&
               !(screen == Screen::Generator && number == 1);
    }

    void clipStep() {
        if (liczba == 23) {
            screen = Screen::Generator; // the back entry: the menu at once
        } else if (liczba >= 1 && liczba <= 22) {
            screen = Screen::Clip;
            clip = liczba;
        } else {
            screen = Screen::Broken;
        }
    }

    void enter(const std::string &line) {
        typed.clear();
        long long number = numberIn(line);
        if (number < 0)
            return; // the same screen again
        if (screen == Screen::Main) {
            screen = number == 1 ? Screen::Generator : number == 2 ? Screen::Placeholder : screen;
        } else if (screen == Screen::Generator) {
            if (number == 3)
                screen = Screen::Main;
            else if (number == 2)
                screen = Screen::List;
            else
                clipStep();
        } else if (screen == Screen::List) {
            liczba = static_cast<int32_t>(number);
            clipStep();
        }
    }
};

/* ---------------------------- The pane --------------------------------- */

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line, '\n'))
        lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    if (!text.empty() && text.back() == '\n')
        lines.push_back(""); // the cursor's line
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// What a screen of `rows` shows of the text drawn after a clear: its last
// rows, where it is taller.
std::vector<std::string> visible(const std::string &text, int rows) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line, '\n'))
        lines.push_back(line);
    if (!text.empty() && text.back() == '\n')
        lines.push_back("");
    size_t first = lines.size() > static_cast<size_t>(rows) ? lines.size() - rows : 0;
    std::string shown;
    for (size_t at = first; at < lines.size(); at++)
        shown += lines[at] + (at + 1 < lines.size() ? "\n" : "");
    return linesOf(shown);
}

const char *const shells[] = {"bash --norc --noprofile", "dash -i", "zsh -f"};

class Walk {
  public:
    Walk(unsigned seed, int steps, const std::string &shell, bool underParent)
        : seed(seed), steps(steps), shell(shell), underParent(underParent), random(seed) {}

    void run() {
        Sandbox sandbox;
        this->sandbox = &sandbox;
        release = sandbox.folder() + "/release";
        sandbox.playUntilReleased(release);
        note("shell " + shell + (underParent ? ", under sh -c" : ""));
        Tmux tmux(sandbox, model.size.columns, model.size.rows, shell);
        terminal = &tmux;
        tmux.typeText("PS1='$ '");
        tmux.keys("Enter");
        std::string settings = sandbox.folder() + "/stty";
        tmux.typeText("stty -a > '" + settings + ".before'; clear");
        tmux.keys("Enter");
        ASSERT_TRUE(settle([&] { return lastLine() == "$"; }));
        std::vector<std::string> before = linesOf(tmux.screen());
        before.pop_back(); // the prompt's line, where the command goes
        std::string program = std::string("'") + WIRBULAK_PATH + "'";
        tmux.typeText(underParent ? "sh -c \"" + program + "; echo done\"" : program);
        tmux.keys("Enter");
        ASSERT_NO_FATAL_FAILURE(check());
        bool everShort = false;
        for (int step = 0; step < steps; step++) {
            ASSERT_NO_FATAL_FAILURE(takeAStep());
            everShort = everShort || model.size.rows < 25;
        }
        ASSERT_NO_FATAL_FAILURE(leave());
        std::vector<std::string> after = linesOf(tmux.screen());
        if (underParent) {
            ASSERT_GE(after.size(), 2u);
            EXPECT_EQ(after[after.size() - 2], "done") << tmux.screen() << failure();
        }
        tmux.typeText("stty -a > '" + settings + ".tmp' && mv '" + settings + ".tmp' '" + settings +
                      ".after'");
        tmux.keys("Enter");
        ASSERT_TRUE(settle([&] { return isFile(settings + ".after"); }));
        // All but the first line, which has the size.
        std::string afterSettings = readFile(settings + ".after"),
                    beforeSettings = readFile(settings + ".before");
        EXPECT_EQ(afterSettings.substr(afterSettings.find('\n')),
                  beforeSettings.substr(beforeSettings.find('\n')))
            << "the terminal's settings changed" << failure();
        // Where the alternate screen was there all along and nothing
        // stopped, the user's screen is as it was, but for the intro.
        if (!everShort && !stoppedOnce) {
            for (size_t line = 0; line < before.size() && line < after.size(); line++)
                EXPECT_EQ(after[line], before[line]) << failure();
        }
    }

  private:
    unsigned seed;
    int steps;
    std::string shell;
    bool underParent;
    std::mt19937 random;
    Model model;
    Tmux *terminal = nullptr;
    Sandbox *sandbox = nullptr;
    std::string release;
    std::vector<std::string> taken;
    bool stoppedOnce = false;

    static bool isFile(const std::string &path) {
        struct stat status;
        return stat(path.c_str(), &status) == 0;
    }

    void note(const std::string &step) { taken.push_back(step); }

    std::string failure() {
        std::string tty = terminal->output("display -p '#{pane_tty}'");
        tty = tty.substr(0, tty.find('\n'));
        std::string text = "\nthe processes on " + tty + ":\n";
        FILE *ps = popen(("ps -o pid,pgid,tpgid,stat,wchan:24,args -t " + tty).c_str(), "r");
        char line[512];
        while (ps != nullptr && fgets(line, sizeof line, ps) != nullptr)
            text += line;
        if (ps != nullptr)
            pclose(ps);
        text += "seed " + std::to_string(seed) + ", steps:\n";
        for (const std::string &step : taken)
            text += "  " + step + "\n";
        text += "replay: WALK_SEED=" + std::to_string(seed) +
                " WALK_STEPS=" + std::to_string(steps) + " " + BUILD_DIR +
                "/tests/walk_tests --gtest_filter=Walk.ALongWalk\n";
        return text;
    }

    // The shell's own last line while the program is stopped or in the
    // background: its prompt, or the notice of a job that bg continued,
    // after which zsh now and then draws no prompt (its PROMPT_SP mark
    // alone), whatever the job did. Nothing the program writes looks so.
    static bool shellsLine(const std::string &line) {
        return line == "$" ||
               (line.compare(0, 1, "[") == 0 && line.find("continued") != std::string::npos);
    }

    // Joined, as the notice of a job names its whole command and wraps
    // where the program's path is long.
    std::string lastLine() {
        std::vector<std::string> lines = linesOf(terminal->joinedScreen());
        return lines.empty() ? "" : lines.back();
    }

    // Waits until `settled` holds; false after ten seconds.
    template <typename Condition> bool settle(Condition settled) {
        for (int waited = 0; waited < 10000; waited += 20) {
            if (settled())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The pane as the model has it: the program's screen in the
    // foreground, the shell's prompt, and no alternate screen, otherwise.
    void check() {
        bool matched = settle([&] {
            if (model.job != Job::Foreground)
                return shellsLine(lastLine()) && !terminal->alternateScreen();
            return linesOf(terminal->screen()) == visible(model.text(), model.size.rows) &&
                   terminal->alternateScreen() == model.alternate();
        });
        ASSERT_TRUE(matched) << "the pane:\n"
                             << terminal->screen() << "\nwhat must be visible ("
                             << (model.alternate() ? "alternate screen" : "user's screen")
                             << ", now " << (terminal->alternateScreen() ? "alternate" : "user's")
                             << "):\n"
                             << (model.job == Job::Foreground ? model.text() : "the shell's $")
                             << failure();
    }

    std::string pick(const std::vector<std::string> &from) { return from[random() % from.size()]; }

    void press(const std::string &keys, const std::string &what) {
        note(what);
        terminal->keys(keys);
    }

    void typeLine(const std::string &text, const std::string &what) {
        note(what);
        terminal->typeText(text);
        terminal->keys("Enter");
    }

    // One step, among those that make sense where the program is.
    void takeAStep() {
        std::vector<std::function<bool()>> choices;
        if (model.job != Job::Foreground) {
            choices = {[&] { return foreground(); }, [&] { return resize(); },
                       [&] { return clipFromOutside(); }};
            if (model.job == Job::Stopped)
                choices.push_back([&] { return background(); });
            if (model.screen == Screen::Clip && model.job == Job::Background)
                choices.push_back([&] { return endTheClip(); });
        } else if (model.atPrompt()) {
            choices = {[&] { return typeDigits(); }, [&] { return typeDigits(); },
                       [&] { return edit(); },       [&] { return submit(); },
                       [&] { return submit(); },     [&] { return submit(); },
                       [&] { return arrows(); },     [&] { return resize(); },
                       [&] { return stop(); },       [&] { return clipFromOutside(); }};
        } else if (model.screen == Screen::Clip) {
            choices = {[&] { return typeDuringTheClip(); },
                       [&] { return endTheClip(); },
                       [&] { return interruptTheClip(); },
                       [&] { return resize(); },
                       [&] { return stop(); },
                       [&] { return clipFromOutside(); }};
        } else {
            choices = {[&] { return pressAKey(); }, [&] { return resize(); },
                       [&] { return stop(); }, [&] { return clipFromOutside(); }};
        }
        while (!choices[random() % choices.size()]()) {
        }
        ASSERT_NO_FATAL_FAILURE(check());
    }

    bool typeDigits() {
        if (model.typed.size() >= 4 || model.typed.find(' ') != std::string::npos)
            return false;
        std::string digits = pick({"1", "2", "3", "7", "0", "23"});
        note("type " + digits);
        terminal->typeText(digits);
        model.typed += digits;
        return true;
    }

    bool edit() {
        std::string key = pick({"space", "BSpace", "C-w", "C-u"});
        if (key == "space") {
            if (model.typed.empty())
                return false;
            note("type a space");
            terminal->typeText(" ");
            model.typed += " ";
        } else {
            press(key, key);
            if (key == "BSpace" && !model.typed.empty())
                model.typed.pop_back();
            else if (key != "BSpace")
                model.typed.clear(); // digits and spaces: one word
        }
        return true;
    }

    bool submit() {
        std::string line = model.typed;
        std::string more;
        if (line.empty() && random() % 4 != 0)
            more = pick({"1", "2", "3", "7", "007", "23", "0", "22", "99", "2147483648"});
        if (!model.mayEnter(line + more))
            return false;
        typeLine(more, "type " + (more.empty() ? "nothing" : more) + " and Enter");
        model.enter(line + more);
        return true;
    }

    bool arrows() {
        press(pick({"Up", "Down Up", "PPage", "Left", "F5"}), "an arrow, PgUp or F5");
        return true;
    }

    bool resize() {
        static const Size sizes[] = {{80, 16}, {80, 24}, {80, 25}, {100, 30}, {120, 40}};
        Size size = sizes[random() % 5];
        note("resize to " + std::to_string(size.columns) + "x" + std::to_string(size.rows));
        terminal->resize(size.columns, size.rows);
        model.size = size;
        return true;
    }

    bool stop() {
        press("C-z", "Ctrl-Z");
        // The terminal throws away what was typed and not yet read.
        model.typedAhead.clear();
        model.job = Job::Stopped;
        stoppedOnce = true;
        return true;
    }

    bool foreground() {
        typeLine("fg", "fg");
        model.job = Job::Foreground;
        return true;
    }

    bool background() {
        typeLine("bg", "bg");
        model.job = Job::Background;
        return true;
    }

    bool pressAKey() {
        press(pick({"k", "Up", "Enter"}), "a key");
        model.screen = model.screen == Screen::Placeholder ? Screen::Main : Screen::Generator;
        return true;
    }

    bool typeDuringTheClip() {
        if (model.typedAhead.size() >= 3)
            return false;
        std::string digit = pick({"1", "2", "7"});
        note("during the clip: Up, " + digit + ", PgUp");
        terminal->keys("Up");
        terminal->typeText(digit);
        terminal->keys("PPage");
        model.typedAhead += digit;
        return true;
    }

    bool endTheClip() {
        note("the clip ends");
        writeFile(release, "", 0644);
        // The player has seen it: the clip is over.
        EXPECT_TRUE(settle([&] { return !isFile(release); })) << failure();
        model.screen = Screen::Generator;
        model.typed = model.typedAhead;
        model.typedAhead.clear();
        return true;
    }

    bool interruptTheClip() {
        press("C-c", "Ctrl-C");
        model.screen = Screen::Generator;
        model.typedAhead.clear(); // thrown away with the Ctrl-C
        return true;
    }

    // `wirbulak --play` from a second command, played to its end. In the
    // foreground its screen shows over the program's, and a digit typed
    // meanwhile waits for the screen that comes back; in the background it
    // plays without drawing; a stopped program cannot answer, and the
    // command plays the clip itself. A clip of the menu's that plays is
    // replaced, as after a stop.
    bool clipFromOutside() {
        static const int numbers[] = {4, 7, 19};
        int number = numbers[random() % 3];
        note("a clip from a second command: " + std::to_string(number));
        Command command(*sandbox, {"--play=" + std::to_string(number)});
        std::string file = expectedClips[number - 1].file;
        if (model.job == Job::Foreground) {
            Model shown = model;
            shown.screen = Screen::Clip;
            shown.clip = number;
            bool matched = settle([&] {
                return linesOf(terminal->screen()) == visible(shown.text(), model.size.rows);
            });
            EXPECT_TRUE(matched) << "the pane:\n" << terminal->screen() << failure();
            // Digits typed at a prompt join the word there: one word at most,
            // as the model edits it.
            bool oneWord = model.typed.find(' ') == std::string::npos && model.typed.size() < 4;
            if (random() % 2 == 0 && model.typedAhead.size() < 3 && oneWord) {
                note("during it: 2");
                terminal->typeText("2");
                model.typedAhead += "2";
            }
        } else {
            EXPECT_TRUE(settle([&] {
                std::vector<std::string> log = sandbox->playerLog();
                return !log.empty() && log.back() == "<-q><" + file + ">";
            })) << "the clip did not start"
                << failure();
        }
        writeFile(release, "", 0644);
        EXPECT_TRUE(command.endsWithin(10000)) << "the command did not end" << failure();
        EXPECT_EQ(command.endStatus, 0) << failure();
        if (model.job == Job::Stopped)
            return true;
        if (model.screen == Screen::Clip) {
            model.screen = Screen::Generator;
            model.typed = model.typedAhead;
        } else if (model.atPrompt()) {
            model.typed += model.typedAhead;
        } else if (!model.typedAhead.empty()) {
            // The key wait takes the first key typed, the menu after it the rest.
            model.screen = model.screen == Screen::Placeholder ? Screen::Main : Screen::Generator;
            model.typed = model.typedAhead.substr(1);
        }
        model.typedAhead.clear();
        return true;
    }

    // Back to the main menu, and out through the exit screen.
    void leave() {
        note("leave");
        if (model.job != Job::Foreground) {
            foreground();
            ASSERT_NO_FATAL_FAILURE(check());
        }
        if (model.screen == Screen::Clip) {
            endTheClip();
            ASSERT_NO_FATAL_FAILURE(check());
        }
        if (!model.atPrompt()) {
            pressAKey();
            ASSERT_NO_FATAL_FAILURE(check());
        }
        terminal->keys("C-u");
        model.typed.clear();
        for (const char *back : {"23", "3"}) {
            if ((model.screen == Screen::List && std::string(back) == "23") ||
                (model.screen == Screen::Generator && std::string(back) == "3")) {
                typeLine(back, std::string("type ") + back + " and Enter");
                model.enter(back);
                ASSERT_NO_FATAL_FAILURE(check());
            }
        }
        typeLine("3", "type 3 and Enter");
        ASSERT_TRUE(settle([&] { return lastLine() == "Wcisnij dowolny klawisz aby wyjsc..."; }))
            << terminal->screen() << failure();
        press("q", "q");
        ASSERT_TRUE(settle([&] { return lastLine() == "$" && !terminal->alternateScreen(); }))
            << "the shell's prompt is not on a line of its own:\n"
            << terminal->screen() << failure();
    }
};

// A few fixed walks, short enough for every test run: one under each
// shell, two of them under a parent that waits.
TEST(Walk, ThePaneFollowsTheModelAtEveryStep) {
    for (unsigned shell = 0; shell < 3; shell++) {
        SCOPED_TRACE(shells[shell]);
        Walk walk(20261216 + shell, 25, shells[shell], shell != 0);
        ASSERT_NO_FATAL_FAILURE(walk.run());
    }
}

// `make walk`: a long walk, its seed from WALK_SEED (or the clock), its
// length from WALK_STEPS (or 300), the shell and the parent from the seed.
TEST(Walk, ALongWalk) {
    const char *seedText = getenv("WALK_SEED"), *stepsText = getenv("WALK_STEPS");
    if (seedText == nullptr && stepsText == nullptr)
        GTEST_SKIP() << "for make walk";
    unsigned seed = seedText != nullptr ? static_cast<unsigned>(atol(seedText))
                                        : static_cast<unsigned>(time(nullptr));
    int steps = stepsText != nullptr ? atoi(stepsText) : 300;
    printf("walk: WALK_SEED=%u WALK_STEPS=%d\n", seed, steps);
    Walk walk(seed, steps, shells[seed % 3], seed / 3 % 2 == 1);
    walk.run();
}

} // namespace
