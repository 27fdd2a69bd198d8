// remote_windows.cpp -- the commands from outside on Windows: a soundboard
// in a console takes the commands of `wirbulak --play` and `--stop`
// (commands.h) over a named pipe of its own that only its user may open,
// and those commands hand their clip to it there: to the newest of the
// user's soundboards, which share a list of themselves.
//
// The prompt is the console's own line editing, which no wait can share
// with a pipe: the pipe has threads of its own, one that takes each client
// and one for each client. A clip asked for is shown in a console screen
// buffer of its own, so the menu's screen, its half-typed line and the read
// of it stay as they are, and come back at the clip's end.

#include "commands.h"
#include "console.h"
#include "generator.h"
#include "outputs.h"
#include "windows_platform.h"

#include <sddl.h>

#include <string>
#include <vector>

/* ---------------------------- The pipe's name -------------------------- */

// The security identifier, as text (S-1-5-21-...), of the user a process
// runs as; "" where Windows does not say.
static std::wstring sidOf(HANDLE process) {
    HANDLE token;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return L"";
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    wchar_t *text = nullptr;
    std::wstring sid;
    if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

static std::wstring userSid() {
    static const std::wstring sid = sidOf(GetCurrentProcess());
    return sid;
}

// Whether the soundboard at the other end of the pipe runs as this user:
// a pipe of the name made first by someone else gets no command.
static bool ownSoundboard(HANDLE pipe) {
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server))
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server);
    if (process == nullptr)
        return false;
    bool own = sidOf(process) == userSid();
    CloseHandle(process);
    return own;
}

// Each soundboard has a pipe of its own, named after its user and its
// process.
static std::wstring pipeName(DWORD soundboard) {
    return L"\\\\.\\pipe\\wirbulak-" + userSid() + L"-" + std::to_wstring(soundboard);
}

// Only the user may open what the soundboards make.
static bool ownersOnly(SECURITY_ATTRIBUTES &attributes) {
    std::wstring rights = L"D:P(A;;GA;;;" + userSid() + L")";
    attributes = {sizeof attributes, nullptr, FALSE};
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(
        rights.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr);
}

/* ---------------------------- The soundboards that listen -------------- */

// The user's soundboards that take commands, oldest first, in memory that
// they share with the commands: a command goes to the newest, and, once
// that has ended, to the one before it. The memory lasts as long as a
// soundboard holds it; the one that starts next leaves out those that have
// ended meanwhile.
const DWORD mostSoundboards = 32;

struct Soundboards {
    DWORD count;
    DWORD processes[mostSoundboards];
};

static HANDLE soundboardsLock;
static Soundboards *soundboards;

// Opens the memory, made where `make` and it is not there yet; false
// where there is none to open.
static bool openSoundboards(bool make) {
    std::wstring name = L"Local\\wirbulak-" + userSid();
    SECURITY_ATTRIBUTES attributes;
    if (!ownersOnly(attributes))
        return false;
    HANDLE memory = make ? CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                              sizeof(Soundboards), name.c_str())
                         : OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
    soundboardsLock = CreateMutexW(&attributes, FALSE, (name + L"-lock").c_str());
    LocalFree(attributes.lpSecurityDescriptor);
    soundboards = memory == nullptr ? nullptr
                                    : static_cast<Soundboards *>(MapViewOfFile(
                                          memory, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    return soundboards != nullptr && soundboardsLock != nullptr;
}

static bool running(DWORD process) {
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
    bool runs = handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    if (handle != nullptr)
        CloseHandle(handle);
    return runs;
}

// Adds this soundboard as the newest, leaving out those that have ended;
// where the list is full, the oldest makes room.
static void addThisSoundboard() {
    WaitForSingleObject(soundboardsLock, INFINITE);
    DWORD self = GetCurrentProcessId(), kept = 0;
    for (DWORD i = 0; i < soundboards->count && i < mostSoundboards; i++) {
        DWORD process = soundboards->processes[i];
        if (process != self && running(process))
            soundboards->processes[kept++] = process;
    }
    if (kept == mostSoundboards)
        memmove(soundboards->processes, soundboards->processes + 1, --kept * sizeof(DWORD));
    soundboards->processes[kept++] = self;
    soundboards->count = kept;
    ReleaseMutex(soundboardsLock);
}

// The soundboards, newest first.
static std::vector<DWORD> newestFirst() {
    std::vector<DWORD> processes;
    WaitForSingleObject(soundboardsLock, INFINITE);
    for (DWORD i = soundboards->count < mostSoundboards ? soundboards->count : mostSoundboards;
         i > 0; i--)
        processes.push_back(soundboards->processes[i - 1]);
    ReleaseMutex(soundboardsLock);
    return processes;
}

/* ---------------------------- Lines over the pipe ---------------------- */

// Writes the whole text; false where the other end has gone.
static bool sendAll(HANDLE pipe, const std::string &text) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    bool sent =
        WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), nullptr, &overlapped) ||
        GetLastError() == ERROR_IO_PENDING;
    sent = sent && GetOverlappedResult(pipe, &overlapped, &written, TRUE) && written == text.size();
    CloseHandle(overlapped.hEvent);
    return sent;
}

