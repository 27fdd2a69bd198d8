// harness.h -- runs the real program the way a user would: in a folder of its
// own, with a fake player first on PATH, fed through a pipe or driven in a
// pseudo-terminal.

#pragma once

#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

void writeFile(const std::string &path, const std::string &content, mode_t mode);
std::string readFile(const std::string &path);

// Runs a shell command line; true when it ended with status 0.
bool runShell(const std::string &command);

// The length of an audio file in seconds, as SoX decodes it; -1 when it cannot.
double decodedSeconds(const std::string &file);

// In a child process: runs the command in the folder with that environment,
// or leaves with status 127.
[[noreturn]] void execute(const std::string &directory, std::vector<std::string> command,
                          std::vector<std::string> environment);

// What a run through pipes leaves behind.
struct Transcript {
    std::string output; // standard output and standard error, as interleaved
    int status;         // the raw wait status
};

// A temporary folder for one run: bin/ holds the fake player, work/ is the
// working directory, player.log collects the player's arguments.
class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // Replaces the fake player's shell script body (after its logging).
    void setPlayerBody(const std::string &body);
    // Every clip but the intro plays until the file `release` appears, which
    // the player then takes away: the test says when a clip ends.
    void playUntilReleased(const std::string &release);
    // Leaves no player on PATH at all.
    void removePlayer();
    // The working directory's aud/ holds every clip (empty files: what the
    // fake player needs), as it does from the start; or none at all.
    void placeClips() const;
    void removeClips() const;
    // Leaves the system's own player (SoX's play) to be found on PATH, and
    // the clips to the test: a real player needs real ones.
    void useSystemPlayer();
    // Sets a variable of the environment that runs get, or with nullptr
    // leaves it out.
    void setVariable(const std::string &name, const char *value);

    // Runs the program with `input` as standard input; `prefix` comes before
    // the program on the command line (faketime, for instance).
    Transcript run(const std::string &input, const std::vector<std::string> &prefix = {}) const;
    // Runs any command in the given environment, in `directory` or else in
    // the working directory.
    Transcript runCommand(const std::string &input, const std::vector<std::string> &command,
                          const std::vector<std::string> &environment,
                          const std::string &directory = "") const;

    // One line per player start: its arguments, each in angle brackets.
    std::vector<std::string> playerLog() const;

    const std::string &workDirectory() const { return work; }
    // The sandbox's top folder, which is also the run's HOME.
    const std::string &folder() const { return root; }

    // The environment a run gets: a PATH with the fake player first.
    std::vector<std::string> environment() const;

  private:
    std::string root, bin, work, log;
    bool withPlayer = true;
    struct Variable {
        std::string name, value;
        bool set;
    };
    std::vector<Variable> variables;
};

// The program run a second time while the test goes on, with `arguments`,
// as a key binding runs it: its standard output and error in one pipe, its
// standard input empty; `prefix` before it (runuser, say) runs it from /.
class Command {
  public:
    Command(const Sandbox &sandbox, const std::vector<std::string> &arguments,
            const std::vector<std::string> &prefix = {});
    ~Command();
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;
    // Waits for its end: what it wrote, and its raw wait status.
    Transcript finish();
    Transcript killNow();
    // Whether it has ended within the time given; its raw status in endStatus.
    bool endsWithin(int milliseconds);
    int endStatus = 0;

  private:
    pid_t child = -1;
    int output = -1;
};

// A process running on the machine, as /proc shows it.
struct RunningProcess {
    pid_t pid;
    pid_t group;         // its process group
    char state;          // 'R', 'S', 'T' (stopped), ...
    std::string command; // its arguments, each ended by a NUL
};
std::vector<RunningProcess> runningProcesses();

// A command's words as a test's trace shows them, each in quotes.
std::string quotedWords(const std::vector<std::string> &words);

// The settings a new pseudo-terminal has: the user's terminal as the
// program finds it, and must leave it.
struct termios newTerminalSettings();

// How the program's standard streams meet the pseudo-terminal: all of them,
// or all but standard input (a pipe the test writes to), or all but
// standard output (a pipe the test reads).
enum class Wiring { AllOnTerminal, InputFromPipe, OutputToPipe };

// Routes ALSA's default device, for the sandbox's HOME, to a file sink behind
// a null device, so that sound needs no sound card: each time a program
// opens the device, the shell script `sinkBody` gets what it plays on its
// standard input, in ALSA's `format` ("raw" or "wav").
void routeSound(const Sandbox &sandbox, const std::string &sinkBody, const std::string &format);

// Each time a program opens the sound device, what it plays goes to a WAV
// file of its own in `folder`, numbered in order (0.wav, 1.wav, ...).
void routeSoundToFolder(const Sandbox &sandbox, const std::string &folder);

