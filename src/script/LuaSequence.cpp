/*
 * Runs a Lua script against a TSequenceEngine. Each run gets a fresh state with a chosen set of
 * standard libraries, global functions and port methods that pass each step to the engine together
 * with the calling script line, and a count hook that notices stop requests. Engine exceptions
 * become Lua errors through Guarded. ESequenceFailure becomes the light userdata &kFailure, which
 * Test and RunLuaSequence take as a failure already recorded. Any other exception becomes a
 * "place: message" string that ends up in ScriptError. Each test body runs in its own protected
 * call, so its error ends that case only. Ports are full userdata holding the engine's port index,
 * with the kPortType metatable.
 */
#include "script/LuaSequence.h"

#include "script/SequenceEngine.h"
#include "script/SequenceText.h"

#include "platform/serial/SerialTypes.h"

#include <lua.hpp>

#include <cctype>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

// The registry name of the ports' metatable; luaL_checkudata checks port arguments against it.
constexpr char kPortType[] = "zelvik.port";
constexpr int kDefaultTimeoutMs = 1000;
constexpr int kDefaultBreakMs = 250;

// Raised (as its address) after a failure has been recorded: ends the case
// without being a script error.
char kFailure;

// Lives on RunLuaSequence's stack and is reached through the pointer that function stores in the
// state's extra space, so it is valid only while that call runs.
struct TContext {
    TSequenceEngine* Engine = nullptr;
    std::string File;
    int DefaultPort = -1;  // the first port opened
};

TContext& Context(lua_State* L) { return **static_cast<TContext**>(lua_getextraspace(L)); }
TSequenceEngine& Engine(lua_State* L) { return *Context(L).Engine; }

// The script's line that called the API: the first level that has one
// (a hook starts at 0, the function it interrupted).
TScriptPlace Where(lua_State* L, int from = 1) {
    // Level 1 is the function that called the API. C frames have no current line and are skipped.
    // A source beginning with '@' or '=' loses that mark, so "@a.lua" gives "a.lua"; any other
    // chunk is reported as the context's file.
    lua_Debug ar;
    for (int level = from; lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0)
            return {ar.source[0] == '@' || ar.source[0] == '=' ? ar.source + 1 : Context(L).File, ar.currentline};
    }
    return {Context(L).File, 0};
}

// Only the address matters, so no other light userdata is mistaken for the mark.
bool IsFailure(lua_State* L, int index) { return lua_touserdata(L, index) == &kFailure; }

// Runs the body of an API function. What it throws becomes the language's
// error here, after the handler has left: a failure (already recorded) as
// the failure mark, anything else as a script error at the caller's line.
template <typename TBody>
int Guarded(lua_State* L, TBody&& body) {
    bool failure = false;
    std::string error;
    try {
        // The body returns the number of results it pushed. The place text is built inside the
        // catch, so it names the line that made the call.
        return body();
    } catch (const ESequenceFailure&) {
        failure = true;
    } catch (const std::exception& e) {
        error = Where(L).Text() + ": " + e.what();
    }
    if (failure)
        lua_pushlightuserdata(L, &kFailure);
    else
        lua_pushstring(L, error.c_str());
    return lua_error(L);
}

bool OnOff(lua_State* L, int index) {
    // A boolean is taken as is; otherwise an integer is required, and nonzero means on, so rts(1)
    // and rts(true) agree.
    if (lua_isboolean(L, index)) return lua_toboolean(L, index) != 0;
    return luaL_checkinteger(L, index) != 0;
}

int TimeoutArg(lua_State* L, int index) {
    // Defaults to 1000 ms; the accepted range is 0 to 86,400,000 ms.
    const lua_Integer ms = luaL_optinteger(L, index, kDefaultTimeoutMs);
    luaL_argcheck(L, ms >= 0 && ms <= 24 * 3600 * 1000, index, "a time in milliseconds from 0 to a day");
    return static_cast<int>(ms);
}

std::string StringArg(lua_State* L, int index) {
    size_t size = 0;
    const char* s = luaL_checklstring(L, index, &size);
    // The length is kept, so zero bytes inside the string survive.
    return std::string(s, size);
}

