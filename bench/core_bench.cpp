// Figures of the port core over a pseudo-terminal and over the virtual
// cable: receive throughput (far end writes, the owner reads as the core's
// events tell it to), the latency from a byte written at the far end to the
// event that announces it, and write throughput (the owner queues as room
// allows, the far end reads).

#include "comport/AfComPortCore.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/VirtualCable.h"

#include "common/PtyPair.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The COM number every core here opens; each link maps it to its own far end through the
// ZELVIK_COM61 environment variable, which must be set before TOpenCore opens the port, so every
// benchmark makes its link first.
constexpr int kCom = 61;

// RTS follows the room in the input queue and output obeys CTS, on both ends
// of the cable, so a full queue holds the sender back instead of losing bytes.
DCB BenchDcb() {
    // Value-initialising zeroes every field the lines below leave unset.
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = 115200;
    // The DTR and RTS control modes are two-bit fields inside Flags, so each mode is shifted into
    // its place before being combined with the single-bit flags.
    d.Flags = DCB_FBINARY | (DTR_CONTROL_ENABLE << DCB_FDTRCONTROL_SHIFT) |
              (RTS_CONTROL_HANDSHAKE << DCB_FRTSCONTROL_SHIFT) | DCB_FOUTXCTSFLOW;
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.ByteSize = 8;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

// The far end of the link the core's COM number is mapped to.
class TLink {
public:
    virtual ~TLink() = default;
    virtual void Write(const uint8_t* data, size_t n) = 0;
    // Reads what is there (up to max), waiting at most a little.
    virtual size_t Read(uint8_t* data, size_t max) = 0;
};

class TPtyLink final : public TLink {
public:
    // Points the core's COM number at this pair's slave; the benchmark keeps the master end.
    TPtyLink() { setenv(("ZELVIK_COM" + std::to_string(kCom)).c_str(), FPty.SlavePath().c_str(), 1); }
    void Write(const uint8_t* data, size_t n) override {
        if (!FPty.Send(data, n)) throw std::runtime_error("pty write");
    }
    size_t Read(uint8_t* data, size_t max) override {
        // Returns 0 when nothing arrives within 10 ms, which BM_Write's reader loop simply adds.
        return FPty.ReceiveSome(data, max, std::chrono::milliseconds(10));
    }

private:
    testcommon::TPtyPair FPty{{.Raw = true}};
};

class TCableLink final : public TLink {
public:
    TCableLink() {
        // Counts up across every cable link made in this process, so each one asks for a name not
        // asked for before.
        static int serial = 0;
        const std::string name = "bench" + std::to_string(++serial);
        FCable = TVirtualCable::Get(name);
        // The core is sent to end A of the named cable while this link keeps end B.
        setenv(("ZELVIK_COM" + std::to_string(kCom)).c_str(), ("cable:" + name + ":A").c_str(), 1);
        FFar = FCable->Open(TVirtualCable::EndB);
        COMMTIMEOUTS t{};
        // By the Win32 convention, this interval with all other timeouts zero makes ReadFile
        // return at once with whatever is queued, even nothing.
        t.ReadIntervalTimeout = 0xFFFFFFFFu;
        SetCommTimeouts(FFar, t);
        SetCommState(FFar, BenchDcb());
        // A 64 KiB input queue on the far end, so BM_Write's reader can take large gulps.
        SetupComm(FFar, 65536, 4096);
    }
    ~TCableLink() override { CloseHandle(FFar); }
    void Write(const uint8_t* data, size_t n) override {
        uint32_t done = 0;
        WriteFile(FFar, data, static_cast<uint32_t>(n), &done, nullptr);
    }
    size_t Read(uint8_t* data, size_t max) override {
        uint32_t done = 0;
        // On an empty read the short sleep keeps BM_Write's reader thread from spinning on the
        // cable.
        if (ReadFile(FFar, data, static_cast<uint32_t>(max), &done, nullptr) && done > 0) return done;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return 0;
    }

private:
    std::shared_ptr<TVirtualCable> FCable;
    THandle FFar = INVALID_HANDLE_VALUE;
};

std::unique_ptr<TLink> MakeLink(int64_t kind) {
    if (kind == 0) return std::make_unique<TPtyLink>();
    return std::make_unique<TCableLink>();
}

const char* LinkLabel(int64_t kind) { return kind == 0 ? "pty" : "cable"; }

// The owner: counts what it reads from the core when events come.
struct TReader {
    TAfComPortCore* Core = nullptr;
    std::mutex M;
    std::condition_variable Cv;
    // Guarded by M, like every field below; benchmarks reset it under the lock before each
    // iteration.
    uint64_t Received = 0;
    Clock::time_point FirstEvent{};
    // Set by BM_Latency before its write; the first data event after that records its time and
    // clears it, so later events cannot move the sample.
    bool Armed = false;
    // Counts ceOutFree events; BM_Write only waits for this count to change, never reads its
    // value.
    uint64_t OutFree = 0;

    TAfCoreEventProc Handler() {
        return [this](TObject*, TAfCoreEvent kind, uint32_t data, std::exception_ptr) {
            if (kind == ceOutFree) {
                std::lock_guard<std::mutex> lk(M);
                ++OutFree;
                Cv.notify_all();
                return;
            }
            // Only data-carrying events go on: a read request, or a line event whose mask has
            // EV_RXCHAR; any other event is ignored.
            if (kind != ceNeedReadData && !(kind == ceLineEvent && (data & EV_RXCHAR))) return;
            // Taken before draining, so a latency sample ends at the event itself and not after
            // the reads.
            const auto now = Clock::now();
            uint8_t buf[4096];
            uint64_t got = 0;
            int32_t n;
            while ((n = Core->ReadData(buf, sizeof buf)) > 0) got += static_cast<uint64_t>(n);
            std::lock_guard<std::mutex> lk(M);
            if (Armed) {
                FirstEvent = now;
                Armed = false;
            }
            Received += got;
            Cv.notify_all();
        };
    }
};

struct TOpenCore {
    TAfComPortCore Core;
    TReader Reader;
    TOpenCore() {
        Reader.Core = &Core;
        // The handler is attached before the port opens, so no event from the open is lost.
        Core.OnCoreEvent = Reader.Handler();
        Core.SetDCB(BenchDcb());
        Core.OpenComPort(kCom);
    }
};

void BM_Receive(benchmark::State& state) {
    auto link = MakeLink(state.range(0));
    TOpenCore oc;
    // 1 MiB per iteration; with 4096-byte chunks the writer thread sends exactly 256 of them.
    const size_t total = 1 << 20;
    std::vector<uint8_t> chunk(4096, 0x55);
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lk(oc.Reader.M);
            oc.Reader.Received = 0;
        }
        std::thread writer([&] {
            for (size_t sent = 0; sent < total; sent += chunk.size()) link->Write(chunk.data(), chunk.size());
        });
        std::unique_lock<std::mutex> lk(oc.Reader.M);
        // The predicate guards against spurious wake-ups and against a notification that came
        // before the wait began.
        oc.Reader.Cv.wait(lk, [&] { return oc.Reader.Received >= total; });
        lk.unlock();
        writer.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    state.SetLabel(LinkLabel(state.range(0)));
}

