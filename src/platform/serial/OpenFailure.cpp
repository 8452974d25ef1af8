/*
 * Turns the last error an open failed with into a few words in English or Polish, and says whether
 * the window's open-error box names it. Both public functions look the code up in one table
 * through Find. A code with no row gets a numbered fallback text and is not named in the window.
 */
#include "platform/serial/OpenFailure.h"

#include <iterator>

namespace {

// One row per error: its last-error code, whether the window names it, and the reason in each
// language.
struct TOpenFailure {
    uint32_t Error;
    bool Window;
    const char* English;
    const char* Polish;
};

// clang-format off
constexpr TOpenFailure kFailures[] = {
    {ERROR_FILE_NOT_FOUND, false, "no such port", "nie ma takiego portu"},
    {ERROR_ACCESS_DENIED, false, "no permission to use the device", "brak uprawnień do urządzenia"},
    {ERROR_SHARING_VIOLATION, false, "the port is in use", "port jest zajęty"},
    {ERROR_INVALID_PARAMETER, false, "its mapping names no device", "jego przypisanie nie wskazuje urządzenia"},
    {ERROR_GEN_FAILURE, false, "the device does not work as a serial port (not a tty, or no hardware behind it)",
     "urządzenie nie działa jako port szeregowy (to nie terminal albo nie ma za nim sprzętu)"},
    {ERROR_BAD_DEVICE, true, "it is the terminal this program runs in, not a serial port",
     "to terminal, w którym działa program, a nie port szeregowy"},
    {ERROR_BAD_UNIT, true, "/dev/ptmx makes a new pseudo-terminal at each open and is no port; map a /dev/pts/N",
     "/dev/ptmx przy każdym otwarciu tworzy nowy pseudoterminal i nie jest portem; przypisz /dev/pts/N"},
    {WSAHOST_NOT_FOUND, true, "no such host name", "nie ma takiej nazwy hosta"},
    {WSATRY_AGAIN, true, "the host name could not be looked up: no answer from the name server within 3 s",
     "nie można odnaleźć nazwy hosta: serwer nazw nie odpowiedział w ciągu 3 s"},
    {ERROR_CONNECTION_REFUSED, true, "the server refused the connection", "serwer odrzucił połączenie"},
    {ERROR_HOST_UNREACHABLE, true, "the server cannot be reached", "serwer jest nieosiągalny"},
    {ERROR_SEM_TIMEOUT, true, "the server did not take the connection within 3 s",
     "serwer nie przyjął połączenia w ciągu 3 s"},
    {ERROR_NOT_SUPPORTED, true, "the server refused the com-port control option",
     "serwer odrzucił opcję sterowania portem"},
    {ERROR_BAD_NET_RESP, true, "no answer to the com-port control option within 1 s (not an RFC 2217 server?)",
     "brak odpowiedzi na opcję sterowania portem w ciągu 1 s (to nie serwer RFC 2217?)"},
    {ERROR_DEVICE_NOT_CONNECTED, true, "the server closed the connection before the port was set up (in use?)",
     "serwer zamknął połączenie przed ustawieniem portu (port zajęty?)"},
};
// clang-format on

const TOpenFailure* Find(uint32_t error) {
    // A linear search that returns the first row with the code, so a second row for the same code
    // would never be reached.
    for (const TOpenFailure& f : kFailures)
        if (f.Error == error) return &f;
    return nullptr;
}

}  // namespace

std::string OpenFailureText(uint32_t error, TLanguage language) {
    // The row's text is copied into the returned string.
    if (const TOpenFailure* f = Find(error)) return language == TLanguage::Polish ? f->Polish : f->English;
    // A code with no row, say N, reads "error N" or "błąd N".
    return (language == TLanguage::Polish ? "błąd " : "error ") + std::to_string(error);
}

bool OpenFailureNamedInWindow(uint32_t error) {
    const TOpenFailure* f = Find(error);
    // A code with no row gives false, so the box keeps its plain text.
    return f && f->Window;
}
