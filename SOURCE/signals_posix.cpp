// signals_posix.cpp -- what the keys and signals that stop or end a program
// do to the soundboard, one set of handlers for the whole run:
//
//   Ctrl-C, Ctrl-\   during a clip: stop the clip (its player is ended at
//                    once), and a second one within half a second is part
//                    of the same stop; elsewhere: end the program
//   SIGTERM, SIGHUP  end the program, and the player with it
//   Ctrl-Z           stop; after fg, the current screen is drawn again
//   a resize         the current screen is drawn again
//
// A handler records what came and brings the terminal about: a resize at
// the next wait (terminal_posix.cpp), where no screen is half written; a
// stop and a way out at once, since a parent stopped with the program may
// let its shell write on the terminal next, and the program may be stuck in
// a write to a paused terminal. A signal that the program was started ignoring
// (under nohup, in a background job) stays ignored, for the player too.

#include "console.h"
#include "posix.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

static volatile sig_atomic_t clipsPlaying, stops;
static volatile sig_atomic_t stopAsked, resizeAsked;
// One for each output: a clip asked for from outside that replaces another
// starts once the other's players have ended.
static volatile pid_t playerProcesses[2];

// Each player is the leader of a process group of its own: the signal goes
// to all it started too.
static void signalPlayers(int signalNumber) {
    for (volatile pid_t &player : playerProcesses)
        if (player > 0)
            kill(-player, signalNumber);
}

// A stop is silence at once. Asked to end, a player may play out what it
// has handed to the sound server first (SoX does, for a sixth of a second
// or more), or a wrapper may keep its child playing: each is ended outright,
// with all it started, and the server drops what it had of theirs.
static void stopPlayers() {
    signalPlayers(SIGKILL);
}
// When the last clip was stopped by a key, in milliseconds.
static volatile long clipStoppedAt = -1000000;

/* ---------------------------- Waking the wait --------------------------- */

// A pipe that every handler writes a byte to, which the waits watch.
static int events[2] = {-1, -1};

static void wake() {
    int savedErrno = errno;
    char byte = 0;
    if (write(events[1], &byte, 1) < 0) {
    } // the pipe is full: a byte is there already
    errno = savedErrno;
}

static long milliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* ---------------------------- Handlers --------------------------------- */

