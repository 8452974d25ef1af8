#pragma once
// The received-data dump: one line of up to sixteen bytes, its time stamp,
// and the port log file.
//
// A dump line is the hex column (two upper-case digits and a blank per
// byte, padded with blanks to 48 characters), "| ", and the character
// column (one character per byte, the bytes 00h, 07h, 08h, 09h, 0Ah, 0Dh and
// 7Fh written as "."). The log record is that line; the list shows it after
// a time stamp "hh:nn:ss.zzz | ".

#include <QChar>
#include <QString>
#include <QTime>

#include <cstdint>
#include <string>
#include <string_view>

class TDumpLine {
public:
    static constexpr size_t kBytes = 16;

    TDumpLine();

    // Takes one more byte; a full line takes no more.
    void Add(uint8_t b);
    bool Empty() const { return FCount == 0; }
    // The finished record: the padded hex column, "| " and the characters.
    // Valid until the next Add or Clear.
    std::string_view Record() const;
    void Clear();

private:
    static constexpr size_t kHexWidth = 3 * kBytes;

    // The record is built in place, so a line costs no allocation.
    char FText[kHexWidth + 2 + kBytes];
    size_t FCount = 0;
};

// The local time of day, read cheaply many times over: the zone's offset
// is looked up once, when the clock is made.
class TLocalClock {
public:
    TLocalClock();
    QTime Now() const;

private:
    int64_t FOffsetSeconds;
};

// "hh:nn:ss.zzz | " with the regional time separator standing for ":".
void AppendTimeStamp(QString& out, const QTime& time, QChar separator);
// The time separator of the user's regional settings; ":" when they name none.
QChar RegionalTimeSeparator();

// Appends Text to the file FileName, creating it when it does not exist.
// The file is opened and closed for this one record; every failure is
// ignored and loses the record.
void SysLog(const std::string& FileName, std::string_view Text);

// The port log file's name for a port-number edit's text: "port", the text,
// ".txt", in the working directory. The edit is free text, so a text that
// would reach another directory (a "/" in it) or that no file system can
// name (a NUL, over 259 characters in all) gives an empty name: no file,
// and the record is lost like any other failed log write.
std::string PortLogFileName(const QString& portNumberText);
