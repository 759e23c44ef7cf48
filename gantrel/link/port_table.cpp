/*
 * Keeps one atomic word per COM port, so threads can read it while a test result changes it.
 */
#include "gantrel/link/port_table.h"

#include "platform/serial.h"

namespace gantrel {

void CPortTable::Probe(hestara::platform::ISerialPorts& ports) {
  // The whole word is stored, so probing again also erases the tested bit.
  for (int i = 1; i <= kPorts; ++i) words_[i] = ports.Probe(i) ? kPortPresent : 0u;
}

bool CPortTable::IsValid(int n) const {
  return n >= 1 && n <= kPorts && (words_[n].load() & (kPortPresent | kPortTested)) != 0;
}

std::uint32_t CPortTable::Word(int n) const { return n >= 1 && n <= kPorts ? words_[n].load() : 0u; }

void CPortTable::SetTested(int n, bool tested) {
  if (n < 1 || n > kPorts) return;
  if (tested) {
    words_[n].fetch_or(kPortTested);
  } else {
    words_[n].fetch_and(~kPortTested);
  }
}

}  // namespace gantrel
