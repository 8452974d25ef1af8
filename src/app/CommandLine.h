#pragma once
// The program's command line, decided before any application object exists,
// so that --help, --version, --list-ports and a bad option need no display.

#include <QString>
#include <QStringList>

#include <string>

struct TCommandLine {
    // True: start the window. False: print Output and Errors, then exit.
    bool Run = true;
    int ExitStatus = 0;
    std::string Output;  // for standard output
    std::string Errors;  // for standard error
    // --list-ports: the caller puts the known ports into Output.
    bool ListPorts = false;
};

// arguments: the whole argument list, the program's own name first.
// The toolkit's own options (-platform, -style, ...) pass as valid, since
// the application object takes them out itself.
TCommandLine ParseCommandLine(const QStringList& arguments, const QString& version);

// argv as the parser takes it, without needing an application object.
QStringList ArgumentList(int argc, const char* const* argv);
