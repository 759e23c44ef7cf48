// zorvctl timechange: the time-change message to the bridge window.
#include "tools/zorvctl/bridge_client.h"

namespace {

const zorvctl::Registration reg("timechange", [](CLI::App& app, zorvctl::Common& common) -> zorvctl::Runner {
  app.add_subcommand("timechange",
                     "post the time-change message to the bridge window (it sets the interface's clock); "
                     "exit codes as for close");
  return [&common] { return zorvctl::PostToBridge(common, [](auto& w, auto h) { return w.PostTimeChange(h); }); };
});

}  // namespace
