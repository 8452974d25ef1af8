#pragma once
// The toolkit keeps its runtime files (sockets, locks) in XDG_RUNTIME_DIR
// and complains on every start where a session did not set it, as under
// su, ssh or a bare X server. The program then gets a private folder of
// its own.

#include <string>

// When XDG_RUNTIME_DIR is unset or empty: makes (or reuses) a folder of
// this user with mode 0700 under `base` (the temporary folder by default)
// and sets the variable to it. A folder in the way that is not a real
// directory owned by this user with no access for others is never used;
// a fresh one is made instead. Returns the folder now in the variable, or
// an empty text when none could be made (the toolkit then falls back on
// its own).
std::string EnsureRuntimeDir(const std::string& base = std::string());
