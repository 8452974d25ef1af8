#pragma once
// What a run of a test sequence found: one suite per script, one case per
// `test`, each with its time, its outcome, the steps it took and the
// latency of every expect. The report (JUnitReport.h) and the command
// line's summary are made from it.

#include <cstdint>
#include <string>
#include <vector>

struct TSequenceLatency {
    int Line = 0;      // the expect's line in the script
    std::string What;  // "expect \"PING\" on COM41"
    double Ms = 0;
};

struct TSequenceCase {
    enum class TOutcome { Passed, Failed, Error };
    std::string Name;
    std::string File;  // the script, as it was named
    int Line = 0;      // where the case's `test` was called
    int64_t StartNs = 0;
    double Seconds = 0;
    TOutcome Outcome = TOutcome::Passed;
    // The first failure or the script error, with its "file:line: ".
    std::string Message;
    // The steps as they went, one line each ("14: expect \"PING\" on COM41: 3.215 ms").
    std::vector<std::string> Steps;
    std::vector<TSequenceLatency> Latencies;
};

struct TSequenceSuite {
    std::string Name;  // the script's file name without its folder and extension
    std::string File;
    int64_t StartNs = 0;
    double Seconds = 0;
    std::vector<TSequenceCase> Cases;

    size_t Count(TSequenceCase::TOutcome outcome) const {
        size_t n = 0;
        for (const TSequenceCase& c : Cases) n += c.Outcome == outcome;
        return n;
    }
    // 0 every case passed, 1 a case failed, 2 a script error.
    int ExitStatus() const {
        if (Count(TSequenceCase::TOutcome::Error) > 0) return 2;
        return Count(TSequenceCase::TOutcome::Failed) > 0 ? 1 : 0;
    }
};
