// Real sound: SoX's play on a generated clip, with ALSA's default device
// routed to a file, and the demo clips that make-clips makes.

#include "expected.h"
#include "harness.h"
#include "runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace {

using namespace screen;

// The sound goes to a file. The sink marks its start on standard error,
// which is the program's, so the transcript shows when sound began.
void routeSoundToFile(const Sandbox &sandbox, const std::string &sound) {
    routeSound(sandbox, "echo '[sound]' >&2\nexec cat >> '" + sound + "'\n", "raw");
}

TEST(Sound, PlaysAClipThroughTheRealPlayerAfterItsTitle) {
    ASSERT_TRUE(runShell("command -v sox > /dev/null")) << "SoX is not installed";
    Sandbox sandbox;
    sandbox.useSystemPlayer();
    std::string sound = sandbox.folder() + "/sound.raw";
    routeSoundToFile(sandbox, sound);
    std::string aud = sandbox.workDirectory() + "/aud";
    ASSERT_TRUE(
        runShell("mkdir -p '" + aud + "' && sox -n '" + aud + "/dolary.mp3' synth 0.5 sine 440"));

    Transcript transcript = sandbox.run("1\n2\n7\n3\n3\n");
    // SoX's warnings, such as one about the file sink's sample format, are
    // kept off the screen.
    EXPECT_EQ(transcript.output.find("WARN"), std::string::npos) << transcript.output;
    std::string title = "\f" + separator + "Dolary\n" + separator;
    size_t shown = transcript.output.find(title);
    ASSERT_NE(shown, std::string::npos) << transcript.output;
    size_t sounded = transcript.output.find("[sound]\n", shown);
    ASSERT_NE(sounded, std::string::npos) << transcript.output;
    EXPECT_EQ(transcript.output.find(generator, shown), transcript.output.find(generator, sounded));
    EXPECT_GT(readFile(sound).size(), 10000u);
    EXPECT_TRUE(exitedCleanly(transcript));
}

// Without aud/ the real player complains on standard error, and the program
// goes on as after a clip that played.
TEST(Sound, GoesOnWithoutTheClipsFolder) {
    ASSERT_TRUE(runShell("command -v sox > /dev/null")) << "SoX is not installed";
    Sandbox sandbox;
    sandbox.useSystemPlayer();
    routeSoundToFile(sandbox, sandbox.folder() + "/sound.raw");
    Transcript transcript = sandbox.run("1\n2\n7\n3\n3\n");
    std::string &output = transcript.output;
    EXPECT_NE(output.find("aud/intro.mp3"), std::string::npos) << output;
    EXPECT_NE(output.find("\f" + separator + "Dolary\n" + separator), std::string::npos);
    EXPECT_EQ(output.substr(output.size() - exitScreen.size()), exitScreen);
    EXPECT_TRUE(exitedCleanly(transcript));
}

// Where SoX's play is missing, the first of the other players that is on
// PATH plays the clips, quietly: the transcript holds only the screens. Each
// runs from a PATH that holds it alone; sound goes to the capture. ffplay
// may add silence after the clip, as its end is noticed late on a device
// that never waits.
struct FallbackCase {
    const char *player;
    bool trailingSilence;
};

const FallbackCase fallbackCases[] = {{"mpg123", false}, {"ffplay", true}, {"mpv", false}};

TEST(Sound, WithoutSoxAnotherPlayerPlaysTheClips) {
    const std::string input = "1\n2\n7\n3\n3\n";
    std::string screens = withoutPlayerMarkers(Sandbox().run(input).output);
    for (const FallbackCase &c : fallbackCases) {
        SCOPED_TRACE(c.player);
        Sandbox sandbox;
        std::string players = sandbox.folder() + "/players", sound = sandbox.folder() + "/sound";
        std::string aud = sandbox.workDirectory() + "/aud";
        ASSERT_TRUE(runShell("mkdir -p '" + players + "' '" + aud + "' && ln -s \"$(command -v " +
                             c.player + ")\" '" + players + "/'"))
            << c.player << " is not installed";
        ASSERT_TRUE(runShell("sox -n '" + aud + "/intro.mp3' synth 0.5 sine 440 && sox -n '" + aud +
                             "/dolary.mp3' synth 1 sine 660"));
        routeSoundToFolder(sandbox, sound);
        std::vector<std::string> environment = sandbox.environment();
        environment[0] = "PATH=" + players;
        // Without a sound server, its client library would complain on its own.
        environment.push_back("PIPEWIRE_DEBUG=0");

        Transcript transcript = sandbox.runCommand(input, {WIRBULAK_PATH}, environment);
        EXPECT_EQ(transcript.output, screens);
        EXPECT_TRUE(exitedCleanly(transcript));
        // A player may open the device once more to try it, and play nothing then.
        std::vector<Capture> heard;
        for (int number = 0; number < 10; number++) {
            Capture capture = readCapture(sound + "/" + std::to_string(number) + ".wav");
            if (capture.seconds > 0)
                heard.push_back(capture);
        }
        ASSERT_EQ(heard.size(), 2u);
        expectWholeClip(heard[0], aud + "/intro.mp3", c.trailingSilence);
        expectWholeClip(heard[1], aud + "/dolary.mp3", c.trailingSilence);
    }
}