// The port a function works on: the method's own, or the first one opened.
// `first`: where its arguments begin.
int PortArg(lua_State* L, bool method, int& first) {
    // As a method, the port userdata sits at 1 and the arguments start at 2. As a function, the
    // arguments start at 1 and the first port opened is used, or an error is raised when none is
    // open yet.
    if (method) {
        first = 2;
        return *static_cast<int*>(luaL_checkudata(L, 1, kPortType));
    }
    first = 1;
    const int port = Context(L).DefaultPort;
    if (port < 0) luaL_error(L, "no port is open: open one with port(\"COM3\", \"115200 8N1\") first");
    return port;
}

// ---------------------------------------------------------------------------
// The steps, each as a function and as a port's method.

template <bool Method>
int Send(lua_State* L) {
    int first = 0;
    const int port = PortArg(L, Method, first);
    size_t size = 0;
    // Copied with its length below, so bytes that include zeros are sent whole.
    const char* bytes = luaL_checklstring(L, first, &size);
    return Guarded(L, [&] {
        Engine(L).Send(port, std::string(bytes, size), Where(L));
        return 0;
    });
}

template <bool Method>
int SendHex(lua_State* L) {
    int first = 0;
    const int port = PortArg(L, Method, first);
    const char* hex = luaL_checkstring(L, first);
    return Guarded(L, [&] {
        const std::optional<std::string> bytes = ParseHexBytes(hex);
        // Thrown inside Guarded, so it becomes a script error at the caller's line.
        if (!bytes) throw std::invalid_argument("send_hex takes pairs of hex digits, as \"01 03 00 0A\"");
        Engine(L).Send(port, *bytes, Where(L));
        return 0;
    });
}

int PushExpected(lua_State* L, const TExpectResult& r) {
    // Two results: the matched text and the time it took, in milliseconds.
    lua_pushlstring(L, r.Text.data(), r.Text.size());
    lua_pushnumber(L, r.Ms);
    return 2;
}

template <bool Method>
int Expect(lua_State* L) {
    int first = 0;
    const int port = PortArg(L, Method, first);
    const std::string expected = StringArg(L, first);
    const int timeout = TimeoutArg(L, first + 1);
    return Guarded(L, [&] {
        // Gives a half-open span: "OK" in "xxOK" gives {2, 4}.
        const TMatcher plain = [&](const std::string& received) -> std::optional<TMatchSpan> {
            const size_t at = received.find(expected);
            if (at == std::string::npos) return std::nullopt;
            return TMatchSpan{at, at + expected.size()};
        };
        return PushExpected(L, Engine(L).Expect(port, plain, QuoteBytes(expected), timeout, Where(L)));
    });
}

// string.find(received, pattern) in a protected call of its own: a bad
// pattern throws here, never through the engine's frames.
std::optional<TMatchSpan> FindPattern(lua_State* L, const std::string& received, const std::string& pattern) {
    // Fetches string.find through the global table and leaves only the function below its two
    // arguments.
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "find");
    lua_remove(L, -2);
    lua_pushlstring(L, received.data(), received.size());
    lua_pushlstring(L, pattern.data(), pattern.size());
    // The error text is popped before throwing, so the stack is left balanced for the engine.
    if (lua_pcall(L, 2, 2, 0) != LUA_OK) {
        std::string error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "bad pattern";
        lua_pop(L, 1);
        throw std::invalid_argument("expect_match: " + error);
    }
    std::optional<TMatchSpan> span;
    // Lua returns 1-based inclusive positions, or nil when nothing matched. find("xxOK", "OK")
    // gives 3 and 4, which become {2, 4}, the same span as the plain matcher.
    if (lua_isinteger(L, -2))
        span = TMatchSpan{static_cast<size_t>(lua_tointeger(L, -2) - 1), static_cast<size_t>(lua_tointeger(L, -1))};
    lua_pop(L, 2);
    return span;
}

