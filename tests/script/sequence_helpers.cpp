/*
 * Holds the bodies of the sequence tests' helpers. The fake port queues its scripted replies when
 * it is written to and hands them all over at the next TakeInput. RunScript saves the script as
 * seq.lua, runs it on the calling thread through a TSequenceEngine with RunLuaSequence, and
 * returns what Finish gives. RealPorts builds TComSequencePort objects instead of fake ones, and
 * FindCase and Describe read the finished suite.
 */
#include "script/sequence_support.h"

#include "script/ComSequencePort.h"
#include "script/LuaSequence.h"
#include "session/SessionEvent.h"

#include "platform/system/UiThread.h"

#include <fstream>

namespace sequence_test {

// Each reply's due time is made absolute by adding its delay to this write's stamp. For example,
// {"xxA", 5 ms} written at T is queued for T + 5 ms. The return value is the write's own stamp.
int64_t TFakePort::Write(const std::string& bytes) {
    const int64_t now = SessionNow();
    if (Answer)
        for (const TReply& r : Answer(bytes)) FDue.push_back({r.Bytes, now + r.AfterNs});
    return now;
}

// Every queued reply arrives at once, however much time has really passed, and carries its due
// stamp. Activity is signalled only when something was queued.
void TFakePort::TakeInput() {
    for (const TReply& r : FDue) Received().Add(r.Bytes, r.AfterNs);
    if (!FDue.empty()) Activity();
    FDue.clear();
}

TUiThreadHere::TUiThreadHere() { TUiThread::Instance().Attach(); }

// The queue is processed before Detach, so work posted during the test still runs on this thread.
TUiThreadHere::~TUiThreadHere() {
    TUiThread::Instance().ProcessQueue();
    TUiThread::Instance().Detach();
}

TSequenceSuite RunScript(const testcommon::TTempFolder& folder, const std::string& script,
                         const TSequenceEngine::TOpener& opener, TSessionHub* hub) {
    const std::string path = folder.File("seq.lua");
    std::ofstream(path) << script;
    // Used only when the caller passes no hub, so the engine always has one to tell.
    TSessionHub own;
    TSequenceEngine engine(path, hub ? *hub : own, opener);
    RunLuaSequence(engine, path);
    return engine.Finish();
}

TSequenceEngine::TOpener RealPorts(TSessionHub& hub) {
    return [&hub](const std::string& name, const std::string& settings, uint8_t slot) {
        return std::make_unique<TComSequencePort>(name, settings, slot, hub);
    };
}

const TSequenceCase* FindCase(const TSequenceSuite& suite, const std::string& name) {
    for (const TSequenceCase& c : suite.Cases)
        if (c.Name == name) return &c;
    return nullptr;
}

std::string Describe(const TSequenceSuite& suite) {
    std::string text;
    for (const TSequenceCase& c : suite.Cases) {
        // The outcome is printed as its integer value.
        text += "case " + c.Name + ": " + std::to_string(static_cast<int>(c.Outcome)) + " " + c.Message + "\n";
        for (const std::string& s : c.Steps) text += "  " + s + "\n";
    }
    return text;
}

}  // namespace sequence_test
