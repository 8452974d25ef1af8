/*
 * Tshark runs tshark -n -r on a capture with a private home and a 120-second limit. TsharkFields
 * adds field-output options and splits each output line into a row at its tabs.
 */
#include "common/Tshark.h"

#include <sstream>

namespace testcommon {

TChildRun Tshark(const std::string& file, const std::vector<std::string>& arguments) {
    const TPrivateHome home;
    std::vector<std::string> argv = {"tshark", "-n", "-r", file};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Its warning about running as root goes to standard error, apart.
    return RunChild(argv, home.Environment(), std::chrono::seconds(120), true);
}

TTsharkFields TsharkFields(const std::string& file, const std::vector<std::string>& fields) {
    // Fields are separated by tabs, and every occurrence of a repeated field is kept in one cell.
    std::vector<std::string> arguments = {"-T", "fields", "-E", "separator=/t", "-E", "occurrence=a"};
    for (const std::string& f : fields) {
        arguments.push_back("-e");
        arguments.push_back(f);
    }
    TTsharkFields result{Tshark(file, arguments), {}};
    std::istringstream lines(result.Run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> row;
        size_t at = 0;
        // Empty fields are kept. For example, "a\t\tb" gives {"a", "", "b"}, and an empty line
        // gives one empty string.
        for (;;) {
            const size_t tab = line.find('\t', at);
            row.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        result.Rows.push_back(std::move(row));
    }
    return result;
}

}  // namespace testcommon
