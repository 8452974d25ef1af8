#include "platform/ports/PortRegistry.h"

#include "platform/serial/RemoteDevice.h"
#include "platform/serial/TermiosDevice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

extern char** environ;

namespace {

constexpr char kComVariable[] = "ZELVIK_COM";

// The environment's own mappings (ZELVIK_COMn, the ZELVIK_DOSDEVICES
// folder's entries) as entries. They are never written to the map, but
// hold their numbers and the devices they name as its lines do: discovery
// gives neither away, or the mapping would hide the device behind it.
std::vector<TMapEntry> EnvironmentEntries(const TEnvironment& env) {
    std::vector<TMapEntry> entries;
    for (const auto& [name, value] : env) {
        if (name.rfind(kComVariable, 0) != 0 || value.empty()) continue;
        const int n = ComNumber(name.substr(sizeof(kComVariable) - 4));
        if (n && n <= kMaxComNumber) entries.push_back({n, value});
    }
    const auto folder = env.find("ZELVIK_DOSDEVICES");
    if (folder == env.end() || folder->second.empty()) return entries;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder->second, ec)) {
        const std::string name = entry.path().filename().string();
        const int n = ComNumber(name);
        // Only the lower-case "comN" that the resolution looks for.
        if (n && n <= kMaxComNumber && name == "com" + std::to_string(n))
            entries.push_back({n, entry.path().string()});
    }
    return entries;
}

// True when both paths reach the same character device. Device number 0
// is never a real device's (and is what a faked node may report).
bool SameDevice(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISCHR(sa.st_mode) &&
           S_ISCHR(sb.st_mode) && sa.st_rdev != 0 && sa.st_rdev == sb.st_rdev;
}

// The found port a path names: one of its names, or a link leading to it.
const TFoundPort* FoundPortOf(const std::vector<TFoundPort>& found, const std::string& path) {
    for (const TFoundPort& p : found)
        if (HasName(p, path)) return &p;
    for (const TFoundPort& p : found)
        if (SameDevice(path, p.node)) return &p;
    return nullptr;
}

// Entries whose device leads to a found port by a name the port does not
// list (a link written by hand) hold that port too, and a cable end written
// in another letter case holds the end.
std::vector<TMapEntry> WithAliases(std::vector<TMapEntry> entries, const std::vector<TFoundPort>& found) {
    const size_t count = entries.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string device = entries[i].device;
        const TDeviceTarget t = ParseDeviceValue(device);
        if (t.kind == TDeviceTarget::Cable) {
            entries.push_back({entries[i].number, CableValue(t.cable, t.end)});
            continue;
        }
        if (device.empty() || device[0] != '/') continue;
        if (const TFoundPort* p = FoundPortOf(found, device); p && !HasName(*p, device))
            entries.push_back({entries[i].number, p->node});
    }
    return entries;
}

// The map's entries as a mapping, for resolving without finding anything.
class TEntryLookup : public TMappedPorts {
public:
    explicit TEntryLookup(const std::vector<TMapEntry>& entries) : FEntries(entries) {}
    std::optional<std::string> MappedDevice(int n) override {
        for (const TMapEntry& e : FEntries)
            if (e.number == n) return e.device;
        return std::nullopt;
    }

private:
    const std::vector<TMapEntry>& FEntries;
};

// Whether two mapping values lead to the same port: one path or device
// node, one cable end, one server's port.
bool SameTarget(const std::string& a, const std::string& b) {
    const TDeviceTarget x = ParseDeviceValue(a), y = ParseDeviceValue(b);
    if (x.kind != y.kind) return false;
    switch (x.kind) {
        case TDeviceTarget::Path: return x.path == y.path || SameDevice(x.path, y.path);
        case TDeviceTarget::Cable: return x.cable == y.cable && x.end == y.end;
        case TDeviceTarget::Remote: return x.host == y.host && x.port == y.port && x.raw == y.raw;
        default: return false;
    }
}

