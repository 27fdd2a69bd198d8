// signals_posix.cpp -- what the keys and signals that stop or end a program
// do to the soundboard, one set of handlers for the whole run:
//
//   Ctrl-C, Ctrl-\   during a clip: stop the clip (the player gets them too)
//                    elsewhere: end the program
//   SIGTERM, SIGHUP  end the program, and the player with it
//   Ctrl-Z           stop; after fg, the current screen is drawn again;
//                    continued in the background (bg), the program leaves
//                    the terminal alone until it is in the foreground
//   a resize         the current screen is drawn again
//
// Whatever ends the program hands the terminal back as the user had it
// first. A signal that the program was started ignoring (under nohup, in a
// background job) stays ignored, for the player too.

#include "console.h"
#include "posix.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

static volatile sig_atomic_t clipPlaying, stoppedByUser;
// The program waits for the user; a Ctrl-Z at any other time, when a screen
// may be half drawn, is held back until the next wait begins.
static volatile sig_atomic_t waiting, stopHeldBack, resizeHeldBack;
// Continued in the background: the terminal is not the program's until fg.
static volatile sig_atomic_t terminalAway;
static volatile pid_t playerProcess;

/* ---------------------------- Handlers --------------------------------- */

// The signal is blocked while its handler runs: raised again with its
// default action, it ends the program as the handler returns.
static void dieOf(int signalNumber) {
    leaveTerminal();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

static void onInterrupt(int signalNumber) {
    if (clipPlaying)
        stoppedByUser = 1;
    else
        dieOf(signalNumber);
}

static void onTermination(int signalNumber) {
    if (playerProcess > 0)
        kill(playerProcess, SIGTERM);
    dieOf(signalNumber);
}

static void setHandler(int signalNumber, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART; // a read at a prompt goes on after a stop
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

static void onStop(int signalNumber) {
    if (!waiting) {
        stopHeldBack = 1;
        return;
    }
    int savedErrno = errno;
    leaveTerminal();
    signal(signalNumber, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, signalNumber);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(signalNumber); // stopped here until continued
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    setHandler(signalNumber, onStop);
    if (inForeground())
        retakeTerminal();
    else
        terminalAway = 1;
    errno = savedErrno;
}

// Brought to the foreground after it went on in the background.
static void onContinue(int) {
    if (terminalAway && inForeground()) {
        int savedErrno = errno;
        terminalAway = 0;
        retakeTerminal();
        errno = savedErrno;
    }
}

static void onResize(int) {
    if (!waiting || terminalAway) {
        resizeHeldBack = 1;
        return;
    }
    int savedErrno = errno;
    redrawScreen();
    errno = savedErrno;
}

/* ---------------------------- The whole run ---------------------------- */

// Sets the handler unless the program was started ignoring the signal.
static void takeSignal(int signalNumber, void (*handler)(int)) {
    struct sigaction previous;
    sigaction(signalNumber, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN)
        setHandler(signalNumber, handler);
}

static const struct {
    int signalNumber;
    void (*handler)(int);
} handledSignals[] = {
    {SIGINT, onInterrupt},   {SIGQUIT, onInterrupt}, {SIGTERM, onTermination},
    {SIGHUP, onTermination}, {SIGTSTP, onStop},      {SIGCONT, onContinue},
    {SIGWINCH, onResize},
};

// The signal mask the program started with, which the player gets.
static sigset_t startingMask;

void startPlatform() {
    sigprocmask(SIG_BLOCK, nullptr, &startingMask);
    for (const auto &handled : handledSignals)
        takeSignal(handled.signalNumber, handled.handler);
}

void signalsAsAtStart() {
    for (const auto &handled : handledSignals) {
        struct sigaction current;
        sigaction(handled.signalNumber, nullptr, &current);
        if (current.sa_handler != SIG_IGN)
            signal(handled.signalNumber, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, &startingMask, nullptr);
}

// No system call here: every read at a prompt passes through.
void waitBegins() {
    waiting = 1;
    if (resizeHeldBack && !terminalAway) {
        resizeHeldBack = 0;
        redrawScreen();
    }
    if (stopHeldBack) {
        stopHeldBack = 0;
        raise(SIGTSTP);
    }
}

void waitEnds() {
    waiting = 0;
}

/* ---------------------------- A child's end --------------------------- */

// The read end of a pipe that SIGCHLD writes a byte to: a wait on the
// player's messages sees its end, even where a child of the player still
// holds the messages open.
static int childEnded[2] = {-1, -1};

static void onChildEnded(int) {
    int savedErrno = errno;
    char byte = 0;
    if (write(childEnded[1], &byte, 1) < 0) {
    } // the pipe is full: a byte is there already
    errno = savedErrno;
}

int childEndedSignal() {
    if (childEnded[0] == -1 && pipe(childEnded) == 0) {
        for (int end : childEnded) {
            fcntl(end, F_SETFD, FD_CLOEXEC);
            fcntl(end, F_SETFL, O_NONBLOCK);
        }
        setHandler(SIGCHLD, onChildEnded);
    }
    return childEnded[0];
}

/* ---------------------------- During a clip --------------------------- */

void clipStarts() {
    stoppedByUser = 0;
    clipPlaying = 1;
    waitBegins();
}

void clipBegunBy(pid_t player) {
    playerProcess = player;
}

bool clipEnds() {
    waitEnds();
    playerProcess = 0;
    clipPlaying = 0;
    return stoppedByUser;
}
