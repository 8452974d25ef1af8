#pragma once
// The port map: a text file of "COMn=<device>" lines that gives the devices
// of this machine lasting COM numbers. Users may edit it by hand; the
// program adds the devices it finds. docs/devices.md describes it.
//
// The pure parts (where the file lives, reading its text, numbering new
// devices) are free functions; TPortMapFile reads and writes the file itself.

#include "platform/FoundPort.h"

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
// or that gives a number an earlier line gave, is a problem and skipped.
TParsedMap ParsePortMap(const std::string& text);

// "COMn=<device>".
std::string FormatMapLine(const TMapEntry& entry);

// $XDG_CONFIG_HOME/zelvik/ports.conf, or ~/.config/zelvik/ports.conf when
// that variable is unset, empty or not absolute; "" when neither gives a
// folder. `env` holds the process's variables.
std::string PortMapPath(const std::map<std::string, std::string>& env);

// Numbers for the found ports that no entry holds (an entry holds a port
// when its device is one of the port's names). A present ttySk takes
// COM(k+1) unless an entry holds that; every other port takes the lowest
// number from 3 up that no entry, no present ttyS port and nothing in
// `reserved` (the numbers the environment maps) holds. Each new entry
// records the port by its most stable name.
std::vector<TMapEntry> NumberNewPorts(const std::vector<TMapEntry>& held, std::vector<TFoundPort> found,
                                      const std::set<int>& reserved);

// The file. Every call opens it afresh, so edits by hand and by other
// running copies are seen. Writers exclude each other with flock on a lock
// file beside the map, and replace the map with a rename, so a reader never
// sees half a file.
class TPortMapFile {
public:
    explicit TPortMapFile(std::string path) : FPath(std::move(path)) {}
    const std::string& Path() const { return FPath; }

    // The file's text; errno when it cannot be read (ENOENT: no map yet).
    int Read(std::string& text) const;

    // Under the lock, reads the map afresh and appends the entries that
    // `add` chooses from what it holds; every line already there is kept as
    // it is. Creates the folder and the file as needed. 0, or the errno of
    // what failed (the map is then as it was).
    int Append(const std::function<std::vector<TMapEntry>(const TParsedMap&)>& add) const;

private:
    std::string FPath;
};