TEnvLookup LookupIn(const TEnvironment& env) {
    return [&env](const std::string& name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
}

TEnvironment ProcessEnvironment() {
    TEnvironment env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = entry.substr(0, eq);
        if (name.rfind("ZELVIK_", 0) == 0 || name == "XDG_CONFIG_HOME" || name == "HOME")
            env[name] = entry.substr(eq + 1);
    }
    return env;
}

}  // namespace

std::string TKnownPort::DisplayText() const {
    std::string text = std::to_string(number) + " \u2014 ";
    if (!description.empty()) text += description + " ";
    return text + device;
}

std::string FormatPortList(const std::vector<TKnownPort>& ports) {
    size_t nameWidth = 0, deviceWidth = 0;
    for (const TKnownPort& p : ports) {
        nameWidth = std::max(nameWidth, 3 + std::to_string(p.number).size());
        deviceWidth = std::max(deviceWidth, p.device.size());
    }
    std::string out;
    for (const TKnownPort& p : ports) {
        std::string line = "COM" + std::to_string(p.number);
        line.resize(nameWidth + 2, ' ');
        line += p.device;
        if (!p.description.empty()) {
            line.resize(nameWidth + 2 + deviceWidth + 2, ' ');
            line += p.description;
        }
        out += line + "\n";
    }
    return out;
}

TPortRegistry::TPortRegistry(TSources sources) : FSources(std::move(sources)) {}

TPortRegistry::~TPortRegistry() {
    if (FWriter.joinable()) FWriter.join();
}

void TPortRegistry::ReportOnce(const std::string& message) {
    if (FReported.insert(message).second && FSources.report) FSources.report(message);
}

void TPortRegistry::ReportWriteFailure(const std::string& mapPath, int error) {
    ReportOnce("cannot write the port map " + mapPath + " (" + MapErrorText(error) +
               "); numbers given to new ports last for this run only");
}

std::vector<TMapEntry> TPortRegistry::TNumbering::NewFor(std::vector<TMapEntry> entries) const {
    entries.insert(entries.end(), mapped.begin(), mapped.end());
    return NumberNewPorts(WithAliases(std::move(entries), found), ports, {});
}

TPortRegistry::TView TPortRegistry::ReadView() {
    TView view;
    view.env = FSources.environment ? FSources.environment() : TEnvironment();
    view.mapPath = PortMapPath(view.env);
    if (!view.mapPath.empty()) {
        std::string text;
        int error = TPortMapFile(view.mapPath).Read(text);
        // A file in place of a folder on the way: no map there yet, and
        // writing one will say why it cannot.
        if (error == ENOTDIR) error = ENOENT;
        view.mapWritable = error == 0 || error == ENOENT;
        if (error == 0) {
            TParsedMap parsed = ParsePortMap(text);
            for (const TMapProblem& p : parsed.problems)
                ReportOnce(view.mapPath + ":" + std::to_string(p.line) + ": skipped (" + p.reason + "): " + p.text);
            view.entries = std::move(parsed.entries);
        } else if (error != ENOENT) {
            ReportOnce("cannot read the port map " + view.mapPath + " (" + MapErrorText(error) +
                       "); numbers given to new ports last for this run only");
        }
    }
    for (const TMapEntry& e : FRunEntries)
        if (!TEntryLookup(view.entries).MappedDevice(e.number)) view.entries.push_back(e);
    return view;
}

bool TPortRegistry::NumberFound(const TView& view) {
    FFound = FSources.discover ? FSources.discover() : std::vector<TFoundPort>();
    TNumbering numbering{FFound, FFound, EnvironmentEntries(view.env)};
    // The fixed ports are numbered after the devices, which sort first.
    for (const std::string& value : FSources.fixedPorts) {
        TFoundPort fixed;
        fixed.node = value;
        numbering.ports.push_back(fixed);
    }
    const std::vector<TMapEntry> added = numbering.NewFor(view.entries);
    if (added.empty()) return false;
    if (view.mapPath.empty()) {
        ReportOnce("no folder for the port map (neither XDG_CONFIG_HOME nor HOME is set); "
                   "numbers given to new ports last for this run only");
    } else if (view.mapWritable) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMapLockWaitMs);
        // Another copy of the program may have written the map since it was
        // read: number against what it holds now.
        const int error = TPortMapFile(view.mapPath).Append(
            [&](const TParsedMap& now) {
                std::vector<TMapEntry> entries = now.entries;
                entries.insert(entries.end(), FRunEntries.begin(), FRunEntries.end());
                return numbering.NewFor(std::move(entries));
            },
            std::chrono::milliseconds(kMapLockCallerWaitMs));
        if (!error) return true;
        if (error == kMapLockBusy) {
            // The caller may be the user-interface thread: the rest of the
            // wait is the writer's, and the numbers serve this run meanwhile.
            FRunEntries.insert(FRunEntries.end(), added.begin(), added.end());
            WriteLater({view.mapPath, added, std::move(numbering), deadline});
            return true;
        }
        ReportWriteFailure(view.mapPath, error);
    }
    FRunEntries.insert(FRunEntries.end(), added.begin(), added.end());
    return true;
}

