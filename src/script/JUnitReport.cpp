/*
 * Builds JUnit XML by string concatenation. Every attribute value passes through Attribute and
 * XmlText, and character data through XmlText with attribute false. Utf8Length lets only
 * well-formed UTF-8 that XML 1.0 allows pass unchanged; every other byte becomes a visible "\xNN".
 * The same suite-wide counts fill both <testsuites> and <testsuite>, and skipped is always "0".
 */
#include "script/JUnitReport.h"

#include <cstdio>
#include <ctime>

namespace {

// The length of the UTF-8 sequence at `i` that XML 1.0 may carry, 0 when
// the bytes there are no such sequence.
size_t Utf8Length(std::string_view s, size_t i) {
    // b does not check bounds; cont checks i + k < size before calling b(k), so a sequence cut
    // short by the end of the text gives 0. The caller ensures i < size for b(0).
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    // Leads C0 and C1 could only start overlong two-byte forms, and lone continuation bytes 80–BF
    // fall through to 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        // E2 82 AC gives cp 0x20AC and length 3; ED A0 80 gives 0xD800, a surrogate, and 0.
        const uint32_t cp = (c & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
        // Overlong forms, surrogates and the two non-characters XML excludes.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp >= 0xFFFE) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const uint32_t cp = (c & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
        // F0 80 80 80 (overlong) and F4 90 80 80 (0x110000) both give 0.
        return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

std::string Seconds(double s) {
    char text[32];
    // Negative times are clamped to zero, and three decimals are kept: 1.23456 gives "1.235".
    std::snprintf(text, sizeof text, "%.3f", s < 0 ? 0.0 : s);
    return text;
}

std::string Timestamp(int64_t ns) {
    // Integer division drops the fraction of a second, and gmtime_r makes the time UTC, matching
    // the Z suffix.
    const std::time_t t = static_cast<std::time_t>(ns / 1'000'000'000);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string Attribute(const char* name, std::string_view value) {
    return std::string(" ") + name + "=\"" + XmlText(value) + "\"";
}

}  // namespace

std::string XmlText(std::string_view text, bool attribute) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The index is advanced by hand because a valid multi-byte sequence is copied whole.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&': out += "&amp;"; ++i; continue;
            case '<': out += "&lt;"; ++i; continue;
            case '>': out += "&gt;"; ++i; continue;
            case '"': out += attribute ? "&quot;" : "\""; ++i; continue;
            case '\'': out += attribute ? "&apos;" : "'"; ++i; continue;
            case '\n': out += attribute ? "&#10;" : "\n"; ++i; continue;
            // A carriage return is always a reference, even in character data, because an XML
            // parser would otherwise normalise it to a line feed.
            case '\r': out += "&#13;"; ++i; continue;
            case '\t': out += attribute ? "&#9;" : "\t"; ++i; continue;
            default: break;
        }
        // Control bytes and DEL skip the UTF-8 test. Only the offending byte is escaped, and the
        // bytes after it are examined afresh: a lone C3 followed by 'A' gives "\xC3A".
        const size_t length = c < 0x20 || c == 0x7F ? 0 : Utf8Length(text, i);
        if (length == 0) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string JUnitReport(const TSequenceSuite& suite) {
    using TOutcome = TSequenceCase::TOutcome;
    // The counts are computed once and reused for both suite elements.
    const std::string tests = std::to_string(suite.Cases.size());
    const std::string failures = std::to_string(suite.Count(TOutcome::Failed));
    const std::string errors = std::to_string(suite.Count(TOutcome::Error));
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites" + Attribute("name", suite.Name) + Attribute("tests", tests) +
           Attribute("failures", failures) + Attribute("errors", errors) + Attribute("time", Seconds(suite.Seconds)) +
           ">\n";
    xml += "  <testsuite" + Attribute("name", suite.Name) + Attribute("tests", tests) +
           Attribute("failures", failures) + Attribute("errors", errors) + Attribute("skipped", "0") +
           Attribute("time", Seconds(suite.Seconds)) + Attribute("timestamp", Timestamp(suite.StartNs)) +
           Attribute("file", suite.File) + ">\n";
    for (const TSequenceCase& c : suite.Cases) {
        xml += "    <testcase" + Attribute("name", c.Name) + Attribute("classname", suite.Name) +
               Attribute("file", c.File) + Attribute("line", std::to_string(c.Line)) +
               Attribute("time", Seconds(c.Seconds)) + ">\n";
        if (!c.Latencies.empty()) {
            xml += "      <properties>\n";
            for (const TSequenceLatency& l : c.Latencies) {
                char ms[32];
                std::snprintf(ms, sizeof ms, "%.3f", l.Ms);
                xml += "        <property" + Attribute("name", "line " + std::to_string(l.Line) + ": " + l.What + " (ms)") +
                       Attribute("value", ms) + "/>\n";
            }
            xml += "      </properties>\n";
        }
        // Error outcomes become <error>; every other outcome except Passed becomes <failure>. The
        // message appears both as an attribute and as the element's text.
        if (c.Outcome != TOutcome::Passed) {
            const bool error = c.Outcome == TOutcome::Error;
            const char* element = error ? "error" : "failure";
            xml += std::string("      <") + element + Attribute("message", c.Message) +
                   Attribute("type", error ? "script error" : "check failed") + ">" + XmlText(c.Message, false) + "</" +
                   element + ">\n";
        }
        if (!c.Steps.empty()) {
            std::string steps;
            // Each step ends with a line feed, which character data keeps as is.
            for (const std::string& s : c.Steps) steps += s + "\n";
            xml += "      <system-out>" + XmlText(steps, false) + "</system-out>\n";
        }
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}
