// The fixed part of a Windows executable's version resource: the block a
// program file carries with its file and product version numbers. It is
// found by its signature, so it is declared on its own, apart from the
// resource tree that holds it.
#pragma once

#include "platform/ondisk/LittleEndian.h"

namespace zarnix::ondisk::fixedfileinfo {

inline constexpr std::size_t kSize = 52;
using Signature = Field<0, std::uint32_t>;
using StructVersion = Field<4, std::uint32_t>;
using FileVersionMs = Field<8, std::uint32_t>;   // major << 16 | minor
using FileVersionLs = Field<12, std::uint32_t>;  // build << 16 | revision
using ProductVersionMs = Field<16, std::uint32_t>;
using ProductVersionLs = Field<20, std::uint32_t>;
using FileOs = Field<40, std::uint32_t>;
using FileType = Field<44, std::uint32_t>;
inline constexpr std::uint32_t kSignature = 0xFEEF04BD;
static_assert(FitsIn<FileType, kSize>());
static_assert(FileVersionLs::offset == FileVersionMs::end);

}  // namespace zarnix::ondisk::fixedfileinfo