// The signal is blocked while its handler runs: raised again with its
// default action, it ends the program as the handler returns.
static void dieOf(int signalNumber) {
    enterPlace(Place::Leaving);
    takeMicrophoneAway();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Users press Ctrl-C twice to be sure: the second, right after the one that
// stopped a clip, is no wish to leave.
static const long sameStopWithin = 500;

// Ctrl-C or Ctrl-\, as a key or a signal: during a clip it stops the clip,
// and right after that it is part of the same stop. False where it is
// neither, and ends the program.
static bool stopsAClip() {
    if (clipsPlaying > 0) {
        stops = stops + 1;
        clipStoppedAt = milliseconds();
        return true;
    }
    return milliseconds() - clipStoppedAt < sameStopWithin;
}

// The terminal's own Ctrl-C (where the program does not hold the keyboard)
// reaches the program's group alone: the players get it from here.
static void onInterrupt(int signalNumber) {
    bool playing = clipsPlaying > 0;
    if (!stopsAClip())
        dieOf(signalNumber);
    else if (playing)
        stopPlayers();
}

static void onTermination(int signalNumber) {
    stopPlayers();
    dieOf(signalNumber);
}

static void stopHere();

// The terminal is given back at once, before a parent stopped with the
// program lets its shell write there; unless it is being brought about
// just now: then at the next wait.
static void onStop(int) {
    if (bringingTerminalAbout()) {
        stopAsked = 1;
        wake();
        return;
    }
    int savedErrno = errno;
    stopHere();
    errno = savedErrno;
}

static void onResize(int) {
    resizeAsked = 1;
    wake();
}

// A continue, or a child's end: the wait looks again.
static void onWake(int) {
    wake();
}

/* ---------------------------- The whole run ---------------------------- */

static void setHandler(int signalNumber, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART; // a write goes on after a signal
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

// SIGTTIN and SIGTTOU are ignored: a program in the background never stops
// itself by touching the terminal, since the shell need not continue it
// (nobody does, while its job has a running member such as make). It asks
// whether it is in the foreground instead; a read from the background
// fails, and is tried again once it is.
static const struct {
    int signalNumber;
    void (*handler)(int);
} handledSignals[] = {
    {SIGINT, onInterrupt},   {SIGQUIT, onInterrupt}, {SIGTERM, onTermination},
    {SIGHUP, onTermination}, {SIGTSTP, onStop},      {SIGCONT, onWake},
    {SIGWINCH, onResize},    {SIGCHLD, onWake},      {SIGTTIN, SIG_IGN},
    {SIGTTOU, SIG_IGN},
};

// The signals as the program found them, which the player gets.
static struct sigaction startingActions[sizeof handledSignals / sizeof handledSignals[0]];
static sigset_t startingMask;

int eventsSignal() {
    if (events[0] != -1)
        return events[0];
    if (pipe(events) == 0) {
        for (int end : events) {
            fcntl(end, F_SETFD, FD_CLOEXEC);
            fcntl(end, F_SETFL, O_NONBLOCK);
        }
    }
    sigprocmask(SIG_BLOCK, nullptr, &startingMask);
    size_t index = 0;
    for (const auto &handled : handledSignals) {
        struct sigaction &before = startingActions[index++];
        sigaction(handled.signalNumber, nullptr, &before);
        // A child's end is always needed; anything else ignored at the
        // start stays so.
        if (before.sa_handler != SIG_IGN || handled.signalNumber == SIGCHLD)
            setHandler(handled.signalNumber, handled.handler);
    }
    return events[0];
}

void signalsAsAtStart() {
    size_t index = 0;
    for (const auto &handled : handledSignals)
        sigaction(handled.signalNumber, &startingActions[index++], nullptr);
    sigprocmask(SIG_SETMASK, &startingMask, nullptr);
}

// Stopped here until continued: the terminal is the user's meanwhile, and
// the players, in groups of their own, stop and go on with the program. In
// the handler, SIGTSTP is blocked: it is let through for the stop.
static void stopHere() {
    stopping(true);
    signalPlayers(SIGSTOP);
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    setHandler(SIGTSTP, onStop);
    signalPlayers(SIGCONT);
    stopping(false);
}

static bool ignored(int signalNumber) {
    struct sigaction current;
    sigaction(signalNumber, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

static void suspend() {
    stopping(true);
    kill(0, SIGTSTP); // the handler stops the program, and it goes on here
    stopping(false);
}

bool takeSignalKey(int key) {
    int signalNumber = signalOfKey(key);
    if (signalNumber == 0)
        return false;
    if (ignored(signalNumber))
        return true;
    if (signalNumber == SIGTSTP) {
        suspend();
        return true;
    }
    bool playing = clipsPlaying > 0;
    if (!stopsAClip()) {
        enterPlace(Place::Leaving);
        kill(0, signalNumber); // the handler ends the program
    } else if (playing) {
        stopPlayers();
        // What was typed before it goes, as with the terminal's own; what
        // the terminal holds still came after it.
        dropKeysTypedAhead();
    }
    return true;
}

void takeEvents() {
    if (stopAsked) {
        stopAsked = 0;
        stopHere();
    }
    if (resizeAsked) {
        resizeAsked = 0;
        resized();
    }
}

/* ---------------------------- During a clip --------------------------- */

void clipStarts() {
    clipsPlaying = clipsPlaying + 1;
}

void clipBegunBy(pid_t player) {
    for (volatile pid_t &slot : playerProcesses)
        if (slot <= 0) {
            slot = player;
            break;
        }
}

void playerEnded(pid_t player) {
    for (volatile pid_t &slot : playerProcesses)
        if (slot == player)
            slot = 0;
}

bool playersLeft() {
    for (volatile pid_t &slot : playerProcesses)
        if (slot > 0)
            return true;
    return false;
}

void clipEnds() {
    clipsPlaying = clipsPlaying - 1;
}

long stopsSoFar() {
    return stops;
}

void stopEveryClip() {
    stops = stops + 1;
    stopPlayers();
}
