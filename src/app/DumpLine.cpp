/*
 * Formats the received-data dump. TDumpLine builds one line's hex and character columns in a fixed
 * buffer. TLocalClock reads the time of day from the realtime clock plus a UTC offset fixed when
 * the clock is made. AppendTimeStamp writes the stamp, using the separator that
 * RegionalTimeSeparator finds in the system's short time format. A caller adds bytes, takes
 * Record, then calls Clear before the next line; SysLog appends a record to the file that
 * PortLogFileName names.
 */
#include "app/DumpLine.h"

#include "platform/system/WriteAll.h"

#include <QDateTime>
#include <QLocale>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes that would break the line up or not show: written as ".".
bool ShownAsDot(uint8_t b) {
    return b == 0x00 || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D ||
           b == 0x7F;
}

void AppendTwoDigits(QString& out, int v) {
    out.append(QChar(u'0' + v / 10));
    out.append(QChar(u'0' + v % 10));
}

}  // namespace

TDumpLine::TDumpLine() {
    std::memset(FText, ' ', kHexWidth);
    FText[kHexWidth] = '|';
    FText[kHexWidth + 1] = ' ';
}

void TDumpLine::Add(uint8_t b) {
    if (FCount == kBytes) return;
    // The third byte (FCount 2) fills offsets 6 and 7, and its character goes to 48 + 2 + 2 = 52;
    // the blank after each hex pair is never overwritten.
    char* hex = FText + 3 * FCount;
    hex[0] = kHexDigits[b >> 4];
    hex[1] = kHexDigits[b & 0x0F];
    FText[kHexWidth + 2 + FCount] = ShownAsDot(b) ? '.' : static_cast<char>(b);
    ++FCount;
}

std::string_view TDumpLine::Record() const { return {FText, kHexWidth + 2 + FCount}; }

void TDumpLine::Clear() {
    // Only the hex cells that were written need blanking; Record never reaches character cells
    // past FCount.
    std::memset(FText, ' ', 3 * FCount);
    FCount = 0;
}

TLocalClock::TLocalClock() : FOffsetSeconds(QDateTime::currentDateTime().offsetFromUtc()) {}

QTime TLocalClock::Now() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    constexpr int64_t kDay = 24 * 60 * 60;
    // The second modulo keeps negative sums in range: -10 gives (-10 % 86400 + 86400) % 86400 =
    // 86390.
    const int64_t secondOfDay = ((ts.tv_sec + FOffsetSeconds) % kDay + kDay) % kDay;
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(secondOfDay * 1000 + ts.tv_nsec / 1000000));
}

void AppendTimeStamp(QString& out, const QTime& time, QChar separator) {
    AppendTwoDigits(out, time.hour());
    out.append(separator);
    AppendTwoDigits(out, time.minute());
    out.append(separator);
    AppendTwoDigits(out, time.second());
    out.append(QChar(u'.'));
    const int ms = time.msec();
    out.append(QChar(u'0' + ms / 100));
    AppendTwoDigits(out, ms % 100);
    out.append(QStringLiteral(" | "));
}

QChar RegionalTimeSeparator() {
    // The first character after the hour field of the short time format.
    const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    // "h:mm AP" gives ':' and "HH.mm" gives '.'; a space, letter, digit or quote after the hour
    // falls back to ':'.
    qsizetype h = format.indexOf(QChar(u'h'), 0, Qt::CaseInsensitive);
    if (h < 0) return QChar(u':');
    for (qsizetype i = h; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'h' || c == u'H') continue;
        if (c.isLetterOrNumber() || c.isSpace() || c == u'\'') break;
        return c;
    }
    return QChar(u':');
}

void SysLog(const std::string& FileName, std::string_view Text) {
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    WriteAll(fd, Text);
    ::close(fd);
}

std::string PortLogFileName(const QString& portNumberText) {
    std::string name = "port" + portNumberText.toStdString() + ".txt";
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
        name.size() > 259)
        return {};
    return name;
}
