#pragma once
// Shared pieces of the sequence tests: a port whose answers and their
// arrival times the test decides, the calling thread as the user-interface
// thread, and a script run in-process.

#include "script/SequenceEngine.h"
#include "script/SequencePort.h"
#include "script/SequenceResult.h"

#include "common/TempFolder.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TSessionHub;

namespace sequence_test {

// A port with no device: Answer tells what arrives for what is written and
// when, counted from the write's stamp; that is the stamp the bytes carry,
// whatever the clock says when they are taken. ModemLines is what
// ModemStatus reads.
class TFakePort final : public TSequencePort {
public:
    struct TReply {
        std::string Bytes;
        int64_t AfterNs = 0;
    };
    std::function<std::vector<TReply>(const std::string& written)> Answer;
    uint32_t ModemLines = 0;

    std::string Name() const override { return "FAKE"; }
    uint16_t ComNumber() const override { return 0; }
    int64_t Write(const std::string& bytes) override;
    int32_t OutputRoom() override { return 2048; }
    int32_t OutputSize() const override { return 2048; }
    void SetRts(bool) override {}
    void SetDtr(bool) override {}
    void SetBreak(bool) override {}
    uint32_t ModemStatus() override { return ModemLines; }
    void TakeInput() override;
    int64_t QueuedSince() override { return 0; }
    std::string Lost() const override { return {}; }

private:
    std::vector<TReply> FDue;  // AfterNs here is the arrival itself
};

// The calling thread is the user-interface thread while it lives.
class TUiThreadHere {
public:
    TUiThreadHere();
    ~TUiThreadHere();
    TUiThreadHere(const TUiThreadHere&) = delete;
    TUiThreadHere& operator=(const TUiThreadHere&) = delete;
};

// Writes the script to folder/seq.lua and runs it on the calling thread
// (which must be the user-interface thread); the hub hears the steps.
TSequenceSuite RunScript(const testcommon::TTempFolder& folder, const std::string& script,
                         const TSequenceEngine::TOpener& opener, TSessionHub* hub = nullptr);
// Ports as the command line opens them, telling `hub`.
TSequenceEngine::TOpener RealPorts(TSessionHub& hub);

const TSequenceCase* FindCase(const TSequenceSuite& suite, const std::string& name);
// The cases and their steps, for a failing assertion's message.
std::string Describe(const TSequenceSuite& suite);

}  // namespace sequence_test
