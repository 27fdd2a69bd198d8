// remote_posix.cpp -- commands from outside on POSIX systems: a running
// soundboard listens on a local socket, and `wirbulak --play` and `--stop`
// hand their command to it (the language is in commands.h).
//
// The socket lies in a folder that only the user can enter:
// $XDG_RUNTIME_DIR/wirbulak/, or where that is not set,
// ${TMPDIR:-/tmp}/wirbulak-UID/, made with mode 0700 and refused where it is
// anything else (a symbolic link, another owner, open to others). A client
// of another user is refused all the same, by its credentials. Each
// soundboard that listens has a socket of its own there, board-PID, and
// "socket" is a symbolic link to the newest one's: the soundboard started
// last takes the commands, the older ones work on as menus, and when the
// newest ends, the newest one still running takes them again. What a killed
// soundboard left is taken away by the next one that looks.
//
// For the soundboard, each command is one more event of the wait it already
// has: the socket and its clients are watched with the keyboard and the
// signals, never waited for. A clip asked for plays on the soundboard's
// outputs and shows its own screen over the program's, which comes back at
// its end; one asked for while another plays replaces it once the first
// one's players have ended.

#include "commands.h"
#include "console.h"
#include "generator.h"
#include "posix.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

// macOS has no MSG_NOSIGNAL: there each socket is made with SO_NOSIGPIPE.
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif
// macOS calls a file's time of change by another name.
#ifdef __APPLE__
#define st_mtim st_mtimespec
#endif

/* ---------------------------- Where the socket is ---------------------- */

static bool isAbsolute(const char *path) {
    return path != nullptr && path[0] == '/';
}

// The folder of the socket, made where it is missing; "" where it is not
// the user's alone.
static std::string commandFolder() {
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    const char *temporary = getenv("TMPDIR");
    std::string folder = isAbsolute(runtime)
                             ? std::string(runtime) + "/wirbulak"
                             : std::string(isAbsolute(temporary) ? temporary : "/tmp") +
                                   "/wirbulak-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "";
    struct stat status;
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != getuid() || (status.st_mode & 077) != 0)
        return "";
    return folder;
}

// The address of the socket at `path`; false where the path is too long for
// one.
static bool socketAddress(const std::string &path, struct sockaddr_un &address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket of the program's own: never waited on, no player inherits it,
// and a write to one whose other end is gone is an error, not a SIGPIPE.
// -1 stays -1.
static int ownSocket(int socketFd) {
    if (socketFd < 0)
        return -1;
    fcntl(socketFd, F_SETFD, FD_CLOEXEC);
    fcntl(socketFd, F_SETFL, O_NONBLOCK);
#ifdef SO_NOSIGPIPE
    int on = 1;
    setsockopt(socketFd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return socketFd;
}

// Whether the process at the other end of `connection` is the user's.
static bool sameUser(int connection) {
#ifdef SO_PEERCRED
    struct ucred peer;
    socklen_t size = sizeof peer;
    return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == getuid();
#else
    uid_t user;
    gid_t group;
    return getpeereid(connection, &user, &group) == 0 && user == getuid();
#endif
}

// Sends the whole text without waiting and without SIGPIPE; false where the
// other end is gone (or holds so much unread that it does not listen).
static bool sendAll(int connection, const std::string &text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t count =
            send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += static_cast<size_t>(count);
    }
    return true;
}

/* ---------------------------- The soundboard's side -------------------- */

static int listener = -1;

struct Client {
    int connection;
    LineReader reader{commandLimit};
    bool saidAll = false; // it shut its side down after its command, and only waits
};

// At most this many at once; a further one takes the place of the oldest
// that has not asked for a clip yet.
static const size_t mostClients = 32;
static std::vector<Client> clients;

// A clip asked for: waiting for the players of the one before to end, then
// playing. Its client (-1 where it went) waits for its end.
struct CalledClip {
    bool asked = false, started = false;
    int client = -1;
    const Clip *clip = nullptr;
    long stopsAtAsking = 0;
    ClipRun run;
    std::string screen; // its title between the lines, then its messages
    size_t headerLength = 0;
    unsigned number = 0; // in the order asked for, for the screen to tell them apart
};
static CalledClip playing, next;

/* ---------------------------- Which soundboard listens ---------------- */

static const char boardPrefix[] = "board-";

// The newest socket in `folder` of a soundboard that still runs, but for
// `except`: its name, or "". Those of soundboards that were killed go.
static std::string newestBoard(const std::string &folder, const std::string &except) {
    std::string newest;
    struct timespec newestTime = {0, 0};
    DIR *entries = opendir(folder.c_str());
    if (entries == nullptr)
        return "";
    while (struct dirent *entry = readdir(entries)) {
        std::string name = entry->d_name;
        if (name.compare(0, strlen(boardPrefix), boardPrefix) != 0 || name == except ||
            name.find('.') != std::string::npos)
            continue;
        std::string path = folder + "/" + name;
        pid_t owner = static_cast<pid_t>(atol(name.c_str() + strlen(boardPrefix)));
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode))
            continue;
        if (owner <= 0 || (kill(owner, 0) != 0 && errno == ESRCH)) {
            unlink(path.c_str());
            unlink((path + ".settings").c_str());
            continue;
        }
        struct timespec made = status.st_mtim;
        if (newest.empty() || made.tv_sec > newestTime.tv_sec ||
            (made.tv_sec == newestTime.tv_sec && made.tv_nsec > newestTime.tv_nsec)) {
            newest = name;
            newestTime = made;
        }
    }
    closedir(entries);
    return newest;
}