void BM_Latency(benchmark::State& state) {
    auto link = MakeLink(state.range(0));
    TOpenCore oc;
    std::vector<double> samples;
    const uint8_t byte = 0x42;
    for (auto _ : state) {
        // Reset and arm under the lock before the write, so the handler cannot see a stale Armed
        // or count.
        std::unique_lock<std::mutex> lk(oc.Reader.M);
        oc.Reader.Received = 0;
        oc.Reader.Armed = true;
        lk.unlock();
        const auto t0 = Clock::now();
        link->Write(&byte, 1);
        lk.lock();
        oc.Reader.Cv.wait(lk, [&] { return oc.Reader.Received >= 1; });
        samples.push_back(std::chrono::duration<double, std::micro>(oc.Reader.FirstEvent - t0).count());
    }
    std::sort(samples.begin(), samples.end());
    // With 2000 iterations the median is sample 1000 and p99 is sample 2000 * 99 / 100 = 1980;
    // min() keeps the index in range for small runs.
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.SetLabel(LinkLabel(state.range(0)));
}

void BM_Write(benchmark::State& state) {
    auto link = MakeLink(state.range(0));
    TOpenCore oc;
    const size_t total = 1 << 20;
    std::vector<uint8_t> chunk(1024, 0xAA);
    for (auto _ : state) {
        std::atomic<size_t> farGot{0};
        std::thread reader([&] {
            std::vector<uint8_t> buf(65536);
            while (farGot < total) farGot += link->Read(buf.data(), buf.size());
        });
        size_t queued = 0;
        while (queued < total) {
            const int32_t room = oc.Core.OutBuffFree();
            // Takes the least of the room, one chunk and what is left: with 300 bytes free and
            // 1024 pending, 300 are queued.
            const int32_t n = std::min<int32_t>(room, static_cast<int32_t>(std::min(chunk.size(), total - queued)));
            if (n > 0 && oc.Core.WriteData(chunk.data(), n)) {
                queued += static_cast<size_t>(n);
                continue;
            }
            // Full: wait for the ring to drain.
            std::unique_lock<std::mutex> lk(oc.Reader.M);
            const uint64_t seen = oc.Reader.OutFree;
            // The 5 ms bound keeps the loop going even if a ceOutFree arrives between reading the
            // room and this wait.
            oc.Reader.Cv.wait_for(lk, std::chrono::milliseconds(5), [&] { return oc.Reader.OutFree != seen; });
        }
        reader.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    state.SetLabel(LinkLabel(state.range(0)));
}

}  // namespace

// Argument 0 runs over a pseudo-terminal and 1 over the virtual cable, as MakeLink and LinkLabel
// map it.
BENCHMARK(BM_Receive)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Latency)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_Write)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