void TPortRegistry::WriteLater(TPendingWrite write) {
    FPending.push_back(std::move(write));
    if (FWriting) return;
    FWriting = true;
    // A writer that ran before has left the lock for good: joining it is quick.
    if (FWriter.joinable()) FWriter.join();
    FWriter = std::thread([this] { WritePending(); });
}

void TPortRegistry::WritePending() {
    auto same = [](const TMapEntry& a, const TMapEntry& b) { return a.number == b.number && a.device == b.device; };
    auto among = [&](const TMapEntry& e, const std::vector<TMapEntry>& list) {
        return std::any_of(list.begin(), list.end(), [&](const TMapEntry& x) { return same(e, x); });
    };
    std::unique_lock<std::mutex> lock(FLock);
    while (!FPending.empty()) {
        const TPendingWrite write = std::move(FPending.front());
        FPending.pop_front();
        // The run's other numbers are held; its own are numbered again
        // against the map as it is then, as the caller would have.
        std::vector<TMapEntry> others;
        for (const TMapEntry& e : FRunEntries)
            if (!among(e, write.entries)) others.push_back(e);
        lock.unlock();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(write.deadline -
                                                                                std::chrono::steady_clock::now());
        const int error = TPortMapFile(write.mapPath).Append(
            [&](const TParsedMap& now) {
                std::vector<TMapEntry> entries = now.entries;
                entries.insert(entries.end(), others.begin(), others.end());
                return write.numbering.NewFor(std::move(entries));
            },
            std::max(left, std::chrono::milliseconds(0)));
        lock.lock();
        if (error) {
            ReportWriteFailure(write.mapPath, error);
            continue;
        }
        // Recorded: the map's lines stand for them from now on.
        FRunEntries.erase(std::remove_if(FRunEntries.begin(), FRunEntries.end(),
                                         [&](const TMapEntry& e) { return among(e, write.entries); }),
                          FRunEntries.end());
    }
    FWriting = false;
}

std::optional<TKnownPort> TPortRegistry::Describe(int n, const TView& view) {
    TEntryLookup mapped(view.entries);
    const TDeviceTarget t = ResolveDevice("COM" + std::to_string(n), LookupIn(view.env), &mapped);
    switch (t.kind) {
        case TDeviceTarget::Missing:
        case TDeviceTarget::BadMapping:
            return std::nullopt;
        case TDeviceTarget::Cable: {
            const std::string end = t.end == 0 ? "A" : "B";
            return TKnownPort{n, CableValue(t.cable, t.end), "Wirtualny kabel null-modem, koniec " + end};
        }
        case TDeviceTarget::Remote: {
            // Listed unchecked: only connecting would tell whether the server answers.
            const bool v6 = t.host.find(':') != std::string::npos;
            const std::string host = v6 ? "[" + t.host + "]" : t.host;
            std::string description = t.raw ? "Raw TCP port" : "Remote serial port";
            const std::string failure = RemoteOpenFailure(t.host, t.port, t.raw);
            if (!failure.empty()) description += ", last open failed: " + failure;
            return TKnownPort{n, (t.raw ? "tcp://" : "rfc2217://") + host + ":" + std::to_string(t.port),
                              description};
        }
        case TDeviceTarget::Path:
            break;
    }
    if (const TFoundPort* p = FoundPortOf(FFound, t.path)) return TKnownPort{n, p->node, DescribePort(*p)};
    TDeviceKind kind;
    if (!FindTtyDevice(t.path, kind)) return std::nullopt;
    return TKnownPort{n, t.path, ""};
}

