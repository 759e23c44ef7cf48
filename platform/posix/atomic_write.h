#pragma once
// Replacing a file as a whole: the data goes to a temporary file in the same
// directory, is synced, and is renamed over the file, so that a reader (or a
// writer killed half-way) sees the old content or the new one, never a mix.
//
// Temporary names: "." + name + "." + six random characters, or, in the form
// that names its writer, "." + name + "." + the writer's process id + "." +
// six random characters. Several programs save into the same directory, so a
// leftover is removed only when its writer no longer runs.
#include <cstdint>
#include <span>
#include <string>

#include <sys/types.h>

namespace hestara::platform::posix {

// newFileMode: the mode of a file that did not exist yet; an existing file
// keeps its mode. False (and the file untouched) on any failure; *error then
// holds the errno of the step that failed.
bool ReplaceFileAtomically(const std::string& path, std::span<const std::uint8_t> data, mode_t newFileMode,
                           int* error = nullptr);
// The same with the writer's process id in the temporary name.
bool ReplaceFileNamingWriter(const std::string& path, std::span<const std::uint8_t> data, mode_t newFileMode,
                             int* error = nullptr);

// Removes the temporaries of ReplaceFileNamingWriter for path whose writer
// process no longer exists (temporaries of this process and of running
// processes stay). Returns how many were removed.
int RemoveTemporariesOfGoneWriters(const std::string& path);

// mkdir -p; true when the directory exists afterwards.
bool MakeDirectoryPath(const std::string& path, mode_t mode);

// The directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);

// The system's text for an errno value.
std::string ErrorText(int error);

}  // namespace hestara::platform::posix