// Makes "socket" lead to the soundboard socket `name` ("": to none), at once
// for every client: a new link takes the old one's place.
static void pointTo(const std::string &folder, const std::string &name) {
    std::string link = folder + "/socket";
    if (name.empty()) {
        unlink(link.c_str());
        return;
    }
    std::string fresh = link + ".new-" + std::to_string(getpid());
    unlink(fresh.c_str());
    if (symlink(name.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), link.c_str()) != 0)
        unlink(fresh.c_str());
}

static std::string commandsFolder, ownBoard;

// At the end, the socket goes, and where it took the commands, the newest
// soundboard still running takes them.
static void leaveCommands() {
    std::string link = commandsFolder + "/socket";
    char target[256];
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    bool newest = length > 0 && std::string(target, static_cast<size_t>(length)) == ownBoard;
    unlink((commandsFolder + "/" + ownBoard).c_str());
    unlink((commandsFolder + "/" + ownBoard + ".settings").c_str());
    if (newest)
        pointTo(commandsFolder, newestBoard(commandsFolder, ownBoard));
}

// What the soundboard plays with, for a command that it may not answer:
// one option a line, written whole before it takes the old one's place.
static void writeSettings(const std::string &path) {
    std::string text;
    for (const std::string &option : playingOptions())
        text += option + "\n";
    std::string fresh = path + ".new";
    int file = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = file >= 0 && write(file, text.data(), text.size()) == ssize_t(text.size());
    if (file >= 0)
        close(file);
    if (!written || rename(fresh.c_str(), path.c_str()) != 0)
        unlink(fresh.c_str());
}

