// Leaks on purpose: run by leak_report_test to show that the suite's leak
// suppressions (scripts/lsan.supp), written for system libraries, leave a
// leak of our own code fatal. Built in the AddressSanitizer build only.

#include <cstdio>

namespace {

// Through a volatile pointer, so the compiler cannot drop the allocation,
// and cleared again, so nothing points at the blocks when the check runs.
char* volatile Last = nullptr;

__attribute__((noinline)) void ZelvikLeakOnPurpose() {
    for (int i = 0; i < 8; ++i) {
        Last = new char[48];
        Last[0] = static_cast<char>(i);
    }
    Last = nullptr;
}

}  // namespace

int main() {
    ZelvikLeakOnPurpose();
    // Standard error: the leak check aborts, which flushes no buffer.
    std::fputs("leaked 8 blocks of 48 bytes\n", stderr);
    return 0;
}
