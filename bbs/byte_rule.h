// byte_rule - where a run of bytes taken from a line must end: `restart`
// before each try, then `ends` for each byte in order; the run ends with
// the byte for which it is true.
#pragma once
#include <cstdint>

namespace bbs {

class ByteRule {
 public:
  virtual ~ByteRule() = default;
  virtual void restart() = 0;
  virtual bool ends(uint8_t byte) = 0;
};

}  // namespace bbs
