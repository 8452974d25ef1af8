// Find in the list: text anywhere, bytes in the hex column of dump lines.

#include "app/DumpList.h"

#include "support/ByteSearch.h"

#include <algorithm>

namespace {

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// The bytes of a dump line's hex column, and the column of the first one's
// first digit (each next one stands three further); false for a line that is
// no dump line. The layout is DumpLine.h's:
// a time stamp and " | ", two digits and a blank per byte, blanks to the
// column's end, and "| " before the characters.
bool HexColumn(const QString& line, std::string& bytes, int& column) {
    bytes.clear();
    const qsizetype stamp = line.indexOf(QStringLiteral(" | "));
    if (stamp < 0) return false;
    qsizetype at = stamp + 3;
    column = static_cast<int>(at);
    for (;;) {
        if (at + 2 >= line.size() || line.at(at + 2) != u' ') break;
        const int high = HexDigit(line.at(at)), low = HexDigit(line.at(at + 1));
        if (high < 0 || low < 0) break;
        bytes.push_back(static_cast<char>(high << 4 | low));
        at += 3;
    }
    while (at < line.size() && line.at(at) == u' ') ++at;
    return !bytes.empty() && QStringView(line).mid(at, 2) == QStringLiteral("| ");
}

}  // namespace

bool TDumpList::FindText(const QString& text, bool forward) {
    if (text.isEmpty()) return false;
    int start = 0, end = 0;
    SelectedRange(&start, &end);
    const QString plain = PlainText();
    constexpr Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
    qsizetype at = -1;
    if (forward) {
        at = plain.indexOf(text, end, kCase);
        if (at < 0) at = plain.indexOf(text, 0, kCase);
    } else {
        // lastIndexOf takes -1 for "from the end", so the start is tried alone.
        if (start > 0) at = plain.lastIndexOf(text, start - 1, kCase);
        if (at < 0) at = plain.lastIndexOf(text, -1, kCase);
    }
    if (at < 0) return false;
    SetSelection(static_cast<int>(at), static_cast<int>(at + text.size()));
    return true;
}

bool TDumpList::FindBytes(std::string_view bytes, bool forward) {
    TByteStream stream;
    std::string lineBytes;
    int column = 0;
    int offset = 0;  // of the line in PlainText()
    for (const QString& line : FLines) {
        if (HexColumn(line, lineBytes, column)) {
            stream.Add(lineBytes, offset + column, 3);
        } else {
            stream.Break();
        }
        offset += static_cast<int>(line.size()) + 1;
    }
    int start = 0, end = 0;
    SelectedRange(&start, &end);
    const auto match = stream.FindWrapping(bytes, forward ? end : start, forward);
    if (!match) return false;
    // From the first digit of the first byte to the second of the last.
    SetSelection(static_cast<int>(match->FirstPlace), static_cast<int>(match->LastPlace) + 2);
    return true;
}