// macOS's own player, afplay, where none of the others is there: a stand-in
// shows how it is started.
TEST(Sound, OnAMacAfplayPlaysTheClips) {
    Sandbox sandbox;
    std::string players = sandbox.folder() + "/players", log = sandbox.folder() + "/afplay.log";
    ASSERT_TRUE(runShell("mkdir '" + players + "'"));
    writeFile(players + "/afplay", "#!/bin/sh\necho \"$@\" >> '" + log + "'\n", 0755);
    // A file named play that cannot run is no player.
    writeFile(players + "/play", "#!/bin/sh\n", 0644);
    std::vector<std::string> environment = sandbox.environment();
    environment[0] = "PATH=" + players;
    Transcript transcript = sandbox.runCommand("1\n2\n7\n3\n3\n", {WIRBULAK_PATH}, environment);
    EXPECT_TRUE(exitedCleanly(transcript));
    EXPECT_EQ(readFile(log), "aud/intro.mp3\naud/dolary.mp3\n");
}

// Runs make-clips on the folder; returns what it printed.
std::string makeClips(const Sandbox &sandbox, const std::string &aud) {
    std::string log = sandbox.folder() + "/made";
    EXPECT_TRUE(runShell(std::string(MAKE_CLIPS_PATH) + " " + CLIP_CATALOGUE_PATH + " '" + aud +
                         "' > '" + log + "'"));
    return readFile(log);
}

TEST(Sound, MakeClipsMakesEveryMissingClipAndKeepsTheRest) {
    ASSERT_TRUE(runShell("command -v espeak-ng sox > /dev/null"))
        << "espeak-ng or SoX is not installed";
    Sandbox sandbox;
    sandbox.removeClips();
    std::string aud = sandbox.workDirectory() + "/aud";

    // Into a folder that is not there yet: all 23, each a clip SoX can read.
    std::vector<std::string> files = {"aud/intro.mp3"};
    for (const ExpectedClip &clip : expectedClips)
        files.push_back(clip.file);
    std::string made;
    for (const std::string &file : files)
        made += "made " + aud + file.substr(3) + "\n";
    EXPECT_EQ(makeClips(sandbox, aud), made);
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        EXPECT_GT(decodedSeconds(sandbox.workDirectory() + "/" + file), 0.25);
    }

    // Again, with one's own recording in place of one clip and another clip
    // gone: only the missing one is made.
    writeFile(aud + "/pig.mp3", "my own recording", 0644);
    ASSERT_EQ(unlink((aud + "/dolary.mp3").c_str()), 0);
    EXPECT_EQ(makeClips(sandbox, aud), "made " + aud + "/dolary.mp3\n");
    EXPECT_EQ(readFile(aud + "/pig.mp3"), "my own recording");
    EXPECT_GT(decodedSeconds(aud + "/dolary.mp3"), 0.25);
}

} // namespace

namespace {

// What each demo clip says comes from the table beside make-clips, with
// Polish letters; a clip missing from the table says its title. A stand-in
// espeak-ng logs each text it is given, and make-clips runs from a copy with
// a table of two lines.
TEST(Sound, MakeClipsSaysTheTableTextOrElseTheTitle) {
    Sandbox sandbox;
    sandbox.removeClips();
    std::string tools = sandbox.folder() + "/tools", log = sandbox.folder() + "/spoken";
    ASSERT_TRUE(runShell("mkdir '" + tools + "' && cp '" MAKE_CLIPS_PATH "' '" + tools + "/'"));
    writeFile(tools + "/clip-speech.txt",
              "# a comment line\n"
              "pieniedzy.mp3\tWszystko dla pieniędzy!\n"
              "intro.mp3\tDzień dobry\n",
              0644);
    writeFile(sandbox.folder() + "/espeak-ng",
              "#!/bin/sh\n"
              "while [ $# -gt 0 ]; do [ \"$1\" = -w ] && wav=$2; shift; done\n"
              "cat >> '" +
                  log +
                  "'\n"
                  "exec sox -n -r 22050 -c 1 \"$wav\" synth 0.3 sine 440\n",
              0755);
    ASSERT_TRUE(runShell("PATH='" + sandbox.folder() + ":/usr/bin:/bin' '" + tools +
                         "/make-clips' '" + CLIP_CATALOGUE_PATH + "' '" + sandbox.workDirectory() +
                         "/aud' > /dev/null"));

    std::string expected = "Dzień dobry\n";
    for (const ExpectedClip &clip : expectedClips) {
        std::string title = clip.title;
        title.pop_back();
        std::replace(title.begin(), title.end(), '\n', ' ');
        expected += (clip.number == 3 ? "Wszystko dla pieniędzy!" : title) + "\n";
    }
    EXPECT_EQ(readFile(log), expected);
}

// The table has a line for every clip, so each says its Polish text; a
// misspelt file name would leave one saying its ASCII title instead.
TEST(Sound, SpeechTableHasEveryClip) {
    std::string table =
        readFile(std::string(MAKE_CLIPS_PATH).substr(0, std::string(MAKE_CLIPS_PATH).rfind('/')) +
                 "/clip-speech.txt");
    EXPECT_NE(table.find("\nintro.mp3\t"), std::string::npos);
    for (const ExpectedClip &clip : expectedClips) {
        std::string name = std::string(clip.file).substr(4);
        EXPECT_NE(table.find("\n" + name + "\t"), std::string::npos) << name;
    }
}

} // namespace
