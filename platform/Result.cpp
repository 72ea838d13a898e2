/*
 * Builds Error values. FromErrno and WithCode turn a zero code into EIO, and Prefixed adds context
 * to a message while keeping its code.
 */
#include "platform/Result.h"

#include <cstring>

namespace zarnix {

Error Error::FromErrno(int code, std::string_view what) {
  if (code == 0) code = EIO;  // a failure must never read as success
  std::string message(what);
  message += ": ";
  message += std::strerror(code);
  return {code, std::move(message)};
}

Error Error::Invalid(std::string message) { return {EINVAL, std::move(message)}; }

Error Error::WithCode(int code, std::string message) {
  return {code == 0 ? EIO : code, std::move(message)};
}

Error Error::Prefixed(std::string_view context) const& {
  Error copy = *this;
  // The const overload copies the error and reuses the rvalue overload, so the prefix format is
  // written in one place.
  return std::move(copy).Prefixed(context);
}

Error Error::Prefixed(std::string_view context) && {
  std::string prefixed(context);
  prefixed += ": ";
  prefixed += message;
  message = std::move(prefixed);
  return std::move(*this);
}

}  // namespace zarnix