std::optional<std::string> TPortRegistry::MappedDevice(int n) {
    std::lock_guard<std::mutex> lock(FLock);
    TView view = ReadView();
    if (auto device = TEntryLookup(view.entries).MappedDevice(n)) return device;
    if (!NumberFound(view)) return std::nullopt;
    view = ReadView();
    return TEntryLookup(view.entries).MappedDevice(n);
}

void TPortRegistry::Refresh() {
    std::lock_guard<std::mutex> lock(FLock);
    NumberFound(ReadView());
}

std::vector<TKnownPort> TPortRegistry::KnownPorts() {
    std::lock_guard<std::mutex> lock(FLock);
    TView view = ReadView();
    if (NumberFound(view)) view = ReadView();
    std::set<int> numbers;
    for (const TMapEntry& e : EnvironmentEntries(view.env)) numbers.insert(e.number);
    for (const TMapEntry& e : view.entries) numbers.insert(e.number);
    std::vector<TKnownPort> ports;
    for (int n : numbers)
        if (auto port = Describe(n, view)) ports.push_back(std::move(*port));
    return ports;
}

std::optional<TKnownPort> TPortRegistry::PortFor(int n) {
    if (n <= 0) return std::nullopt;
    std::lock_guard<std::mutex> lock(FLock);
    TView view = ReadView();
    if (NumberFound(view)) view = ReadView();
    return Describe(n, view);
}

int TPortRegistry::NumberFor(const std::string& value) {
    if (value.empty() || ParseDeviceValue(value).kind == TDeviceTarget::BadMapping) return 0;
    std::lock_guard<std::mutex> lock(FLock);
    TView view = ReadView();
    if (NumberFound(view)) view = ReadView();
    // The environment's mappings come first when a name is resolved.
    std::vector<TMapEntry> inUse = EnvironmentEntries(view.env);
    inUse.insert(inUse.end(), view.entries.begin(), view.entries.end());
    // A found device by another of its names, or a link to it.
    const TFoundPort* found = value[0] == '/' ? FoundPortOf(FFound, value) : nullptr;
    int highest = 0;
    for (const TMapEntry& e : inUse) {
        if (SameTarget(e.device, value) || (found && FoundPortOf(FFound, e.device) == found)) return e.number;
        highest = std::max(highest, e.number);
    }
    const auto held = [&](int n) {
        return std::any_of(inUse.begin(), inUse.end(), [n](const TMapEntry& e) { return e.number == n; });
    };
    int n = highest + 1;
    while (n > kMaxComNumber || (n > 0 && held(n))) n = n > kMaxComNumber ? kMaxComNumber : n - 1;
    if (n <= 0) return 0;
    // Held by this run like the numbers the map's lock kept from the map:
    // numbering never gives it away, and no write records it.
    FRunEntries.push_back({n, value});
    return n;
}

std::string TPortRegistry::MapPath() {
    return PortMapPath(FSources.environment ? FSources.environment() : TEnvironment());
}

std::vector<std::string> BuiltInCableEnds() {
    return {CableValue(kBuiltInCable, 0), CableValue(kBuiltInCable, 1)};
}

TPortRegistry& ProcessPortRegistry() {
    static TPortRegistry registry({
        DiscoverSerialPorts,
        ProcessEnvironment,
        [](const std::string& message) { std::cerr << "zelvik: " << message << std::endl; },
        BuiltInCableEnds(),
    });
    return registry;
}

TDeviceTarget ResolveDevice(const std::string& name) {
    return ResolveDevice(name, [](const std::string& v) { return std::getenv(v.c_str()); }, &ProcessPortRegistry());
}

TPortMonitor::TPortMonitor(TPortRegistry& registry) : FRegistry(registry) {}

bool TPortMonitor::ProcessPendingEvents() {
    if (!FEvents.Drain()) return false;
    FRegistry.Refresh();
    return true;
}
