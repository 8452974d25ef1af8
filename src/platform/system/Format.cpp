/*
 * A small printf-like formatter. It walks the format once, copies plain text, turns %% into %, and
 * consumes one argument per %s, %d or %u after checking its kind. A missing argument, wrong kind,
 * unknown letter or trailing % throws EConvertError. Extra arguments are ignored.
 */
#include "platform/system/Format.h"

#include "platform/system/Exceptions.h"

#include <charconv>

namespace {
[[noreturn]] void BadFormat(std::string_view fmt) {
    throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// The longest 64-bit value in decimal is 20 characters with its sign, so 24 always fits and
// to_chars cannot fail.
void AppendInt(std::string& out, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void AppendUInt(std::string& out, uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}
}  // namespace

std::string FormatArgs(std::string_view fmt, std::initializer_list<TFormatArg> args) {
    std::string out;
    out.reserve(fmt.size() + 16);
    auto next = args.begin();
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // A % as the last character has no conversion letter.
        if (++i >= fmt.size()) BadFormat(fmt);
        char d = fmt[i];
        if (d == '%') {
            out.push_back('%');
            continue;
        }
        if (next == args.end()) BadFormat(fmt);
        const TFormatArg& a = *next++;
        switch (d) {
        case 's':
            if (a.kind() != TFormatArg::Kind::Str) BadFormat(fmt);
            out.append(a.asStr());
            break;
        case 'd':
            if (a.kind() == TFormatArg::Kind::Int) AppendInt(out, a.asInt());
            else if (a.kind() == TFormatArg::Kind::UInt) AppendUInt(out, a.asUInt());
            else BadFormat(fmt);
            break;
        case 'u':
            // A signed argument keeps only its low 32 bits, so -1 prints as 4294967295; an
            // unsigned argument prints at its full 64 bits.
            if (a.kind() == TFormatArg::Kind::Int) AppendUInt(out, static_cast<uint32_t>(a.asInt()));
            else if (a.kind() == TFormatArg::Kind::UInt) AppendUInt(out, a.asUInt());
            else BadFormat(fmt);
            break;
        default:
            BadFormat(fmt);
        }
    }
    return out;
}
