// The file sender stepped by hand on a clock of the test's own, against a
// writer that takes what it is told to.

#include "session/FileSender.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A port whose output buffer takes at most `Room` bytes a call.
struct TFakePort {
    size_t Room = 1 << 20;
    std::string Out;
    std::vector<std::string> Calls;  // what each call offered

    TFileSender::TWriter Writer() {
        return [this](std::string_view bytes) {
            Calls.emplace_back(bytes);
            const size_t n = std::min(Room, bytes.size());
            Out.append(bytes.substr(0, n));
            return n;
        };
    }
};

TFileSendOptions Options(TSendFileMode mode, size_t chunk = 64, int64_t pauseMs = 0, std::string prompt = {},
                         int64_t timeoutMs = 5000) {
    return {mode, chunk, pauseMs, std::move(prompt), timeoutMs};
}

// Steps until finished, the clock following what the sender asks for.
int64_t RunToEnd(TFileSender& sender, int64_t now = 0) {
    for (int steps = 0; steps < 100000; ++steps) {
        const int64_t wait = sender.Step(now);
        if (wait < 0) return now;
        now += wait;
    }
    ADD_FAILURE() << "no end";
    return now;
}

TEST(FileSender, SendsEveryByteInItsPiecesWhateverThePortTakes) {
    const std::string file = "ATZ\r\nATI\n\nlast without break";
    const struct {
        TSendFileMode mode;
        size_t chunk;
        std::vector<std::string> pieces;
    } kCases[] = {
        {TSendFileMode::Whole, 0, {file}},
        {TSendFileMode::Lines, 0, {"ATZ\r\n", "ATI\n", "\n", "last without break"}},
        {TSendFileMode::Chunks, 10, {"ATZ\r\nATI\n\n", "last witho", "ut break"}},
        // A chunk of 0 bytes is one of 1 (its pieces are not listed).
        {TSendFileMode::Chunks, 0, std::vector<std::string>(file.size(), "")},
    };
    for (const auto& c : kCases) {
        for (const size_t room : {1u, 3u, 1000u}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " room " << room);
            TFakePort port;
            port.Room = room;
            TFileSender sender(file, Options(c.mode, c.chunk), port.Writer());
            EXPECT_EQ(sender.Pieces(), c.pieces.size());
            RunToEnd(sender);
            EXPECT_EQ(sender.State(), TFileSender::TState::Done);
            EXPECT_EQ(port.Out, file);
            EXPECT_EQ(sender.Sent(), file.size());
            // No offer reaches into the next piece.
            if (room == 1000u && c.pieces.front() != "") {
                EXPECT_EQ(port.Calls, c.pieces);
            }
        }
    }
}

TEST(FileSender, WaitsWhileThePortIsFullAndLosesNothing) {
    TFakePort port;
    port.Room = 0;
    TFileSender sender("0123456789", {}, port.Writer());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sender.Step(i * 10), TFileSender::kRetryMs);
    EXPECT_EQ(sender.Sent(), 0u);
    port.Room = 4;
    EXPECT_EQ(sender.Step(50), TFileSender::kRetryMs);
    EXPECT_EQ(sender.Sent(), 4u);
    port.Room = 100;
    EXPECT_EQ(sender.Step(60), -1);
    EXPECT_EQ(port.Out, "0123456789");

    // A writer that takes everything still hands over a bounded amount per step.
    TFakePort fast;
    TFileSender big(std::string(3 * TFileSender::kMaxBytesPerStep, 'x'), {}, fast.Writer());
    EXPECT_EQ(big.Step(0), 0);
    EXPECT_EQ(big.Sent(), TFileSender::kMaxBytesPerStep);
    RunToEnd(big);
    EXPECT_EQ(fast.Out.size(), 3 * TFileSender::kMaxBytesPerStep);
}

TEST(FileSender, PausesBetweenLinesAndWaitsForThePrompt) {
    TFakePort port;
    TFileSender sender("a\nb\nc\n", Options(TSendFileMode::Lines, 0, 100, "OK>", 1000),
                       port.Writer());
    // The first line at once, then the prompt is awaited.
    EXPECT_EQ(sender.Step(0), 1000);
    EXPECT_EQ(port.Out, "a\n");
    EXPECT_EQ(sender.State(), TFileSender::TState::AwaitingPrompt);
    sender.Receive("a\r\nO");
    EXPECT_EQ(sender.Step(300), 700);
    sender.Receive("K");
    sender.Receive(">");
    // Then the pause, counted from the prompt; a prompt meanwhile is no
    // prompt for the line after.
    EXPECT_EQ(sender.Step(400), 100);
    sender.Receive("OK>");
    EXPECT_EQ(sender.Step(450), 50);
    EXPECT_EQ(port.Out, "a\n");
    EXPECT_EQ(sender.Step(500), 1000);
    EXPECT_EQ(port.Out, "a\nb\n");
    EXPECT_EQ(sender.Piece(), 2u);
    EXPECT_EQ(sender.Step(1500), -1);
    EXPECT_EQ(sender.State(), TFileSender::TState::Failed);
    EXPECT_EQ(sender.Error(), "Zachęta nie nadeszła w ciągu 1000 ms przed wierszem 3.");
    EXPECT_EQ(port.Out, "a\nb\n");
}

TEST(FileSender, EndsOnTimeOutStopOrAFailingWrite) {
    {
        TFakePort port;
        TFileSender sender("0123456789", Options(TSendFileMode::Chunks, 4, 0, ">"),
                           port.Writer());
        EXPECT_EQ(sender.Step(0), 5000);
        EXPECT_EQ(sender.Step(5000), -1);
        EXPECT_EQ(sender.State(), TFileSender::TState::Failed);
        EXPECT_EQ(sender.Error(), "Zachęta nie nadeszła w ciągu 5000 ms przed porcją 2.");
        EXPECT_EQ(sender.Sent(), 4u);
    }
    {
        TFakePort port;
        port.Room = 3;
        TFileSender sender("0123456789", {}, port.Writer());
        sender.Step(0);
        sender.Stop();
        EXPECT_EQ(sender.Step(10), -1);
        EXPECT_EQ(sender.State(), TFileSender::TState::Stopped);
        EXPECT_EQ(port.Out, "012");
        EXPECT_EQ(sender.Error(), "");
    }
    {
        TFileSender sender("0123", {}, [](std::string_view) -> size_t {
            throw std::runtime_error("Port nie jest otwarty");
        });
        EXPECT_EQ(sender.Step(0), -1);
        EXPECT_EQ(sender.State(), TFileSender::TState::Failed);
        EXPECT_EQ(sender.Error(), "Port nie jest otwarty");
    }
    TFileSender empty("", Options(TSendFileMode::Lines), [](std::string_view) -> size_t { return 0; });
    EXPECT_TRUE(empty.Finished());
    EXPECT_EQ(empty.Step(0), -1);
    EXPECT_EQ(empty.Total(), 0u);
}

}  // namespace
