// Little-endian access to on-disk structures.
//
// Every on-disk structure is declared once as a set of Field<> members with
// fixed offsets; a static_assert in each layout checks that every field lies
// inside the structure's size. Buffers are never cast to structs: fields are
// read and written byte by byte, so alignment and host byte order never
// matter and a short buffer is caught by the span bounds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

namespace zarnix::ondisk {

template <typename T>
constexpr T LoadLe(const std::uint8_t* p) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    v = static_cast<U>(v | (static_cast<U>(p[i]) << (8 * i)));
  }
  return static_cast<T>(v);
}

template <typename T>
constexpr void StoreLe(std::uint8_t* p, T value) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  U v = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// An integer field of a structure: offset and width are part of the type.
template <std::size_t Offset, typename T>
struct Field {
  using Type = T;
  static constexpr std::size_t offset = Offset;
  static constexpr std::size_t size = sizeof(T);
  static constexpr std::size_t end = Offset + sizeof(T);

  // The caller's span must cover the structure; a span that is too short
  // yields 0 rather than reading past its end.
  static T Get(std::span<const std::uint8_t> s) {
    if (s.size() < end) return T{};
    return LoadLe<T>(s.data() + Offset);
  }
  static void Set(std::span<std::uint8_t> s, T value) {
    if (s.size() < end) return;
    StoreLe<T>(s.data() + Offset, value);
  }
};

// A fixed-length byte field (names, signatures, reserved areas).
template <std::size_t Offset, std::size_t Length>
struct Bytes {
  static constexpr std::size_t offset = Offset;
  static constexpr std::size_t size = Length;
  static constexpr std::size_t end = Offset + Length;

  static std::array<std::uint8_t, Length> Get(std::span<const std::uint8_t> s) {
    std::array<std::uint8_t, Length> out{};
    if (s.size() >= end) std::memcpy(out.data(), s.data() + Offset, Length);
    return out;
  }
  static std::string GetString(std::span<const std::uint8_t> s) {
    if (s.size() < end) return {};
    return std::string(reinterpret_cast<const char*>(s.data() + Offset), Length);
  }
  static void Set(std::span<std::uint8_t> s, std::span<const std::uint8_t> value) {
    if (s.size() < end) return;
    std::size_t n = value.size() < Length ? value.size() : Length;
    std::memcpy(s.data() + Offset, value.data(), n);
  }
};

// Checks, at compile time, that a field ends inside a structure of the given size.
template <typename F, std::size_t StructSize>
constexpr bool FitsIn() { return F::end <= StructSize; }

}  // namespace zarnix::ondisk
