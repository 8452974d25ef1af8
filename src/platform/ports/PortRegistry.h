#pragma once
// The COM numbers of this machine's ports as the user sees them: the
// mappings of the environment, the port map, and the serial devices found,
// which get a number (recorded in the map) when first seen. The window's
// port list, its tool tip and `zelvik --list-ports` read them from here;
// DeviceNames.h resolves a name through the same registry.
//
// The built-in cable's two ends are ports like the devices found: numbered
// when first seen by the same rules and recorded in the map. Discovery
// numbers only what no mapping names and never takes a number a mapping
// holds (a ZELVIK_COMn variable, a map line, a ZELVIK_DOSDEVICES entry), so
// every explicit mapping ranks above it.
//
// Problems with the map are said once each per process on standard error:
// a line that cannot be read (skipped; the others are used and all are kept
// in the file), a map that cannot be read or written, or whose lock another
// process holds for too long (numbers given then last for this run only).
//
// A caller waits at most kMapLockCallerWaitMs for another process's lock on
// the map: the user-interface thread is one. When the lock is still held
// then, the new numbers serve this run at once, and the registry's writer
// thread waits for the rest of kMapLockWaitMs and records them; only when
// the lock stays held for all of it are they this run's alone.
//
// Thread contract: a registry may be used from any thread; one lock guards
// all of it, and the map's own lock keeps other running copies out while it
// is written. The writer thread takes the registry's lock only between its
// waits, never while it waits for the map's; `report` may be called on it,
// and the destructor waits for it (at most kMapLockWaitMs). A TPortMonitor
// belongs to the user-interface thread.

#include "platform/ports/DeviceNames.h"
#include "platform/ports/FoundPort.h"
#include "platform/ports/PortMap.h"
#include "platform/ports/SerialDiscovery.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A port one can open now.
struct TKnownPort {
    int number = 0;
    // What "COMn" opens: the device node of a found port, a mapped path, a
    // cable end ("cable:NAME:A") or a remote port ("rfc2217://HOST:PORT").
    std::string device;
    // "FT232R USB UART (FTDI, A10K3XYZ)"; empty for a path that is no found
    // device (a pseudo-terminal, say).
    std::string description;

    // "3 — FT232R USB UART (FTDI, A10K3XYZ) /dev/ttyUSB0", in UTF-8.
    std::string DisplayText() const;
};

// One line per port: "COMn", the device and the description, in aligned
// columns.
std::string FormatPortList(const std::vector<TKnownPort>& ports);

// Variables by name.
using TEnvironment = std::map<std::string, std::string>;

// How long a caller of the registry waits for another process's lock on the
// map before the writer thread takes over the wait (kMapLockWaitMs in all).
constexpr int kMapLockCallerWaitMs = 100;

class TPortRegistry : public TMappedPorts {
public:
    struct TSources {
        // The serial devices present now.
        std::function<std::vector<TFoundPort>()> discover;
        // The variables that matter (ZELVIK_*, XDG_CONFIG_HOME, HOME),
        // asked afresh for every question.
        std::function<TEnvironment()> environment;
        // Takes one message for the user (standard error), on a caller's
        // thread or the writer thread, under the registry's lock.
        std::function<void(const std::string&)> report;
        // Ports that are always there besides the devices found, as mapping
        // values: the program's registry has the built-in cable's ends.
        std::vector<std::string> fixedPorts = {};
    };

    explicit TPortRegistry(TSources sources);
    ~TPortRegistry() override;
    TPortRegistry(const TPortRegistry&) = delete;
    TPortRegistry& operator=(const TPortRegistry&) = delete;

    // The map's value for COMn. When the map does not hold n, the devices
    // found are numbered first (and recorded), and the map asked again.
    std::optional<std::string> MappedDevice(int n) override;

    // Numbers and records the devices found that have no number yet.
    void Refresh();

    // Every number that opens something now, in ascending order, after
    // numbering what is new: the map's (found devices among them), the
    // environment's (cable ends included) and the ZELVIK_DOSDEVICES
    // folder's, each only while what it names is there.
    std::vector<TKnownPort> KnownPorts();

    // What "COMn" opens now, or nothing when it opens no device.
    std::optional<TKnownPort> PortFor(int n);

    // The COM number of a device named by its mapping value (a path, a
    // cable end, a remote port), for a caller that names ports that way:
    // the number a mapping or a found device already has, else a number of
    // this run's own above every number in use, never written to the map.
    // 0 for a value that names nothing (BadMapping) or when no number is
    // free.
    int NumberFor(const std::string& value);

    // Where the port map is now, "" when there is no folder for it.
    std::string MapPath();

private:
    struct TView {
        TEnvironment env;
        std::string mapPath;
        bool mapWritable = false;
        std::vector<TMapEntry> entries;  // the map's, then this run's own
    };

    // What numbering the ports takes besides the map's lines.
    struct TNumbering {
        std::vector<TFoundPort> ports;  // the devices found, then the fixed ports
        std::vector<TFoundPort> found;  // the devices alone: links to them hold them too
        std::vector<TMapEntry> mapped;  // the environment's mappings
        // Numbers for the ports that neither `entries` nor `mapped` hold.
        std::vector<TMapEntry> NewFor(std::vector<TMapEntry> entries) const;
    };
    // Numbers this run uses that wait on the writer thread for the map's lock.
    struct TPendingWrite {
        std::string mapPath;
        std::vector<TMapEntry> entries;
        TNumbering numbering;
        std::chrono::steady_clock::time_point deadline;  // of the whole wait
    };

    TView ReadView();
    // True when it numbered new ports: the view no longer shows them all.
    bool NumberFound(const TView& view);
    std::optional<TKnownPort> Describe(int n, const TView& view);
    void ReportOnce(const std::string& message);
    void ReportWriteFailure(const std::string& mapPath, int error);
    // Hands a write to the writer thread, starting it when it is not running.
    void WriteLater(TPendingWrite write);
    // The writer thread: the pending writes, one after the other.
    void WritePending();

    TSources FSources;
    std::mutex FLock;
    std::vector<TMapEntry> FRunEntries;  // numbers the map has not taken, guarded by FLock
    std::vector<TFoundPort> FFound;      // as last found, guarded by FLock
    std::set<std::string> FReported;     // guarded by FLock
    std::deque<TPendingWrite> FPending;  // guarded by FLock
    bool FWriting = false;               // the writer runs; guarded by FLock
    std::thread FWriter;                 // started under FLock, joined by the destructor
};

// The cable every copy of the program has, and its ends as mapping values.
constexpr char kBuiltInCable[] = "zelvik";
std::vector<std::string> BuiltInCableEnds();

// The registry of this process: its environment, udev's devices and the
// built-in cable's ends, standard error.
TPortRegistry& ProcessPortRegistry();

// Resolves a device name (DeviceNames.h) with the process environment and
// the process's port registry.
TDeviceTarget ResolveDevice(const std::string& name);

// Hot-plug for the window: the user-interface loop watches Fd() (a socket
// notifier) and calls ProcessPendingEvents when it is readable.
class TPortMonitor {
public:
    explicit TPortMonitor(TPortRegistry& registry = ProcessPortRegistry());

    // -1 when devices cannot be watched here.
    int Fd() const { return FEvents.Fd(); }

    // Reads the waiting events. When a tty came or went, numbers what is new
    // and returns true: KnownPorts() has changed.
    bool ProcessPendingEvents();

private:
    TPortRegistry& FRegistry;
    TTtyEvents FEvents;
};
