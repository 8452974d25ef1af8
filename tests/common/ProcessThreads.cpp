#include "common/ProcessThreads.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace testcommon {

namespace {

// The entries of a folder but for "." and "..".
std::vector<std::string> Entries(const char* dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') out.emplace_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

std::string FirstLine(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    return line;
}

}  // namespace

size_t ThreadCount() {
    static const bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed;
    return Entries("/proc/self/task").size();
}

// The folder stream holds one descriptor while it is read.
size_t DescriptorCount() { return Entries("/proc/self/fd").size() - 1; }

std::vector<TThreadInfo> Threads() {
    std::vector<TThreadInfo> out;
    for (const std::string& id : Entries("/proc/self/task")) {
        const std::string dir = "/proc/self/task/" + id;
        TThreadInfo t;
        t.Id = id;
        t.Name = FirstLine(dir + "/comm");
        // The name in the stat line is in parentheses and may hold spaces;
        // the fields after it start at the third, the state, and the nice
        // value is the nineteenth.
        const std::string stat = FirstLine(dir + "/stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;  // gone meanwhile
        std::istringstream rest(stat.substr(paren + 1));
        std::string field;
        for (int i = 3; i <= 19 && rest >> field; ++i) {
            if (i == 3) t.State = field[0];
            if (i == 19) t.Nice = std::stoi(field);
        }
        out.push_back(std::move(t));
    }
    return out;
}

std::string ThisThreadId() { return std::to_string(::gettid()); }

}  // namespace testcommon
