// Where the decoder takes packed bytes from and puts unpacked bytes; the
// extraction's data pipe implements it, tests and fuzz targets may too.
#pragma once
#include <cstdint>

namespace kiv {

class UnpackIo {
 public:
  // Bytes stored at dest (at most count), 0 at the end of the entry's packed
  // data, -1 when reading must stop (read error, missing volume).
  virtual int32_t ReadPacked(uint8_t* dest, uint32_t count) = 0;
  // Unpacked bytes of the entry, in order.
  virtual void WriteUnpacked(const uint8_t* data, uint32_t size) = 0;

 protected:
  ~UnpackIo() = default;
};

}  // namespace kiv