template <bool Method>
int ExpectMatch(lua_State* L) {
    int first = 0;
    const int port = PortArg(L, Method, first);
    const std::string pattern = StringArg(L, first);
    const int timeout = TimeoutArg(L, first + 1);
    return Guarded(L, [&] {
        const TMatcher match = [&](const std::string& received) { return FindPattern(L, received, pattern); };
        return PushExpected(L, Engine(L).Expect(port, match, "pattern " + QuoteBytes(pattern), timeout, Where(L)));
    });
}

// Several aliases share a bit: RI with RING, and DCD and CD with RLSD.
constexpr struct {
    const char* Name;
    uint32_t Bit;
} kLines[] = {{"CTS", MS_CTS_ON}, {"DSR", MS_DSR_ON}, {"RING", MS_RING_ON}, {"RI", MS_RING_ON},
              {"RLSD", MS_RLSD_ON}, {"DCD", MS_RLSD_ON}, {"CD", MS_RLSD_ON}};

template <bool Method>
int ExpectLine(lua_State* L) {
    int first = 0;
    const int port = PortArg(L, Method, first);
    std::string name = StringArg(L, first);
    // Upper-cased so line names match in any case; the engine receives the upper-cased name.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    uint32_t bit = 0;
    for (const auto& line : kLines)
        if (name == line.Name) bit = line.Bit;
    // A name in none of the entries leaves bit at 0 and raises an argument error.
    luaL_argcheck(L, bit != 0, first, "a line that a port reads: CTS, DSR, RING or RLSD (DCD)");
    const bool on = OnOff(L, first + 1);
    const int timeout = TimeoutArg(L, first + 2);
    return Guarded(L, [&] {
        lua_pushnumber(L, Engine(L).ExpectLine(port, bit, name, on, timeout, Where(L)));
        return 1;
    });
}

template <bool Method, bool Rts>
int SetLine(lua_State* L) {
    int first = 0;
    const int port = PortArg(L, Method, first);
    const bool on = OnOff(L, first);
    return Guarded(L, [&] {
        if (Rts)
            Engine(L).SetRts(port, on, Where(L));
        else
            Engine(L).SetDtr(port, on, Where(L));
        return 0;
    });
}

template <bool Method>
int Break(lua_State* L) {
    int first = 0;
    const int port = PortArg(L, Method, first);
    // The break length defaults to 250 ms and may run from 0 to 60,000 ms.
    const lua_Integer ms = luaL_optinteger(L, first, kDefaultBreakMs);
    luaL_argcheck(L, ms >= 0 && ms <= 60'000, first, "a break of 0 to 60000 ms");
    return Guarded(L, [&] {
        Engine(L).Break(port, static_cast<int>(ms), Where(L));
        return 0;
    });
}

template <bool Method>
int Clear(lua_State* L) {
    int first = 0;
    const int port = PortArg(L, Method, first);
    return Guarded(L, [&] {
        Engine(L).Clear(port, Where(L));
        return 0;
    });
}

int PortClose(lua_State* L) {
    const int port = *static_cast<int*>(luaL_checkudata(L, 1, kPortType));
    return Guarded(L, [&] {
        // Closing a port that is already closed does nothing, so close() may be called twice.
        if (Engine(L).IsOpen(port)) Engine(L).Close(port);
        return 0;
    });
}

int PortName(lua_State* L) {
    const int port = *static_cast<int*>(luaL_checkudata(L, 1, kPortType));
    return Guarded(L, [&] {
        const std::string name = Engine(L).PortName(port);
        // An empty name is shown as "closed port"; the same function serves __tostring.
        lua_pushstring(L, name.empty() ? "closed port" : name.c_str());
        return 1;
    });
}

// ---------------------------------------------------------------------------
// The rest of the API.

int OpenPort(lua_State* L) {
    const std::string name = StringArg(L, 1);
    const std::string settings = luaL_optstring(L, 2, "");
    return Guarded(L, [&] {
        const int port = Engine(L).Open(name, settings, Where(L));
        // Only the first port opened becomes the default for the function forms. Later opens, and
        // closing that first port, do not change it.
        if (Context(L).DefaultPort < 0) Context(L).DefaultPort = port;
        *static_cast<int*>(lua_newuserdatauv(L, sizeof(int), 0)) = port;
        luaL_setmetatable(L, kPortType);
        return 1;
    });
}

int Wait(lua_State* L) {
    const lua_Integer ms = luaL_checkinteger(L, 1);
    luaL_argcheck(L, ms >= 0 && ms <= 24 * 3600 * 1000, 1, "a time in milliseconds from 0 to a day");
    return Guarded(L, [&] {
        Engine(L).Wait(static_cast<int>(ms), Where(L));
        return 0;
    });
}

int Check(lua_State* L) {
    luaL_checkany(L, 1);
    // Lua truthiness applies: only nil and false fail, so check(0) passes.
    const bool ok = lua_toboolean(L, 1) != 0;
    const char* message = luaL_optstring(L, 2, "");
    return Guarded(L, [&] {
        Engine(L).Check(ok, message, Where(L));
        return 0;
    });
}

int Note(lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    return Guarded(L, [&] {
        Engine(L).Note(text, Where(L));
        return 0;
    });
}

int Hex(lua_State* L) {
    size_t size = 0;
    const char* bytes = luaL_checklstring(L, 1, &size);
    // Each byte becomes two upper-case digits, separated by single spaces: "AB" gives "41 42", and
    // an empty string gives "".
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (i > 0) luaL_addchar(&b, ' ');
        luaL_addchar(&b, kDigits[c >> 4]);
        luaL_addchar(&b, kDigits[c & 15]);
    }
    luaL_pushresult(&b);
    return 1;
}

