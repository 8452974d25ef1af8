#pragma once
// The lines of a received-data list's text, for tests and benchmarks that
// check what the window shows.

#include <string>
#include <vector>

namespace testcommon {

// Split at each "\r\n"; the empty piece after the last line break is no line.
inline std::vector<std::string> SplitListLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            if (start < text.size()) lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

}  // namespace testcommon