// What a captured WAV file of 16- or 32-bit samples holds. Through a pipe
// ALSA cannot go back to fill in the header's lengths, so the sound is
// everything after the data chunk.
struct Capture {
    double seconds = -1; // all of it
    double heard = -1;   // from the first to the last sample above a whisper
    double peak = 0;     // the largest sample magnitude, out of 1
};
Capture readCapture(const std::string &path);

enum class ServerKind { PulseAudio, PipeWire };

// A sound server of the test's own, in the sandbox: PulseAudio, or PipeWire
// with its PulseAudio server. Two sinks stand for sound outputs: "speakers",
// the default, described as "Speakers", and "cable", described as "CABLE
// Input"; they are the two halves of a third, "tap" ("Tap"), whose monitor
// records both on one clock.
class SoundServer {
  public:
    explicit SoundServer(const Sandbox &sandbox, ServerKind kind = ServerKind::PulseAudio);
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // Whether it answers, with its sinks; nothing else works without.
    bool started() const { return up; }
    // What a client needs in its environment to find it.
    std::vector<std::string> environment() const;
    // Runs a shell command line as a client; true when it ended with 0.
    bool shell(const std::string &command) const;
    // Starts recording both sinks, and returns once the recording runs.
    void record();
    // What a sink played, once the recording has ended (which this ends):
    // when its first and its last sound came, in seconds into the
    // recording (-1 where it stayed silent); the loudest sample, out of 1;
    // the RMS from its first to its last sound.
    struct Heard {
        double firstSound = -1, lastSound = -1, peak = 0, rms = 0;
    };
    Heard heard(const std::string &sink);
    // Waits, as the recording goes on, until the sink sounds: false where it
    // stays silent for five seconds.
    bool awaitSound(const std::string &sink);
    double loudest(const std::string &sink);
    // The loudest sample, out of 1, that a source gives once a shell
    // command has run as a client: recorded until it is louder than
    // `enough`, or for five seconds.
    double loudestWhile(const std::string &source, const std::string &command, double enough);

  private:
    std::string home, folder, runtime, recording;
    bool up = false;
    pid_t pipeWire = -1, recorder = 0;
    std::string inIt() const;
    void startRecording(const std::string &source, int channels, const std::string &file);
    void endRecordings();
};

// One server of each kind for every test of the program that asks for it,
// started by the first and ended with the program: starting one takes
// seconds, and a test that only plays on it needs no fresh one.
SoundServer &sharedServer(ServerKind kind);

// Both sinks played, and the `quieter` one, at a volume of 50 against 100,
// at half the other's RMS, within 10 %. (How close together the two start
// is a figure of the benchmark: a loaded machine delays either.)
void expectBothOutputs(SoundServer &server, const std::string &quieter);

// The whole clip came out: as long as SoX's decoding within 3 %, give or take
// one frame (decoders differ on whether the very first frame counts), and
// not silence. With `trailingSilence`, a player may add silence after it.
void expectWholeClip(const Capture &capture, const std::string &clip, bool trailingSilence = false);

// The transcript without the fake player's marker lines.
std::string withoutPlayerMarkers(const std::string &transcript);

// The program in a pseudo-terminal. The test keeps the terminal's own side
// open, so its settings can be read while the program runs and after it ends.
class Terminal {
  public:
    // Starts the program, or `command` in its place (a shell, say);
    // `ignoredSignals` are ignored from its start, as under nohup or in a
    // shell's background job.
    explicit Terminal(const Sandbox &sandbox, Wiring wiring = Wiring::AllOnTerminal,
                      const std::vector<int> &ignoredSignals = {},
                      const std::vector<std::string> &command = {});
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // Sends a signal to the program, as another process would.
    void sendSignal(int signalNumber);
    // The process started on the terminal: the program, or the shell.
    pid_t pid() const { return child; }
    void type(const std::string &keys);
    // Reads until `text` appears after what earlier calls matched; false when
    // it has not appeared within the time limit. Long enough for a loaded
    // machine or a sanitizer build: a passing test never waits for it.
    bool waitFor(const std::string &text, int milliseconds = 10000);
    // Waits until the program has switched echo off (or on, with true).
    bool waitForEcho(bool on, int milliseconds = 10000);
    // What came between the match before the last and the last one.
    const std::string &skipped() const { return skippedText; }
    // Everything read since the last match.
    std::string unmatched() const { return output.substr(matchedUpTo); }
    // Waits for the program to end; returns the raw wait status.
    int exitStatus();
    struct termios settings() const;

    std::string output;

  private:
    bool readMore(int milliseconds);
    int master = -1, slave = -1;
    int input = -1, screen = -1; // where typing goes, and where the screen is read
    pid_t child = -1;
    size_t matchedUpTo = 0;
    std::string skippedText;
};
