#include "session/PacketBuilder.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

namespace {

int64_t SaturatedAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// The time n characters take, saturated.
int64_t LineTime(size_t n, int64_t characterNs) {
    int64_t product = 0;
    if (n > static_cast<size_t>(std::numeric_limits<int64_t>::max()) ||
        __builtin_mul_overflow(static_cast<int64_t>(n), characterNs, &product))
        return std::numeric_limits<int64_t>::max();
    return product;
}

// "8N1", "7E2", "8O1.5": the bits of one character in half bits (start,
// data, parity, stop); 0 when it is no such thing.
int64_t HalfBits(std::string_view format) {
    if (format.size() < 3 || format[0] < '5' || format[0] > '8') return 0;
    const int64_t data = format[0] - '0';
    const char parity = format[1];
    if (std::string_view("NOEMS").find(parity) == std::string_view::npos) return 0;
    const std::string_view stop = format.substr(2);
    const int64_t stopHalves = stop == "1" ? 2 : stop == "1.5" ? 3 : stop == "2" ? 4 : 0;
    if (stopHalves == 0) return 0;
    return 2 * (1 + data + (parity == 'N' ? 0 : 1)) + stopHalves;
}

// The words of text, split at spaces, each without a comma after it.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const size_t space = text.find(' ');
        std::string_view word = text.substr(0, space);
        while (!word.empty() && word.back() == ',') word.remove_suffix(1);
        if (!word.empty()) words.push_back(word);
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    return words;
}

}  // namespace

TPacketBuilder::TPacketBuilder(TPacketGap gap) : FGap(gap) {}

void TPacketBuilder::SetSettings(uint8_t port, std::string_view text) {
    if (port > 1) return;
    FCharacterNs[port] = 0;
    // The last rate followed by a format: after the device, before the flow
    // control ("/dev/ttyUSB0 9600 8N1, przepływ: RTS/CTS").
    const std::vector<std::string_view> words = Words(text);
    for (size_t i = words.size(); i-- > 1;) {
        const std::string_view rate = words[i - 1];
        int64_t baud = 0;
        const auto [end, error] = std::from_chars(rate.data(), rate.data() + rate.size(), baud);
        const int64_t halfBits = HalfBits(words[i]);
        if (error != std::errc() || end != rate.data() + rate.size() || baud <= 0 || halfBits == 0) continue;
        FCharacterNs[port] = (halfBits * 1'000'000'000 + baud) / (2 * baud);
        return;
    }
}

int64_t TPacketBuilder::CharacterNs(uint8_t port) const { return port > 1 ? 0 : FCharacterNs[port]; }

int64_t TPacketBuilder::GapNs(uint8_t port) const {
    if (FGap.Ns >= 0) return FGap.Ns;
    // 3.5 characters.
    return std::max(kFloorNs, CharacterNs(port) * 7 / 2);
}

void TPacketBuilder::Add(const TSessionEvent& event, std::vector<TSessionEvent>& out) {
    const bool bytes = event.Kind == TSessionKind::Received || event.Kind == TSessionKind::Sent;
    if (event.Port > 1) {
        Push(event, false);
    } else if (!bytes) {
        // What happened to the port comes after the bytes before it.
        for (TStream& s : FStreams[event.Port]) End(s);
        Push(event, false);
    } else if (GapNs(event.Port) == 0 || event.Bytes.empty()) {
        Push(event, false);
    } else {
        TStream& stream = StreamOf(event.Port, event.Kind);
        const int64_t line = LineTime(event.Bytes.size(), CharacterNs(event.Port));
        // A read is stamped when its first byte had come: that byte began a
        // character earlier, and the rest took their time on the line after
        // it (a burst faster than the line, from a pseudo-terminal or a
        // remote port, is taken as the line would have carried it). A write
        // is stamped when its bytes were handed over, and they go out after
        // what is still going out.
        int64_t start = event.TimeNs;
        int64_t end = event.TimeNs;
        if (event.Kind == TSessionKind::Received) {
            const int64_t character = CharacterNs(event.Port);
            start = SaturatedAdd(event.TimeNs, -character);
            end = SaturatedAdd(event.TimeNs, SaturatedAdd(line, -character));
        } else {
            end = SaturatedAdd(stream.Open ? std::max(event.TimeNs, stream.LineEndNs) : event.TimeNs, line);
        }
        bool joins = false;
        if (stream.Open) {
            const TSessionEvent& packet = Item(stream.Item).Event;
            joins = start < SaturatedAdd(stream.LineEndNs, GapNs(event.Port)) &&
                    packet.Bytes.size() + event.Bytes.size() <= kMaxBytes &&
                    event.TimeNs < SaturatedAdd(packet.TimeNs, kMaxSpanNs);
        }
        if (joins) {
            Item(stream.Item).Event.Bytes += event.Bytes;
            stream.LineEndNs = std::max(stream.LineEndNs, end);
        } else {
            End(stream);
            Push(event, true);
            stream.Open = true;
            stream.Item = FFirstItem + FItems.size() - 1;
            stream.LineEndNs = end;
        }
    }
    Release(out);
}

int64_t TPacketBuilder::Deadline(const TStream& stream, uint8_t port) const {
    return std::min(SaturatedAdd(stream.LineEndNs, GapNs(port)),
                    SaturatedAdd(Item(stream.Item).Event.TimeNs, kMaxSpanNs));
}

void TPacketBuilder::Due(int64_t nowNs, std::vector<TSessionEvent>& out) {
    for (uint8_t port = 0; port < 2; ++port)
        for (TStream& s : FStreams[port])
            if (s.Open && Deadline(s, port) <= nowNs) End(s);
    Release(out);
}

void TPacketBuilder::Flush(std::vector<TSessionEvent>& out) {
    for (auto& port : FStreams)
        for (TStream& s : port) End(s);
    Release(out);
}

std::optional<int64_t> TPacketBuilder::NextDue() const {
    std::optional<int64_t> next;
    for (uint8_t port = 0; port < 2; ++port)
        for (const TStream& s : FStreams[port])
            if (s.Open) next = std::min(next.value_or(std::numeric_limits<int64_t>::max()), Deadline(s, port));
    return next;
}

void TPacketBuilder::End(TStream& stream) {
    if (!stream.Open) return;
    Item(stream.Item).Open = false;
    stream.Open = false;
}

void TPacketBuilder::Push(const TSessionEvent& event, bool open) { FItems.push_back({event, open}); }

void TPacketBuilder::Release(std::vector<TSessionEvent>& out) {
    while (!FItems.empty() && !FItems.front().Open) {
        out.push_back(std::move(FItems.front().Event));
        FItems.pop_front();
        ++FFirstItem;
    }
}