// Reads until `reader` holds a whole line (the bytes after it kept in
// `rest`), waiting at most `milliseconds` for each piece (INFINITE: no
// limit); false where the line did not come.
static bool readLine(HANDLE pipe, LineReader &reader, std::string &rest, DWORD milliseconds) {
    restartLine(reader);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
        size_t taken = takeBytes(reader, rest.data(), rest.size());
        rest.erase(0, taken);
        if (reader.whole || reader.overlong)
            break;
        char chunk[256];
        DWORD count = 0;
        ResetEvent(overlapped.hEvent);
        if (!ReadFile(pipe, chunk, sizeof chunk, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING)
            break;
        if (WaitForSingleObject(overlapped.hEvent, milliseconds) != WAIT_OBJECT_0) {
            CancelIo(pipe);
            GetOverlappedResult(pipe, &overlapped, &count, TRUE);
            break;
        }
        if (!GetOverlappedResult(pipe, &overlapped, &count, FALSE) || count == 0)
            break;
        rest.append(chunk, count);
    }
    CloseHandle(overlapped.hEvent);
    return reader.whole;
}

/* ---------------------------- The soundboard's side -------------------- */

// The screen of a clip asked for: the title between the separators, in a
// screen buffer of its own, shown in place of the program's.
static HANDLE showClipScreen(const Clip &clip) {
    HANDLE screen =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE)
        return nullptr;
    std::wstring text = fromUtf8(std::string(separator) + clip.title + separator);
    DWORD written;
    WriteConsoleW(screen, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
    SetConsoleActiveScreenBuffer(screen);
    return screen;
}

static void endClipScreen(HANDLE screen) {
    if (screen == nullptr)
        return;
    SetConsoleActiveScreenBuffer(GetStdHandle(STD_OUTPUT_HANDLE));
    CloseHandle(screen);
}

// One clip asked for from outside plays at a time.
static CRITICAL_SECTION playingLock;

// Plays the clip on the soundboard's outputs, its screen shown meanwhile;
// its player's messages are sent to the client. The status to end with: 0
// played or stopped, 1 failed.
static int playForClient(HANDLE pipe, const Clip &clip) {
    stopEveryClip();
    EnterCriticalSection(&playingLock);
    HANDLE screen = showClipScreen(clip);
    // The messages come back through a pipe large enough to hold all a
    // player says, read once it has ended.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    DWORD status = 1;
    if (CreatePipe(&readEnd, &writeEnd, &inheritable, 65536)) {
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        status = playCalledClip(clip.file, writeEnd);
        CloseHandle(writeEnd);
        std::string said;
        char chunk[4096];
        DWORD count;
        while (ReadFile(readEnd, chunk, sizeof chunk, &count, nullptr) && count > 0)
            said.append(chunk, count);
        CloseHandle(readEnd);
        for (size_t start = 0; start < said.size();) {
            size_t end = said.find('\n', start);
            std::string line = said.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            sendAll(pipe, sayReply(line));
            start = end == std::string::npos ? said.size() : end + 1;
        }
    }
    endClipScreen(screen);
    LeaveCriticalSection(&playingLock);
    const DWORD endedByCtrlC = 0xC000013A;
    return status == 0 || status == endedByCtrlC ? 0 : 1;
}

// One client: its command, answered.
static DWORD WINAPI serveClient(void *connection) {
    HANDLE pipe = connection;
    LineReader reader(commandLimit);
    std::string rest;
    Command command = {Command::Unknown, 0};
    if (readLine(pipe, reader, rest, INFINITE))
        command = parseCommand(reader.line);
    if (command.kind == Command::Unknown) {
        sendAll(pipe, refusedReply);
    } else if (command.kind == Command::Stop) {
        stopEveryClip();
        sendAll(pipe, acceptedReply);
    } else if (sendAll(pipe, acceptedReply)) {
        // A client that gave up waiting is gone by now: its command is stale.
        sendAll(pipe, endReply(playForClient(pipe, *findClip(command.clip))));
    }
    FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    return 0;
}

