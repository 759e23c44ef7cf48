#include "brevlin/macros/memory_download.h"

#include "brevlin/queue/transmit_queue.h"
#include "platform/settings_helpers.h"

namespace brevlin {

namespace {

class DriverDownload final : public bridge_common::IMemoryDownloadSink {
 public:
  DriverDownload(IMessageQueue& queue, IScreenText& screen, IAppDataSender& app)
      : queue_(queue), screen_(screen), app_(app) {}
  bool QueueBlock(const hestara::BlockTransmission& block) override {
    return queue_.QueueMessage(block, kTypeBlock, 0) != 0;
  }
  void Report(std::string_view line) override { screen_.HandleOutputText(line); }
  void AnnounceCount(std::span<const std::uint8_t, 4> value) override { app_.SendAppData(kAppDownloadCount, value); }

 private:
  IMessageQueue& queue_;
  IScreenText& screen_;
  IAppDataSender& app_;
};

}  // namespace

int CMemoryDownload::LoadEEPROMMacro() {
  DriverDownload out(queue_, screen_, app_);
  const auto path = hestara::platform::LocalFilePath(settings_, strings_, kMemoryImageFileName);
  return bridge_common::LoadMemoryImage(files_, path, out);
}

}  // namespace brevlin
