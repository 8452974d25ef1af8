#pragma once
// A test sequence written in Lua 5.4, run on the engine (SequenceEngine.h):
// the language's own libraries a sequence needs and the sequence API
// (docs/sequences.md) on top. Runs on the engine's thread, the
// user-interface thread; returns when the script has ended.
//
// Libraries: base, string, table, math, utf8, io and os, without
// os.execute, io.popen and os.exit: a sequence may read and write files
// (a firmware image to send, a log of its own), but it runs no programs,
// and it cannot end the run before its report is written.
//
// Errors never unwind C++ frames without their destructors: the library is
// the language built as C++ (lua5.4-c++), whose errors are exceptions, and
// every function of the API turns the engine's exceptions into the
// language's errors itself.

#include <string>

class TSequenceEngine;

// Runs the script in `file` (its name in messages and the report as given;
// "-" reads standard input).
// A failure ends its case (or, outside any case, the script) and is the
// engine's to record; a script error (syntax, a runtime error, a bad
// argument) is recorded with its file:line through ScriptError.
void RunLuaSequence(TSequenceEngine& engine, const std::string& file);
