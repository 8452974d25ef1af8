#pragma once
// The protocol analyser's command-line reader, run on a capture a test made:
// its field output as rows, and the run itself for the failure message.

#include "common/ChildProcess.h"

#include <string>
#include <vector>

namespace testcommon {

struct TTsharkFields {
    TChildRun Run;
    // One row per frame, one string per field asked for.
    std::vector<std::vector<std::string>> Rows;
};

// tshark -r file -T fields -e field..., with a home of its own.
TTsharkFields TsharkFields(const std::string& file, const std::vector<std::string>& fields);
// tshark -r file plus extra arguments (-x for the bytes, ...).
TChildRun Tshark(const std::string& file, const std::vector<std::string>& arguments);

}  // namespace testcommon
