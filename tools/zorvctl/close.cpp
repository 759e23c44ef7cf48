// zorvctl close: the close message to the bridge window.
#include "tools/zorvctl/bridge_client.h"

namespace {

const zorvctl::Registration reg("close", [](CLI::App& app, zorvctl::Common& common) -> zorvctl::Runner {
  app.add_subcommand("close",
                     "post the close message to the bridge window; exit 0 delivered, 3 no bridge window, "
                     "4 not delivered, 1 no usable runtime directory");
  return [&common] { return zorvctl::PostToBridge(common, [](auto& w, auto h) { return w.PostClose(h); }); };
});

}  // namespace
