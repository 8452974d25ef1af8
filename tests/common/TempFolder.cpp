/*
 * Makes a uniquely named folder from a mkdtemp template and removes it recursively in the
 * destructor, unless Keep was called.
 */
#include "common/TempFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace testcommon {

TTempFolder::TTempFolder(const std::string& stem) {
    std::string tmpl = (std::filesystem::temp_directory_path() / stem).string() + "-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so tmpl then holds the folder's final name.
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot make a folder " + tmpl + ": " + std::strerror(errno));
    FPath = tmpl;
}

TTempFolder::~TTempFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    if (!FKeep) std::filesystem::remove_all(FPath, ec);
}

std::string TTempFolder::Sub(const std::string& name) const {
    const std::string p = File(name);
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace testcommon
