#pragma once
// "Wyślij plik…": a file's bytes out through a panel's port, whole, line by
// line (each line with its own line break, as the file has it) or in
// chunks of N bytes; with a pause between lines or chunks and a prompt
// awaited before each line or chunk but the first (the user starts the
// send when the device has shown its first one), with a time-out.
//
// The sender is a state machine that its caller steps: Step does what is
// due and says when it wants the next step. In the window the
// user-interface thread steps it from a single-shot timer, since the
// writer is the port's WriteData and the received bytes come from the
// panel's data handler, both on that thread; each step hands over at most
// kMaxBytesPerStep and never waits, so the window is never held. The
// writer may take fewer bytes than offered (the port's output buffer is
// full): the rest is offered again after kRetryMs, so nothing is lost.
// The pause and the prompt's wait begin when the writer took a piece's last
// byte. Whoever gives the writer publishes what it took, so that the time
// line and a capture show the send.
//
// Thread contract: one thread calls every method.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class TSendFileMode { Whole, Lines, Chunks };

struct TFileSendOptions {
    TSendFileMode Mode = TSendFileMode::Whole;
    size_t ChunkBytes = 64;  // for Chunks; 0 counts as 1
    int64_t PauseMs = 0;     // after each line or chunk but the last (after its prompt)
    std::string Prompt;      // none when empty
    int64_t PromptTimeoutMs = 5000;
};

class TFileSender {
public:
    // Hands bytes to the port and says how many it took, from 0 to all. An
    // exception ends the send as failed, with the exception's text.
    using TWriter = std::function<size_t(std::string_view bytes)>;

    static constexpr int64_t kRetryMs = 10;
    static constexpr size_t kMaxBytesPerStep = 64 * 1024;

    enum class TState { Sending, AwaitingPrompt, Pausing, Done, Stopped, Failed };

    TFileSender(std::string bytes, TFileSendOptions options, TWriter writer);

    // Does what is due at `nowMs` (a monotonic clock, milliseconds); gives
    // the milliseconds until it wants the next step (0: at once), or -1
    // once it has finished.
    int64_t Step(int64_t nowMs);
    // Bytes the port received: while a prompt is awaited, they are searched
    // for it. The next Step goes on when it came.
    void Receive(std::string_view bytes);
    void Stop();

    TState State() const { return FState; }
    bool Finished() const { return FState == TState::Done || FState == TState::Stopped || FState == TState::Failed; }
    // Bytes the writer took, of all.
    size_t Sent() const { return FSent; }
    size_t Total() const { return FBytes.size(); }
    // The lines or chunks: the one being sent or awaited, from 0, and how
    // many there are.
    size_t Piece() const { return FPiece; }
    size_t Pieces() const { return FPieceEnds.size(); }
    // Why it failed, in Polish; empty otherwise.
    const std::string& Error() const { return FError; }

private:
    // After the last byte of a piece was taken.
    void PieceDone(int64_t nowMs);
    void Fail(std::string why);

    std::string FBytes;
    TFileSendOptions FOptions;
    TWriter FWriter;
    std::vector<size_t> FPieceEnds;
    TState FState = TState::Sending;
    size_t FSent = 0;
    size_t FPiece = 0;
    int64_t FUntil = 0;  // the end of a pause, or of the prompt's wait
    bool FPromptSeen = false;
    // What came while the prompt is awaited, less what cannot begin it.
    std::string FReceived;
    std::string FError;
};
