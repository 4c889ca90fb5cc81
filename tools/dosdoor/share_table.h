// The files a DOS door has open, held on the host the way DOS with file
// sharing holds them, so that doors on other nodes (each its own DOSBox
// and dosdoor) and Linux programs see the same locks.
//
// Each file the door opens is opened here too: an open file description of
// our own, on which its region locks are taken as open file description
// locks (F_OFD_SETLK), so they exclude every other node's and any Linux
// program's locks on the file, and go when the description is closed: the
// door's close, its end, or dosdoor's (however it ends). An open's deny
// mode is kept as read locks on a few bytes far past anything DOS can
// address (2^40 on), one byte each for "reads", "writes", "denies reading"
// and "denies writing"; an open is refused when another open's bytes say
// it must be, with a sixth byte locked around the look so two opens do not
// pass each other.
//
//   answer - one question from the door's resident part (below); the DOS
//            error to give the door, 0 when none
//
// Files are known by DOS's number for them (the file, which every handle
// duplicated from it shares). A file that is a DOS device (NUL, CON, AUX,
// ...), or that is not on a mounted drive, is not kept: its locks are the
// door's alone, and always granted.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fd.h"

namespace dosdoor {

constexpr uint16_t DOS_OK = 0;
constexpr uint16_t DOS_BAD_FUNCTION = 0x01;
constexpr uint16_t DOS_SHARING_VIOLATION = 0x20;
constexpr uint16_t DOS_LOCK_VIOLATION = 0x21;
constexpr uint16_t DOS_SHARING_BUFFER_FULL = 0x24;

// Regions one open may hold locked at once.
constexpr size_t MAX_REGIONS = 4096;

struct Question {
  char op = 0;       // H opened, P may create, C closed, D duplicated, L lock, U unlock, T program ends
  uint8_t mode = 0;  // H: the open's mode (DOS's AL of 3Dh: access in bits 0-2, sharing in 4-6)
  uint8_t file = 0;  // DOS's number of the file
  uint16_t psp = 0;  // H, T: the program
  uint32_t offset = 0;
  uint32_t length = 0;
  std::string name;  // H, P: the full DOS name (X:\DIR\NAME.EXT)
};

// Whether the last name of a DOS path is a DOS device (NUL, CON, AUX,
// PRN, CLOCK$, COM1 to COM4, LPT1 to LPT3), with or without an extension.
bool dos_device_name(const std::string& dos_name);

class ShareTable {
 public:
  // resolve: the host file of a full DOS name, empty when there is none.
  explicit ShareTable(std::function<std::string(const std::string&)> resolve) : resolve_(std::move(resolve)) {}
  ShareTable(const ShareTable&) = delete;
  ShareTable& operator=(const ShareTable&) = delete;

  uint16_t answer(const Question& q);

  // How many files are kept (for the tests and the log).
  size_t files() const { return open_.size(); }

 private:
  struct Region {
    uint64_t offset;
    uint64_t length;
  };
  struct Open {
    platform::Fd fd;
    bool writable = false;
    unsigned refs = 1;
    uint16_t psp = 0;
    std::vector<Region> regions;
  };

  uint16_t opened(const Question& q);
  uint16_t may_create(const Question& q);
  uint16_t lock(const Question& q);
  uint16_t unlock(const Question& q);
  void ended(uint16_t psp);
  // The host file of a DOS name that may be shared; empty when not.
  std::string host_file(const std::string& dos_name);

  std::function<std::string(const std::string&)> resolve_;
  std::map<uint8_t, Open> open_;
};

}  // namespace dosdoor
