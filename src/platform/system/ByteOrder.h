#pragma once
// Unsigned integers of a fixed width in a fixed byte order, read from and
// written to bytes at any alignment: the one place where they are put
// together by shifts. Little-endian for the capture's blocks (and a
// settings block), big-endian (network order) for the remote ports'
// options and a capture written by a big-endian machine. Any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace byteorder_detail {

template <typename T>
constexpr T Load(const void* from, bool bigEndian) {
    static_assert(std::is_unsigned_v<T>);
    const auto* p = static_cast<const unsigned char*>(from);
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T{p[bigEndian ? sizeof(T) - 1 - i : i]} << (8 * i));
    return v;
}

template <typename T>
constexpr void Store(void* to, T v, bool bigEndian) {
    static_assert(std::is_unsigned_v<T>);
    auto* p = static_cast<unsigned char*>(to);
    for (size_t i = 0; i < sizeof(T); ++i)
        p[bigEndian ? sizeof(T) - 1 - i : i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace byteorder_detail

inline uint16_t LoadLe16(const void* p) { return byteorder_detail::Load<uint16_t>(p, false); }
inline uint32_t LoadLe32(const void* p) { return byteorder_detail::Load<uint32_t>(p, false); }
inline uint64_t LoadLe64(const void* p) { return byteorder_detail::Load<uint64_t>(p, false); }
inline uint16_t LoadBe16(const void* p) { return byteorder_detail::Load<uint16_t>(p, true); }
inline uint32_t LoadBe32(const void* p) { return byteorder_detail::Load<uint32_t>(p, true); }
inline uint64_t LoadBe64(const void* p) { return byteorder_detail::Load<uint64_t>(p, true); }

inline void StoreLe16(void* p, uint16_t v) { byteorder_detail::Store(p, v, false); }
inline void StoreLe32(void* p, uint32_t v) { byteorder_detail::Store(p, v, false); }
inline void StoreBe32(void* p, uint32_t v) { byteorder_detail::Store(p, v, true); }

// Appends v to the end of `bytes`.
inline void AppendLe16(std::string& bytes, uint16_t v) {
    char b[2];
    StoreLe16(b, v);
    bytes.append(b, sizeof b);
}
inline void AppendLe32(std::string& bytes, uint32_t v) {
    char b[4];
    StoreLe32(b, v);
    bytes.append(b, sizeof b);
}
