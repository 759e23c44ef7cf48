#pragma once
// Replacing a file as a whole: the data goes to a temporary file in the same
// directory, is synced, and is renamed over the file, so that a reader (or a
// writer killed half-way) sees the old content or the new one, never a mix.
#include <cstdint>
#include <span>
#include <string>

#include <sys/types.h>

namespace hestara::platform::posix {

// newFileMode: the mode of a file that did not exist yet; an existing file
// keeps its mode. False (and the file untouched) on any failure.
bool ReplaceFileAtomically(const std::string& path, std::span<const std::uint8_t> data, mode_t newFileMode);

// mkdir -p; true when the directory exists afterwards.
bool MakeDirectoryPath(const std::string& path, mode_t mode);

// The directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);

}  // namespace hestara::platform::posix
