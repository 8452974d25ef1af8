#pragma once
// Runs a program to its end and keeps what it printed, for tests that check
// a tool's verdict or the program's own command line. Describe() is meant for
// failure messages, so a failing test shows the child's output.

#include <string>
#include <vector>

namespace testcommon {

struct TChildResult {
    int Status = -1;  // exit status; 128 + signal when killed; 127 when it could not start
    std::string Out;
    std::string Err;
    std::string Command;
    std::string Describe() const;
};

// argv[0] is looked up in PATH. envChanges: "NAME=value" sets a variable,
// a bare "NAME" removes it; the rest of the environment is inherited.
TChildResult RunChild(const std::vector<std::string>& argv,
                      const std::vector<std::string>& envChanges = {});

}  // namespace testcommon
