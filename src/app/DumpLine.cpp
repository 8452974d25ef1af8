#include "app/DumpLine.h"

#include <QDateTime>
#include <QLocale>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kHexWidth = 48;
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
    FHex.reserve(kHexWidth);
    FChars.reserve(16);
    FRecord.reserve(kHexWidth + 2 + 16);
}

void TDumpLine::Add(uint8_t b) {
    FHex.push_back(kHexDigits[b >> 4]);
    FHex.push_back(kHexDigits[b & 0x0F]);
    FHex.push_back(' ');
    FChars.push_back(ShownAsDot(b) ? '.' : static_cast<char>(b));
}

std::string_view TDumpLine::Record() {
    FRecord.assign(FHex);
    if (FRecord.size() < kHexWidth) FRecord.append(kHexWidth - FRecord.size(), ' ');
    FRecord.append("| ");
    FRecord.append(FChars);
    return FRecord;
}

void TDumpLine::Clear() {
    FHex.clear();
    FChars.clear();
}

TLocalClock::TLocalClock() : FOffsetSeconds(QDateTime::currentDateTime().offsetFromUtc()) {}

QTime TLocalClock::Now() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    constexpr int64_t kDay = 24 * 60 * 60;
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
    const char* p = Text.data();
    size_t left = Text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

std::string PortLogFileName(const QString& portNumberText) {
    std::string name = "port" + portNumberText.toStdString() + ".txt";
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
        name.size() > 259)
        return {};
    return name;
}
