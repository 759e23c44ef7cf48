// A secret's file on Windows: who may read a file is its access list, which
// this build does not inspect, so no file is believed to be private.
#include "platform/private_file.h"

namespace hestara::platform {

PrivateFileRead ReadPrivateFile(const std::string& path, std::size_t) {
  PrivateFileRead read;
  read.fault = PrivateFileFault::kNotPrivate;
  read.why = "who may read " + path + " cannot be checked on Windows";
  return read;
}

}  // namespace hestara::platform