void listenForCommands() {
    if (!isatty(STDIN_FILENO))
        return;
    std::string folder = commandFolder();
    std::string board = boardPrefix + std::to_string(getpid());
    struct sockaddr_un address;
    if (folder.empty() || !socketAddress(folder + "/" + board, address))
        return;
    int socketFd = ownSocket(socket(AF_UNIX, SOCK_STREAM, 0));
    unlink(address.sun_path); // one a killed soundboard of the same number left
    if (socketFd < 0 ||
        bind(socketFd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        listen(socketFd, 64) != 0) {
        if (socketFd >= 0)
            close(socketFd);
        return;
    }
    listener = socketFd;
    commandsFolder = folder;
    ownBoard = board;
    writeSettings(folder + "/" + board + ".settings");
    pointTo(folder, board);
    atexit(leaveCommands);
}

static void forgetClient(int connection) {
    for (size_t i = 0; i < clients.size(); i++)
        if (clients[i].connection == connection) {
            clients.erase(clients.begin() + static_cast<long>(i));
            break;
        }
    close(connection);
}

// Tells the clip's client how it ended, with what it said, and lets it go.
static void answerEnd(CalledClip &called, int status) {
    if (called.client < 0)
        return;
    std::string answer;
    std::string said = called.screen.substr(called.headerLength);
    for (size_t start = 0; start < said.size();) {
        size_t end = said.find('\n', start);
        if (end == std::string::npos)
            end = said.size();
        if (end > start)
            answer += sayReply(said.substr(start, end - start));
        start = end + 1;
    }
    sendAll(called.client, answer + endReply(status));
    forgetClient(called.client);
    called.client = -1;
}

static bool waitsForAClip(int connection) {
    return connection == playing.client || connection == next.client;
}

static void acceptClients() {
    for (;;) {
        int connection = ownSocket(accept(listener, nullptr, nullptr));
        if (connection < 0)
            return;
        if (!sameUser(connection)) {
            close(connection);
            continue;
        }
        if (clients.size() == mostClients) {
            size_t idle = 0;
            while (idle < clients.size() && waitsForAClip(clients[idle].connection))
                idle++;
            if (idle == clients.size()) {
                close(connection);
                continue;
            }
            forgetClient(clients[idle].connection);
        }
        clients.push_back({connection, LineReader{commandLimit}, false});
    }
}

// The messages of a clip asked for go with its screen, and to its client.
static void showCalledMessage(const char *text, size_t length) {
    CalledClip &called = playing.started ? playing : next;
    called.screen.append(text, length);
    showCalledText(text, length);
}

static void takePlay(int connection, int32_t number) {
    // A client that gave up waiting is gone by now: its command is stale.
    if (!sendAll(connection, acceptedReply)) {
        forgetClient(connection);
        return;
    }
    if (next.asked)
        answerEnd(next, 0); // replaced before it played
    next = CalledClip();
    next.asked = true;
    next.client = connection;
    next.clip = findClip(number);
    next.screen = std::string(separator) + next.clip->title + separator;
    next.headerLength = next.screen.size();
    next.stopsAtAsking = stopsSoFar();
    static unsigned clipsAsked;
    next.number = ++clipsAsked;
    if (playing.asked || playersLeft()) {
        stopEveryClip();
        next.stopsAtAsking = stopsSoFar();
    }
}

static void takeStop(int connection) {
    if (next.asked) {
        answerEnd(next, 0);
        next = CalledClip();
    }
    stopEveryClip();
    sendAll(connection, acceptedReply);
    forgetClient(connection);
}

// What a client sent: its command, or nothing more than its leaving. Past
// its command it is only listened to for its end. One that shuts its
// writing down after its command (as `nc` and `socat` do at the end of
// their input) still waits for the answer; gone is one whose connection
// hangs up whole.
static void readClient(int connection, short events) {
    Client *client = nullptr;
    for (Client &each : clients)
        if (each.connection == connection)
            client = &each;
    char chunk[4096];
    ssize_t count = read(connection, chunk, sizeof chunk);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count == 0 && !(events & POLLHUP) && client != nullptr && waitsForAClip(connection)) {
        client->saidAll = true;
        return;
    }
    if (count <= 0) {
        // A client that leaves while its clip plays takes it along.
        if (connection == playing.client) {
            playing.client = -1;
            stopEveryClip();
        } else if (connection == next.client) {
            next = CalledClip();
        }
        forgetClient(connection);
        return;
    }
    if (client == nullptr || client->reader.whole)
        return;
    takeBytes(client->reader, chunk, static_cast<size_t>(count));
    if (client->reader.overlong) {
        sendAll(connection, refusedReply);
        forgetClient(connection);
        return;
    }
    if (!client->reader.whole)
        return;
    Command command = parseCommand(client->reader.line);
    if (command.kind == Command::Play) {
        takePlay(connection, command.clip);
    } else if (command.kind == Command::Stop) {
        takeStop(connection);
    } else {
        sendAll(connection, refusedReply);
        forgetClient(connection);
    }
}

// A clip that played to its end is answered; the next one starts once no
// player of another is left, unless a stop came after it was asked for.
// True where either happened.
static bool advanceCalledClips() {
    if (!playing.started && !next.asked)
        return false;
    bool changed = false;
    if (playing.started && clipRunEnded(playing.run)) {
        changed = true;
        bool played = clipRunResult(playing.run);
        clipEnds();
        answerEnd(playing, played ? 0 : 1);
        playing = CalledClip();
    }
    if (!next.asked || playing.asked || playersLeft())
        return changed;
    if (stopsSoFar() != next.stopsAtAsking) {
        answerEnd(next, 0);
        next = CalledClip();
        return true;
    }
    playing = next;
    next = CalledClip();
    playing.run.say = showCalledMessage;
    playing.run.relayed = true;
    clipStarts();
    playing.started = true;
    if (!startClip(playing.clip->file, playing.run)) {
        clipEnds();
        answerEnd(playing, 1);
        playing = CalledClip();
    }
    return true;
}

const char *calledClipScreen(size_t &length, unsigned &which) {
    const CalledClip &called = next.asked ? next : playing;
    length = called.screen.size();
    which = called.number;
    return called.asked ? called.screen.c_str() : nullptr;
}