// Gives an error object that is no string a text; keeps the failure mark.
int MessageHandler(lua_State* L) {
    // The failure mark and strings pass through unchanged. Any other value is turned into text by
    // luaL_tolstring, which honours __tostring.
    if (IsFailure(L, 1) || lua_type(L, 1) == LUA_TSTRING) return 1;
    luaL_tolstring(L, 1, nullptr);
    return 1;
}

// How often (in the language's instructions) a script that only computes
// looks whether the run was stopped.
constexpr int kStopCheckInstructions = 1000;

// A stop ends a script that never calls the engine too: the case under way
// fails with it, and Test starts no other.
void StopHook(lua_State* L, lua_Debug*) {
    // Level 0 names the line of the interrupted function. Whatever Stopped throws becomes a Lua
    // error through Guarded and ends the script.
    if (!Engine(L).StopRequested()) return;
    Guarded(L, [&]() -> int { Engine(L).Stopped(Where(L, 0)); });
}

int Test(lua_State* L) {
    const std::string name = StringArg(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    // Nesting is refused before any case begins, so the case under way is left as it was.
    if (Engine(L).InCase()) return luaL_error(L, "test() inside a test: cases do not nest");
    // Stopped: the script ends here, no case recorded for what it skipped.
    if (Engine(L).StopRequested()) {
        // The failure mark ends the script without a script error being reported.
        lua_pushlightuserdata(L, &kFailure);
        return lua_error(L);
    }
    return Guarded(L, [&] {
        TSequenceEngine& engine = Engine(L);
        engine.BeginCase(name, Where(L));
        // The handler sits below the body, and the -2 passed to lua_pcall points at it.
        lua_pushcfunction(L, MessageHandler);
        lua_pushvalue(L, 2);
        // The case's own errors end the case, not the script.
        if (lua_pcall(L, 0, 0, -2) != LUA_OK) {
            // The failure mark has already been recorded by the engine, so only other errors go to
            // ScriptError. The error object is popped here and the handler below.
            if (!IsFailure(L, -1)) engine.ScriptError(lua_tostring(L, -1) ? lua_tostring(L, -1) : "error");
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        engine.EndCase();
        // A stop that arrived during the case is raised as a failure after EndCase, so no later
        // test() runs.
        if (engine.StopRequested()) throw ESequenceFailure("stopped");
        return 0;
    });
}

void RegisterApi(lua_State* L) {
    static const luaL_Reg kGlobals[] = {
        {"port", OpenPort},
        {"test", Test},
        {"check", Check},
        {"wait", Wait},
        {"note", Note},
        {"hex", Hex},
        {"send", Send<false>},
        {"send_hex", SendHex<false>},
        {"expect", Expect<false>},
        {"expect_match", ExpectMatch<false>},
        {"expect_line", ExpectLine<false>},
        {"rts", SetLine<false, true>},
        {"dtr", SetLine<false, false>},
        {"brk", Break<false>},
        {"clear", Clear<false>},
        {nullptr, nullptr},
    };
    static const luaL_Reg kMethods[] = {
        {"send", Send<true>},
        {"send_hex", SendHex<true>},
        {"expect", Expect<true>},
        {"expect_match", ExpectMatch<true>},
        {"expect_line", ExpectLine<true>},
        {"rts", SetLine<true, true>},
        {"dtr", SetLine<true, false>},
        {"brk", Break<true>},
        {"clear", Clear<true>},
        {"close", PortClose},
        {"name", PortName},
        {nullptr, nullptr},
    };
    // The functions become globals. The metatable's __index holds the methods, which makes
    // p:send(...) work.
    lua_pushglobaltable(L);
    luaL_setfuncs(L, kGlobals, 0);
    lua_pop(L, 1);
    luaL_newmetatable(L, kPortType);
    luaL_newlib(L, kMethods);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, PortName);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);
}

