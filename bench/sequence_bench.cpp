// The latency a test sequence adds to what it measures: a device on a
// pseudo-terminal answers each line at once, and the sequence's `expect`
// time (its send's hand-over to the answer's arrival stamp) is set against
// what the far end measured (the request read to the answer written). What
// is left is the sequence's own part: its send reaching the device, and the
// answer reaching the arrival stamp. Also printed: how long after that stamp
// the expect returned to the script (the loop's reaction, which the
// measured time does not include).

#include "script/ComSequencePort.h"
#include "script/LuaSequence.h"
#include "script/SequenceEngine.h"
#include "session/SessionEvent.h"

#include "platform/system/UiThread.h"

#include "common/PtyDevice.h"
#include "common/PtyPair.h"
#include "common/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kExchanges = 300;

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_ExpectLatency(benchmark::State& state) {
    testcommon::TTempFolder folder("zelvik-sequence-bench");
    testcommon::TPtyPair pty({.Raw = true});
    testcommon::TPtyDevice device(pty.Master(), pty.Master(), [](const std::string& r) { return r; }, {});
    const std::string script = folder.File("latency.lua");
    std::ofstream(script) << "local dut = port(\"" << pty.SlavePath() << "\", \"115200 8N1\")\n"
                          << "test(\"exchanges\", function()\n"
                          << "  for i = 1, " << kExchanges << " do\n"
                          << "    dut:send(\"P\\n\")\n"
                          << "    dut:expect(\"P\\n\", 5000)\n"
                          << "  end\n"
                          << "end)\n";
    TUiThread::Instance().Attach();
    std::vector<double> measured, farEnd, added, toDevice, toStamp, reaction;
    for (auto _ : state) {
        TSessionHub hub;
        std::vector<int64_t> sent, returned;
        hub.Subscribe([&](const TSessionEvent& e) {
            if (e.Kind == TSessionKind::Sent) sent.push_back(e.TimeNs);
            if (e.Kind == TSessionKind::Note && e.Bytes.find(": expect ") != std::string::npos)
                returned.push_back(e.TimeNs);
        });
        const size_t before = device.Exchanges().size();
        TSequenceEngine engine(script, hub, [&hub](const std::string& n, const std::string& s, uint8_t slot) {
            return std::make_unique<TComSequencePort>(n, s, slot, hub);
        });
        RunLuaSequence(engine, script);
        const TSequenceSuite suite = engine.Finish();
        const std::vector<testcommon::TPtyDevice::TExchange> far = device.Exchanges();
        if (suite.ExitStatus() != 0 || suite.Cases.empty() || suite.Cases[0].Latencies.size() != kExchanges ||
            far.size() - before != kExchanges || sent.size() != kExchanges) {
            state.SkipWithError("the sequence did not make its exchanges");
            break;
        }
        for (size_t i = 0; i < kExchanges; ++i) {
            const auto& x = far[before + i];
            const double m = suite.Cases[0].Latencies[i].Ms;
            const double f = static_cast<double>(x.AnsweredNs - x.ReadNs) / 1e6;
            measured.push_back(m);
            farEnd.push_back(f);
            added.push_back(m - f);
            toDevice.push_back(static_cast<double>(x.ReadNs - sent[i]) / 1e6);
            // The match's arrival stamp, as the expect counted it.
            const double arrival = static_cast<double>(sent[i]) + m * 1e6;
            toStamp.push_back((arrival - static_cast<double>(x.AnsweredNs)) / 1e6);
            if (i < returned.size()) reaction.push_back((static_cast<double>(returned[i]) - arrival) / 1e6);
        }
    }
    TUiThread::Instance().Detach();
    const struct {
        const char* Name;
        const std::vector<double>& Values;
    } kRows[] = {{"expect (measured)", measured},     {"far end (answer)", farEnd},
                 {"added by the run", added},        {"  send to device", toDevice},
                 {"  answer to stamp", toStamp},     {"expect returned after", reaction}};
    std::printf("%-24s %10s %10s %10s (ms, %zu exchanges)\n", "", "median", "p99", "max", measured.size());
    for (const auto& r : kRows)
        std::printf("%-24s %10.3f %10.3f %10.3f\n", r.Name, Percentile(r.Values, 0.5), Percentile(r.Values, 0.99),
                    Percentile(r.Values, 1.0));
    state.counters["added_median_us"] = Percentile(added, 0.5) * 1000;
    state.counters["added_p99_us"] = Percentile(added, 0.99) * 1000;
    state.counters["return_median_us"] = Percentile(reaction, 0.5) * 1000;
}
BENCHMARK(BM_ExpectLatency)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
