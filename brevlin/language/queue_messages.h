#pragma once
// The transmit queue as the command language queues through it.
#include "brevlin/language/collaborators.h"

namespace brevlin {

class CTransmitQueue;

class CQueueMessages final : public IMessageQueue {
 public:
  explicit CQueueMessages(CTransmitQueue& queue) : queue_(queue) {}
  int QueueMessage(std::span<const std::uint8_t> message, std::uint8_t bType, std::uint8_t level) override;
  void SetAutoStatus(bool on) override;
  std::uint8_t InterfaceModel() const override;
  void NoteReceivedAddress(std::uint8_t addressByte) override;
  void NoteReceivedFunction(unsigned houseCode) override;
  void ClearAddressMask(unsigned houseCode) override;
  std::uint16_t AddressMask(unsigned houseCode) const override;

 private:
  CTransmitQueue& queue_;
};

}  // namespace brevlin
