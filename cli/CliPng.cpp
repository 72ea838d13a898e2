#include "cli/CliPng.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace zarnix::cli {
namespace {

void AppendToString(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void NoFlush(png_structp) {}

}  // namespace

Result<std::string> EncodePng(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  if (width == 0 || height == 0 || rgb.size() < rowBytes * height) {
    return Error::Invalid("a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels needs " + std::to_string(rowBytes * height) + " bytes");
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return Error::WithCode(ENOMEM, "cannot start the PNG encoder");
  png_infop info = png_create_info_struct(png);
  std::string out;
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(rgb.data() + static_cast<std::size_t>(y) * rowBytes);
  }
  // libpng reports its errors by longjmp; nothing with a destructor is
  // created between here and the end of the encoding.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return Error::WithCode(EIO, "the PNG encoder failed");
  }
  png_set_write_fn(png, &out, AppendToString, NoFlush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace zarnix::cli
