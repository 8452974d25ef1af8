// The capture reader on arbitrary bytes (a capture comes from other
// programs, a crash or a pipe): it never crashes or reads outside its
// block, ends in one of its three ways (the end, a cut tail, one line of
// error), and reads a stream as it reads a file of the same bytes, where
// only the file's size is known beforehand.

#include "session/CaptureReader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, size_t size) {
    std::fprintf(stderr, "capturereader: %s for %zu bytes\n", what, size);
    std::abort();
}

struct TRead {
    std::vector<TSessionEvent> Events;
    bool Truncated = false;
    std::string Error;
};

TRead ReadAll(std::FILE* stream, size_t size) {
    TCaptureReader reader(stream);
    TRead r;
    while (std::optional<TSessionEvent> e = reader.Next()) {
        if (e->Port > 1) Fail("a port other than A or B", size);
        if (e->Kind > kLastSessionKind) Fail("a kind that does not exist", size);
        if (e->Bytes.size() > size) Fail("more bytes than the input holds", size);
        r.Events.push_back(std::move(*e));
    }
    r.Truncated = reader.Truncated();
    r.Error = reader.Error();
    if (r.Truncated && !r.Error.empty()) Fail("cut short and failed at once", size);
    if (r.Error.find('\n') != std::string::npos) Fail("an error of more than one line", size);
    if (reader.Position() > size) Fail("read past the end", size);
    return r;
}

bool Same(const TSessionEvent& a, const TSessionEvent& b) {
    return a.TimeNs == b.TimeNs && a.Port == b.Port && a.ComNumber == b.ComNumber && a.Kind == b.Kind &&
           a.Value == b.Value && a.Bytes == b.Bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // As a stream: no size known.
    const TRead stream = ReadAll(fmemopen(const_cast<uint8_t*>(data), size, "rb"), size);

    // As a plain file of the same bytes, in memory.
    static const int file = memfd_create("capture", MFD_CLOEXEC);
    if (file < 0 || ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != static_cast<ssize_t>(size) ||
        lseek(file, 0, SEEK_SET) != 0)
        Fail("no file in memory", size);
    const int copy = dup(file);
    const TRead plain = ReadAll(copy < 0 ? nullptr : fdopen(copy, "rb"), size);

    if (stream.Events.size() != plain.Events.size() || stream.Truncated != plain.Truncated ||
        stream.Error.empty() != plain.Error.empty())
        Fail("a stream and a file of the same bytes read differently", size);
    for (size_t i = 0; i < stream.Events.size(); ++i)
        if (!Same(stream.Events[i], plain.Events[i])) Fail("a stream's event differs from the file's", size);
    return 0;
}