void OpenLibraries(lua_State* L) {
    // No package, debug or coroutine library is opened. luaL_requiref with 1 also stores each
    // library as a global.
    static const luaL_Reg kLibraries[] = {
        {LUA_GNAME, luaopen_base},         {LUA_STRLIBNAME, luaopen_string}, {LUA_TABLIBNAME, luaopen_table},
        {LUA_MATHLIBNAME, luaopen_math},   {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_IOLIBNAME, luaopen_io},
        {LUA_OSLIBNAME, luaopen_os},
    };
    for (const luaL_Reg& lib : kLibraries) {
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }
    const struct {
        const char* Library;
        const char* Function;
    } kLeftOut[] = {{LUA_OSLIBNAME, "execute"}, {LUA_OSLIBNAME, "exit"}, {LUA_IOLIBNAME, "popen"}};
    for (const auto& f : kLeftOut) {
        lua_getglobal(L, f.Library);
        lua_pushnil(L);
        lua_setfield(L, -2, f.Function);
        lua_pop(L, 1);
    }
}

// Loads and runs the chunk; in a protected call of its own, so that even
// running out of memory while the API is set up is an error, not an abort.
int RunChunk(lua_State* L) {
    OpenLibraries(L);
    RegisterApi(L);
    const TContext& context = Context(L);
    // "-": standard input, named "stdin" in messages.
    const char* file = context.File == "-" ? nullptr : context.File.c_str();
    // "t" loads text chunks only. A null file name makes luaL_loadfilex read standard input.
    if (luaL_loadfilex(L, file, "t") != LUA_OK) return lua_error(L);
    lua_pushcfunction(L, MessageHandler);
    // Moves the handler below the loaded chunk for the pcall that follows.
    lua_insert(L, -2);
    // Re-raised so that the outer pcall in RunLuaSequence receives the already-handled error
    // object.
    if (lua_pcall(L, 0, 0, -2) != LUA_OK) return lua_error(L);
    return 0;
}

}  // namespace

void RunLuaSequence(TSequenceEngine& engine, const std::string& file) {
    TContext context{&engine, file, -1};
    // A state that cannot be created is reported as a script error, and nothing runs.
    lua_State* L = luaL_newstate();
    if (!L) {
        engine.ScriptError(file + ": no memory for the script");
        return;
    }
    *static_cast<TContext**>(lua_getextraspace(L)) = &context;
    // The hook fires every kStopCheckInstructions instructions, so a script that only computes
    // still ends after a stop.
    lua_sethook(L, StopHook, LUA_MASKCOUNT, kStopCheckInstructions);
    lua_pushcfunction(L, RunChunk);
    // The outer call has no handler; a failure mark has already been recorded and is not reported
    // again.
    if (lua_pcall(L, 0, 0, 0) != LUA_OK && !IsFailure(L, -1)) {
        const char* message = lua_tostring(L, -1);
        engine.ScriptError(message ? std::string(message) : file + ": error");
    }
    // Closed before returning, because the context pointer in the extra space points into this
    // frame.
    lua_close(L);
}
