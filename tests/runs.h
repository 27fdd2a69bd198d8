// runs.h -- tables of whole runs through pipes: the input typed, and the
// transcript that the program must write for it before it ends with status 0.

#pragma once

#include "harness.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

struct RunCase {
    const char *what;
    std::string input;
    std::string transcript;
};

inline bool exitedCleanly(const Transcript &transcript) {
    return WIFEXITED(transcript.status) && WEXITSTATUS(transcript.status) == 0;
}

template <size_t count> void expectRuns(const RunCase (&cases)[count]) {
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        Transcript transcript = sandbox.run(c.input);
        EXPECT_EQ(transcript.output, c.transcript);
        EXPECT_TRUE(exitedCleanly(transcript));
    }
}