// A new instance of this soundboard's pipe, which only the user may open,
// and no other machine. The first is refused where the name is taken.
static HANDLE newPipe(DWORD first = 0) {
    SECURITY_ATTRIBUTES attributes;
    if (!ownersOnly(attributes))
        return INVALID_HANDLE_VALUE;
    static const std::wstring name = pipeName(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                       PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes);
    LocalFree(attributes.lpSecurityDescriptor);
    return pipe;
}

// Takes each client on an instance of the pipe, the first one given.
static DWORD WINAPI takeClients(void *first) {
    for (HANDLE pipe = first;; pipe = newPipe()) {
        if (pipe == INVALID_HANDLE_VALUE)
            return 1;
        OVERLAPPED overlapped = {};
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD unused;
        bool connected = ConnectNamedPipe(pipe, &overlapped) ||
                         GetLastError() == ERROR_PIPE_CONNECTED ||
                         (GetLastError() == ERROR_IO_PENDING &&
                          GetOverlappedResult(pipe, &overlapped, &unused, TRUE));
        CloseHandle(overlapped.hEvent);
        HANDLE client =
            connected ? CreateThread(nullptr, 0, serveClient, pipe, 0, nullptr) : nullptr;
        if (client != nullptr)
            CloseHandle(client);
        else
            CloseHandle(pipe);
    }
}

// A soundboard in a console takes the commands, the newest of them: its
// pipe is ready before it says it is there.
void listenForCommands() {
    if (!isTerminal(stdin) || !isTerminal(stdout) || userSid().empty())
        return;
    InitializeCriticalSection(&playingLock);
    HANDLE first = newPipe(FILE_FLAG_FIRST_PIPE_INSTANCE);
    if (first == INVALID_HANDLE_VALUE || !openSoundboards(true))
        return;
    HANDLE taker = CreateThread(nullptr, 0, takeClients, first, 0, nullptr);
    if (taker == nullptr)
        return;
    CloseHandle(taker);
    addThisSoundboard();
}

/* ---------------------------- The client's side ------------------------ */

// How long a soundboard has to take a command before the command plays the
// clip itself: one that does not answer must not leave a key silent.
static const DWORD answerWithin = 400;

// A soundboard that does not answer leaves the clip to the command, which
// plays it on its own outputs.
std::vector<std::string> soundboardOptions() {
    return {};
}

// Opens the pipe of the soundboard; INVALID_HANDLE_VALUE where it has
// none (`absent`: it has ended) or does not open it in time.
static HANDLE openPipe(DWORD soundboard, bool &absent) {
    std::wstring name = pipeName(soundboard);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    absent = false;
    for (int tries = 0; tries < 2 && pipe == INVALID_HANDLE_VALUE; tries++) {
        // Anonymous: the soundboard cannot act as the client.
        pipe =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
        absent = pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND;
        if (pipe == INVALID_HANDLE_VALUE &&
            (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(name.c_str(), answerWithin)))
            break;
    }
    return pipe;
}

// The newest soundboard that still runs takes the command; one that runs
// but does not answer leaves it to the command, not to an older one.
bool askSoundboard(const char *request, bool untilTheEnd, int &status) {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    if (userSid().empty() || !openSoundboards(false))
        return false;
    bool absent = true;
    for (DWORD soundboard : newestFirst())
        if ((pipe = openPipe(soundboard, absent)) != INVALID_HANDLE_VALUE || !absent)
            break;
    if (pipe == INVALID_HANDLE_VALUE)
        return false;
    LineReader reader(1024);
    std::string rest;
    bool taken = ownSoundboard(pipe) && sendAll(pipe, request) &&
                 readLine(pipe, reader, rest, answerWithin) &&
                 parseReply(reader.line).kind == Reply::Accepted;
    if (!taken) {
        CloseHandle(pipe);
        return false;
    }
    status = 0;
    while (untilTheEnd) {
        if (!readLine(pipe, reader, rest, INFINITE)) {
            writeLine(stderr, "wirbulak: the soundboard ended before the clip did");
            status = 1;
            break;
        }
        Reply reply = parseReply(reader.line);
        if (reply.kind == Reply::Say)
            writeLine(stderr, reply.text);
        if (reply.kind == Reply::End) {
            status = reply.status;
            break;
        }
    }
    CloseHandle(pipe);
    return true;
}
