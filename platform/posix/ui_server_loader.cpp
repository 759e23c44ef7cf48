// The page's server lives in the module libhestara_web_ui.so (it brings the
// HTTP, TLS and compression libraries, which a bridge without its page never
// maps): in the installed library directory fixed at build time, as seen
// from the program's own directory (/usr/bin/../lib/<triplet>/hestara for
// the package's programs), else beside the program (a build tree, which so
// never loads the module of another version that happens to be installed). Loaded on the first start of a page and kept for the rest of the
// run: the server's code must outlive it.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "hestara/version.h"
#include "platform/platform_factory.h"

namespace hestara::platform {

namespace {

using StartPageServer = IUiServer* (*)(IUserInterface&, IWindowSystem&, const UiServerOptions&, std::string*);

constexpr const char* kPageModule = "libhestara_web_ui.so";
constexpr const char* kPageEntry = "HestaraStartPageServer";

// The entry, or null with the reason in *error.
StartPageServer LoadPageModule(std::string* error) {
  static std::mutex mutex;
  static StartPageServer entry = nullptr;
  static std::string failure;
  std::lock_guard lock(mutex);
  if (entry == nullptr && failure.empty()) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto programs = ec ? std::filesystem::path(".") : self.parent_path();
    const auto installed = (programs / hestara::kModuleDirFromPrograms / kPageModule).lexically_normal();
    const auto beside = programs / kPageModule;
    const std::string path = (std::filesystem::exists(installed, ec) ? installed : beside).string();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      failure = "the page's module " + path + " cannot be loaded: " + (why != nullptr ? why : "unknown reason");
    } else if (void* symbol = dlsym(module, kPageEntry); symbol == nullptr) {
      failure = path + " is not the page's module (no " + kPageEntry + ")";
    } else {
      entry = reinterpret_cast<StartPageServer>(symbol);
    }
  }
  if (entry == nullptr && error) *error = failure;
  return entry;
}

}  // namespace

std::unique_ptr<IUiServer> StartUiServer(IUserInterface& inner, IWindowSystem& windows, const UiServerOptions& options,
                                         std::string* error) {
  const StartPageServer start = LoadPageModule(error);
  if (start == nullptr) return nullptr;
  return std::unique_ptr<IUiServer>(start(inner, windows, options, error));
}

}  // namespace hestara::platform
