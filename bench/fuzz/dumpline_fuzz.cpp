// The received-data dump on arbitrary byte streams split into arbitrary
// events, checked against a plain formatter written from the line rules.
//
// Input: six bytes for a time stamp (hour, minute, second, two for the
// milliseconds, the separator character), then events, each a count byte
// followed by that many received bytes (the last event may be cut short).
// Each event is fed through TDumpLine the way the data-received handler
// does: a line is completed at sixteen bytes and at the end of the event.

#include "app/ByteText.h"
#include "app/DumpLine.h"

#include <QString>
#include <QTime>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, std::string_view got = {}, std::string_view want = {}) {
    std::fprintf(stderr, "dumpline: %s\n  got:  '%.*s'\n  want: '%.*s'\n", what,
                 static_cast<int>(got.size()), got.data(), static_cast<int>(want.size()),
                 want.data());
    std::abort();
}

// One log record: k groups "XX " padded with blanks to 48, "| ", k characters.
std::string ReferenceRecord(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex, chars;
    for (unsigned char b : bytes) {
        hex += digits[b / 16];
        hex += digits[b % 16];
        hex += ' ';
        const bool dot = b == 0x00 || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A ||
                         b == 0x0D || b == 0x7F;
        chars += dot ? '.' : static_cast<char>(b);
    }
    while (hex.size() < 48) hex += ' ';
    return hex + "| " + chars;
}

// Lines never span events: each event is cut into sixteens and a rest.
std::vector<std::string> ReferenceRecords(const std::vector<std::string_view>& events) {
    std::vector<std::string> out;
    for (std::string_view e : events)
        for (size_t at = 0; at < e.size(); at += 16)
            out.push_back(ReferenceRecord(e.substr(at, 16)));
    return out;
}

std::vector<std::string> Formatted(const std::vector<std::string_view>& events) {
    std::vector<std::string> out;
    int32_t lineBytes = 0;
    for (std::string_view e : events) {
        TDumpLine line;
        auto complete = [&] {
            out.emplace_back(line.Record());
            line.Clear();
            lineBytes = 0;
        };
        for (unsigned char b : e) {
            line.Add(b);
            if (++lineBytes == 16) complete();
        }
        if (!line.Empty()) complete();
    }
    return out;
}

void CheckTimeStamp(const uint8_t* d) {
    const int h = d[0] % 24, m = d[1] % 60, s = d[2] % 60, ms = (d[3] | d[4] << 8) % 1000;
    const QChar sep(static_cast<char16_t>(d[5] == 0 ? ':' : d[5]));
    QString got;
    AppendTimeStamp(got, QTime(h, m, s, ms), sep);
    char want[32];
    std::snprintf(want, sizeof want, "%02d_%02d_%02d.%03d | ", h, m, s, ms);
    QString expected = QString::fromLatin1(want);
    expected[2] = sep;
    expected[5] = sep;
    if (got != expected) Fail("time stamp", got.toStdString(), expected.toStdString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    CheckTimeStamp(data);

    std::vector<std::string_view> events;
    for (size_t at = 6; at < size;) {
        const size_t count = data[at++];
        const size_t take = std::min(count, size - at);
        events.emplace_back(reinterpret_cast<const char*>(data + at), take);
        at += take;
    }

    const std::vector<std::string> got = Formatted(events);
    const std::vector<std::string> want = ReferenceRecords(events);
    if (got.size() != want.size()) Fail("number of lines");
    size_t logBytes = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) Fail("record", got[i], want[i]);
        const std::string& r = got[i];
        // A record never carries a line break, so the log file stays one line.
        if (r.find('\r') != std::string::npos || r.find('\n') != std::string::npos)
            Fail("line break in a record", r);
        // What the list shows is the record byte for byte, one character each.
        QString shown;
        AppendByteChars(shown, r);
        if (shown.size() != static_cast<qsizetype>(r.size())) Fail("shown width", r);
        if (TextToBytes(shown) != r)
            Fail("shown text does not map back to the record", TextToBytes(shown), r);
        logBytes += r.size();
    }
    size_t eventBytes = 0;
    for (std::string_view e : events) eventBytes += e.size();
    if (logBytes != 50 * got.size() + eventBytes) Fail("log length");
    return 0;
}
