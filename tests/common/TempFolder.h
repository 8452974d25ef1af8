#pragma once
// A fresh folder under the system's temporary folder for one test or
// benchmark run, removed with all it holds when the object goes. Not
// thread-safe.

#include <string>

namespace testcommon {

class TTempFolder {
public:
    // Named `stem`-XXXXXX. Throws std::runtime_error, with the system's
    // reason, when it cannot be made.
    explicit TTempFolder(const std::string& stem);
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }
    // A folder inside, made when missing.
    std::string Sub(const std::string& name) const;
    // Leaves the folder in place, for looking at after a failed run.
    void Keep() { FKeep = true; }

private:
    std::string FPath;
    bool FKeep = false;
};

}  // namespace testcommon
