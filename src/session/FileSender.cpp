/*
 * Cuts the bytes into pieces once, as the end offsets in FPieceEnds, and Step then walks them as a
 * state machine. Each piece is sent, possibly over several steps; PieceDone then picks the pause,
 * the prompt's wait or the end. Receive only sets FPromptSeen, which the next Step acts on. FSent
 * is an offset into FBytes that only grows, so pieces are sent strictly in order.
 */
#include "session/FileSender.h"

#include <algorithm>
#include <exception>

TFileSender::TFileSender(std::string bytes, TFileSendOptions options, TWriter writer)
    : FBytes(std::move(bytes)), FOptions(std::move(options)), FWriter(std::move(writer)) {
    switch (FOptions.Mode) {
        case TSendFileMode::Whole:
            if (!FBytes.empty()) FPieceEnds.push_back(FBytes.size());
            break;
        // Each line ends just after its '\n', or at the end of the file: "a\nb" gives the ends 2
        // and 3.
        case TSendFileMode::Lines:
            for (size_t from = 0; from < FBytes.size();) {
                const size_t end = FBytes.find('\n', from);
                from = end == std::string::npos ? FBytes.size() : end + 1;
                FPieceEnds.push_back(from);
            }
            break;
        case TSendFileMode::Chunks: {
            // A ChunkBytes of 0 would never advance `from`, so it counts as 1.
            const size_t chunk = std::max<size_t>(1, FOptions.ChunkBytes);
            for (size_t from = 0; from < FBytes.size();) {
                from = std::min(FBytes.size(), from + chunk);
                FPieceEnds.push_back(from);
            }
            break;
        }
    }
    // An empty file has no pieces, so it is Done at once and the first Step returns -1.
    if (FPieceEnds.empty()) FState = TState::Done;
}

int64_t TFileSender::Step(int64_t nowMs) {
    // Bytes taken in this call, over all pieces; once it reaches kMaxBytesPerStep the step returns
    // 0 so the caller steps again at once.
    size_t handed = 0;
    for (;;) {
        switch (FState) {
            case TState::Done:
            case TState::Stopped:
            case TState::Failed: return -1;
            case TState::AwaitingPrompt:
                if (!FPromptSeen) {
                    if (nowMs < FUntil) return FUntil - nowMs;
                    const bool lines = FOptions.Mode == TSendFileMode::Lines;
                    Fail("Zachęta nie nadeszła w ciągu " + std::to_string(FOptions.PromptTimeoutMs) + " ms przed " +
                         (lines ? "wierszem " : "porcją ") + std::to_string(FPiece + 1) + ".");
                    return -1;
                }
                // The prompt came: the pause after it runs from this step's time.
                FReceived.clear();
                FState = TState::Pausing;
                FUntil = nowMs + FOptions.PauseMs;
                break;
            case TState::Pausing:
                if (nowMs < FUntil) return FUntil - nowMs;
                FState = TState::Sending;
                break;
            case TState::Sending: {
                if (handed >= kMaxBytesPerStep) return 0;
                const size_t end = FPieceEnds[FPiece];
                // For example, with a piece ending at 100, FSent at 40 and nothing handed yet, 60
                // bytes are offered.
                const size_t offered = std::min(end - FSent, kMaxBytesPerStep - handed);
                size_t taken = 0;
                try {
                    // The min keeps FSent within the piece even if the writer reports more than it
                    // was offered.
                    taken = std::min(offered, FWriter(std::string_view(FBytes).substr(FSent, offered)));
                } catch (const std::exception& e) {
                    Fail(e.what());
                    return -1;
                } catch (...) {
                    Fail("Błąd zapisu do portu.");
                    return -1;
                }
                FSent += taken;
                handed += taken;
                if (FSent == end) PieceDone(nowMs);
                else if (taken < offered) return kRetryMs;
                break;
            }
        }
    }
}

void TFileSender::PieceDone(int64_t nowMs) {
    if (++FPiece == FPieceEnds.size()) {
        FState = TState::Done;
    } else if (!FOptions.Prompt.empty()) {
        FState = TState::AwaitingPrompt;
        FPromptSeen = false;
        FReceived.clear();
        FUntil = nowMs + FOptions.PromptTimeoutMs;
    } else {
        FState = TState::Pausing;
        FUntil = nowMs + FOptions.PauseMs;
    }
}

void TFileSender::Receive(std::string_view bytes) {
    // Bytes outside the prompt's wait, or after the prompt was found, are dropped.
    if (FState != TState::AwaitingPrompt || FPromptSeen) return;
    FReceived.append(bytes);
    const std::string& prompt = FOptions.Prompt;
    if (FReceived.find(prompt) != std::string::npos) {
        FPromptSeen = true;
        FReceived.clear();
    } else if (FReceived.size() >= prompt.size()) {
        // Only a tail shorter than the prompt may still begin it.
        FReceived.erase(0, FReceived.size() - (prompt.size() - 1));
    }
}

void TFileSender::Stop() {
    // A Done or Failed send keeps its state.
    if (!Finished()) FState = TState::Stopped;
}

void TFileSender::Fail(std::string why) {
    FState = TState::Failed;
    FError = std::move(why);
}