size_t commandSources(struct pollfd *sources, size_t room) {
    size_t count = 0;
    if (listener >= 0 && count < room)
        sources[count++] = {listener, POLLIN, 0};
    // A client that has said all is watched for its hangup alone, which
    // poll reports unasked.
    for (const Client &client : clients)
        if (count < room)
            sources[count++] = {client.connection, static_cast<short>(client.saidAll ? 0 : POLLIN),
                                0};
    if (playing.started && playing.run.messages >= 0 && count < room)
        sources[count++] = {playing.run.messages, POLLIN, 0};
    return count;
}

bool takeCommands(const struct pollfd *sources, size_t count) {
    bool changed = false;
    for (size_t i = 0; i < count; i++) {
        if (sources[i].revents == 0)
            continue;
        changed = true;
        int fd = sources[i].fd;
        if (fd == listener)
            acceptClients();
        else if (playing.started && fd == playing.run.messages)
            takeClipMessages(playing.run);
        else
            readClient(fd, sources[i].revents);
    }
    return advanceCalledClips() || changed;
}

/* ---------------------------- The command's side ----------------------- */

// The socket of the soundboard that took the connection and did not answer.
static std::string silentBoard;

std::vector<std::string> soundboardOptions() {
    std::vector<std::string> options;
    int file = silentBoard.empty()
                   ? -1
                   : open((silentBoard + ".settings").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return options;
    std::string text;
    char chunk[1024];
    ssize_t count;
    while (text.size() < 16384 && (count = read(file, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(count));
    close(file);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        options.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return options;
}

// How long a soundboard may take to say that it took the command: one that
// does not (stopped with Ctrl-Z, hung) leaves the clip to the command.
static const int answerWithin = 400;

// The next whole line from the soundboard, waiting `milliseconds` at most
// (-1: as long as it takes); false where none came.
static bool readReply(int connection, LineReader &reader, int milliseconds) {
    restartLine(reader);
    static char pending[4096];
    static size_t pendingLength;
    for (;;) {
        size_t taken = takeBytes(reader, pending, pendingLength);
        memmove(pending, pending + taken, pendingLength - taken);
        pendingLength -= taken;
        if (reader.whole)
            return true;
        if (reader.overlong)
            restartLine(reader); // no answer is that long: skip it
        struct pollfd source = {connection, POLLIN, 0};
        int ready = poll(&source, 1, milliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        ssize_t count = read(connection, pending, sizeof pending);
        if (count <= 0)
            return false;
        pendingLength = static_cast<size_t>(count);
    }
}

// A connection to the soundboard whose socket is at `path`, or -1.
static int connectTo(const std::string &path) {
    struct sockaddr_un address;
    int connection = socketAddress(path, address) ? ownSocket(socket(AF_UNIX, SOCK_STREAM, 0)) : -1;
    if (connection >= 0 &&
        connect(connection, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        close(connection);
        connection = -1;
    }
    return connection;
}

bool askSoundboard(const char *request, bool untilTheEnd, int &status) {
    std::string folder = commandFolder();
    if (folder.empty())
        return false;
    // The newest soundboard, which the link leads to; where it was killed,
    // the newest one still running.
    std::string board = folder + "/socket";
    char target[256];
    ssize_t length = readlink(board.c_str(), target, sizeof target - 1);
    if (length > 0 && memchr(target, '/', static_cast<size_t>(length)) == nullptr)
        board = folder + "/" + std::string(target, static_cast<size_t>(length));
    int connection = connectTo(board);
    if (connection < 0) {
        std::string newest = newestBoard(folder, "");
        board = folder + "/" + newest;
        connection = newest.empty() ? -1 : connectTo(board);
    }
    if (connection < 0)
        return false;
    LineReader reader(1024);
    bool taken = sameUser(connection) && sendAll(connection, request) &&
                 readReply(connection, reader, answerWithin) &&
                 parseReply(reader.line).kind == Reply::Accepted;
    if (!taken) {
        close(connection);
        silentBoard = board;
        return false;
    }
    status = 0;
    while (untilTheEnd) {
        if (!readReply(connection, reader, -1)) {
            fputs("wirbulak: the soundboard ended before the clip did\n", stderr);
            status = 1;
            break;
        }
        Reply reply = parseReply(reader.line);
        if (reply.kind == Reply::Say)
            fprintf(stderr, "%s\n", reply.text.c_str());
        if (reply.kind == Reply::End) {
            status = reply.status;
            break;
        }
    }
    close(connection);
    return true;
}
