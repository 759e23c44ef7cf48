#pragma once
// The "WorkingDirectory" setting as the macro and scheduler code read it: the
// directory text exactly as stored (it ends with its separator; an empty text
// leaves names relative to the current directory), or nullopt when the
// setting cannot be read. Read anew at every use.
#include <functional>
#include <optional>
#include <string>

namespace gantrel {

using WorkingDirectoryFn = std::function<std::optional<std::string>()>;

}  // namespace gantrel
