// Costs of the serial devices: one-byte reads from the input queue (no
// system call per byte), a write crossing the virtual cable, and the CPU an
// open pseudo-terminal port uses while nothing happens.

#include "platform/ports/PortOpen.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/VirtualCable.h"

#include "common/PtyPair.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace {

// Interval timeout at its maximum and every other field zero: in the Win32 convention a read then
// returns at once with whatever is queued, even nothing.
const COMMTIMEOUTS kImmediate{0xFFFFFFFFu, 0, 0, 0, 0};

struct TCablePair {
    // Members initialise in declaration order, so the cable exists before either end is opened;
    // moving these lines would open ends of a null cable.
    std::shared_ptr<TVirtualCable> cable = TVirtualCable::Get("bench");
    THandle a = cable->Open(TVirtualCable::EndA);
    THandle b = cable->Open(TVirtualCable::EndB);
    OVERLAPPED ov{};
    TCablePair() {
        ov.hEvent = CreateEvent(true, false);
        SetCommTimeouts(b, kImmediate);
        SetupComm(b, 8192, 4096);
        SetCommMask(b, 0x01B9);
    }
    ~TCablePair() {
        CloseHandle(a);
        CloseHandle(b);
        CloseHandle(ov.hEvent);
    }
    // Waits on the overlapped result, so the whole string has been written before the caller goes
    // on.
    void Send(const std::string& s) {
        uint32_t n = 0;
        WriteFile(a, s.data(), static_cast<uint32_t>(s.size()), &n, &ov);
        GetOverlappedResult(a, &ov, &n, true);
    }
};

void BM_OneByteReads(benchmark::State& state) {
    TCablePair p;
    const std::string block(4096, 'x');
    OVERLAPPED rd{};
    rd.hEvent = CreateEvent(true, false);
    for (auto _ : state) {
        // The refill is kept out of the timing, so only the 4096 reads are counted, which is why
        // items processed is iterations times 4096.
        state.PauseTiming();
        p.Send(block);
        state.ResumeTiming();
        char c;
        uint32_t n = 0;
        for (size_t i = 0; i < block.size(); ++i) ReadFile(p.b, &c, 1, &n, &rd);
    }
    state.SetItemsProcessed(state.iterations() * 4096);
    CloseHandle(rd.hEvent);
}
BENCHMARK(BM_OneByteReads);

void BM_CableWriteAndRead(benchmark::State& state) {
    TCablePair p;
    const std::string block(static_cast<size_t>(state.range(0)), 'x');
    std::string buf(block.size(), '\0');
    OVERLAPPED rd{};
    rd.hEvent = CreateEvent(true, false);
    for (auto _ : state) {
        p.Send(block);
        uint32_t n = 0;
        // One read sized to the block; with the immediate timeouts it takes only what has arrived
        // and never blocks.
        ReadFile(p.b, buf.data(), static_cast<uint32_t>(buf.size()), &n, &rd);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    CloseHandle(rd.hEvent);
}
BENCHMARK(BM_CableWriteAndRead)->Arg(1)->Arg(64)->Arg(4096);

// CPU time of the whole process per second of wall time while an open
// pseudo-terminal port waits for data.
void BM_IdlePtyPort(benchmark::State& state) {
    testcommon::TPtyPair pty;
    // Set before the open that names COM99, and overwritten if already present.
    setenv("ZELVIK_COM99", pty.SlavePath().c_str(), 1);
    THandle h = CreateFileA("COM99");
    OVERLAPPED ov{};
    ov.hEvent = CreateEvent(true, false);
    uint32_t word = 0;
    SetCommMask(h, 0x01B9);
    // Left pending on purpose, so the port sits waiting for an event through every sleep.
    WaitCommEvent(h, &word, &ov);
    for (auto _ : state) {
        timespec c0, c1;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
        const double cpu = double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) * 1e-9;
        // CPU over half a second of wall time, doubled: 2 ms of CPU gives 4; each iteration
        // overwrites the counter, so the last one is reported.
        state.counters["cpu_ms_per_s"] = cpu * 1000.0 / 0.5;
    }
    CloseHandle(h);
    CloseHandle(ov.hEvent);
}
BENCHMARK(BM_IdlePtyPort)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
