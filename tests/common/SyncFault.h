#pragma once
// A disk that loses what it was given: while a TSyncFault lives, fdatasync()
// or close() of a descriptor open on its file does its work and then fails
// with EIO, as they do when the kernel could not write the file's data out.
// Only in programs linked with -Wl,--wrap=fdatasync,--wrap=close
// (tests/CMakeLists.txt), whose calls of the two reach the wrappers here.

#include <string>

namespace testcommon {

class TSyncFault {
public:
    enum class TCall { Sync, Close };
    TSyncFault(const std::string& path, TCall call);
    ~TSyncFault();
    TSyncFault(const TSyncFault&) = delete;
    TSyncFault& operator=(const TSyncFault&) = delete;
};

}  // namespace testcommon
