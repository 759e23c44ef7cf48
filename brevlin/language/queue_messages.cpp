#include "brevlin/language/queue_messages.h"

#include "brevlin/queue/transmit_queue.h"

namespace brevlin {

int CQueueMessages::QueueMessage(std::span<const std::uint8_t> message, std::uint8_t bType, std::uint8_t level) {
  return queue_.QueueMessage(message, bType, level);
}
void CQueueMessages::SetAutoStatus(bool on) { queue_.bAutoStatus = on; }
std::uint8_t CQueueMessages::InterfaceModel() const { return queue_.ddData().bInterface; }
void CQueueMessages::NoteReceivedAddress(std::uint8_t addressByte) { queue_.NoteReceivedAddress(addressByte); }
void CQueueMessages::NoteReceivedFunction(unsigned houseCode) { queue_.NoteReceivedFunction(houseCode); }
void CQueueMessages::ClearAddressMask(unsigned houseCode) { queue_.ClearAddressMask(houseCode); }
std::uint16_t CQueueMessages::AddressMask(unsigned houseCode) const { return queue_.AddressMask(houseCode); }

}  // namespace brevlin
