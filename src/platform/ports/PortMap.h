#pragma once
// The port map: a text file of "COMn=<device>" lines that gives the devices
// of this machine lasting COM numbers. Users may edit it by hand; the
// program adds the devices it finds. docs/devices.md describes it.
//
// The pure parts (where the file lives, reading its text, numbering new
// devices) are free functions; TPortMapFile reads and writes the file itself.

#include "platform/ports/FoundPort.h"

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct TMapEntry {
    int number = 0;      // n of COMn
    std::string device;  // as written: a path, or a cable end "cable:NAME:A"
};

// A line that was skipped, with its 1-based number, its text and why.
struct TMapProblem {
    int line = 0;
    std::string text;
    std::string reason;
};

struct TParsedMap {
    std::vector<TMapEntry> entries;  // in the file's order, one per number
    std::vector<TMapProblem> problems;
};

// Blank lines and lines starting with '#' are ignored; blanks around the
// name, the '=' and the device are too. A line that is not COMn=<device>,
// whose number is beyond what a port can be opened by (kMaxComNumber), that
// holds a NUL byte, or that gives a number an earlier line gave, is a
// problem and skipped.
TParsedMap ParsePortMap(const std::string& text);

// "COMn=<device>".
std::string FormatMapLine(const TMapEntry& entry);

// $XDG_CONFIG_HOME/zelvik/ports.conf, or ~/.config/zelvik/ports.conf when
// that variable is unset, empty or not absolute; "" when neither gives a
// folder. `env` holds the process's variables.
std::string PortMapPath(const std::map<std::string, std::string>& env);

// Numbers for the found ports that no entry holds (an entry holds a port
// when its device is one of the port's names). A present ttySk takes
// COM(k+1) unless an entry or `reserved` holds that; every other port takes
// the lowest number from 3 up that no entry, no present ttyS port and
// nothing in `reserved` holds. Each new entry records the port by its most
// stable name.
std::vector<TMapEntry> NumberNewPorts(const std::vector<TMapEntry>& held, std::vector<TFoundPort> found,
                                      const std::set<int>& reserved);

// Errors of TPortMapFile beside the errno values.
enum : int {
    kMapNotRegular = -1,  // a fifo, a device or a socket in the map's place
    kMapTooLarge = -2,    // more than kMaxMapSize bytes
    kMapLockBusy = -3,    // another process held the lock for all of the wait
};
// What an error of TPortMapFile means, for a message: strerror's text for
// an errno.
std::string MapErrorText(int error);

// A map is a few lines per device; anything larger is no map.
constexpr size_t kMaxMapSize = 1024 * 1024;
// How long a writer waits for another process's lock, all told.
constexpr int kMapLockWaitMs = 800;

// The file. Every call opens it afresh, so edits by hand and by other
// running copies are seen. Writers exclude each other with flock on a lock
// file beside the map, and replace the map with a rename, so a reader never
// sees half a file. Only a regular file (or a link to one) is read, so a
// fifo or a device in its place cannot block or flood the program.
class TPortMapFile {
public:
    explicit TPortMapFile(std::string path) : FPath(std::move(path)) {}
    const std::string& Path() const { return FPath; }

    // The file's text; an error when it cannot be read (ENOENT: no map yet;
    // EISDIR: a folder; kMapNotRegular, kMapTooLarge; another errno).
    int Read(std::string& text) const;

    // Under the lock, reads the map afresh and appends the entries that
    // `add` chooses from what it holds; every line already there is kept as
    // it is. Creates the folder and the file as needed. A map that is a
    // symbolic link is written through to the link's target, which keeps
    // the link. 0, or the error of what failed (the map is then as it was);
    // kMapLockBusy when the lock stayed held for all of `lockWait`.
    int Append(const std::function<std::vector<TMapEntry>(const TParsedMap&)>& add,
               std::chrono::milliseconds lockWait = std::chrono::milliseconds(kMapLockWaitMs)) const;

private:
    std::string FPath;
};
