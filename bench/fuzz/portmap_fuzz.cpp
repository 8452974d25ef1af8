// The port map's reader on arbitrary file contents (the file is edited by
// hand): it never crashes, every entry has a number of its own and a device
// without surrounding blanks, every line it uses or skips is one of the
// text's lines, and its own lines read back as the same entries.

#include "platform/ports/PortMap.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "portmap: %s for a text of %zu bytes\n", what, text.size());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TParsedMap map = ParsePortMap(text);

    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;
    if (map.entries.size() + map.problems.size() > lines) Fail("more entries and problems than lines", text);

    std::set<int> numbers;
    std::string written;
    for (const TMapEntry& e : map.entries) {
        if (e.number <= 0 || !numbers.insert(e.number).second) Fail("a number given twice or not positive", text);
        if (e.device.empty() || e.device.front() == ' ' || e.device.back() == ' ') Fail("a device with blanks", text);
        written += FormatMapLine(e) + "\n";
    }
    for (const TMapProblem& p : map.problems)
        if (p.line < 1 || static_cast<size_t>(p.line) > lines) Fail("a problem on no line", text);

    // Devices may hold '#' or '=': what the map writes it reads back.
    const TParsedMap again = ParsePortMap(written);
    if (!again.problems.empty() || again.entries.size() != map.entries.size()) Fail("its own lines do not read back", text);
    for (size_t i = 0; i < again.entries.size(); ++i)
        if (again.entries[i].number != map.entries[i].number || again.entries[i].device != map.entries[i].device)
            Fail("an entry changed on the way back", text);
    return 0;
}
