#pragma once
// Where the decoder hands every raw upload before decoding it: the client
// protocol's PostRxBuffer, which sends it to each registered client window
// with code 18 (from the input thread it copies the bytes and hands them to
// the main thread).
#include <cstdint>

namespace gantrel {

class IRxBufferSink {
 public:
  virtual ~IRxBufferSink() = default;
  // buffer: the count byte n followed by the n bytes of the upload. Returns 1.
  virtual int PostRxBuffer(const std::uint8_t* buffer) = 0;
};

}  // namespace gantrel
