// zorvctl send TEXT: a client command (copy-data code 3) to the bridge.
#include <string>
#include <vector>

#include "hestara/protocol/client_requests.h"
#include "tools/zorvctl/bridge_client.h"

namespace {

// Sends one command text to the bridge as copy-data. The text is parsed into a shared string,
// which outlives this setup, and the runner copies its bytes, adds the terminating zero and leaves
// the sending, the printed reply and the exit code to SendToBridge.
const zorvctl::Registration reg("send", [](CLI::App& app, zorvctl::Common& common) -> zorvctl::Runner {
  auto* sub = app.add_subcommand(
      "send",
      "send command text (copy-data code 3, the text and its terminating zero) to the bridge window and print "
      "REPLY <value>; exit 0 delivered, 3 no bridge window, 4 not delivered, 1 no usable runtime directory");
  auto text = std::make_shared<std::string>();
  sub->add_option("TEXT", *text, "the command text, for example \"A1 On\"")->required();
  return [&common, text] {
    std::vector<std::uint8_t> data(text->begin(), text->end());
    data.push_back(0);
    return zorvctl::SendToBridge(common, hestara::Code(hestara::ClientRequest::kCommand), data);
  };
});

}  // namespace
