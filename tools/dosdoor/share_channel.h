// The channel between the door's resident file-sharing part (CVSHARE.COM)
// and dosdoor: two named pipes in the run's private directory, which
// DOSBox reaches as files on dosdoor's own drive. The door's side writes
// questions to SHARE.ASK and waits for each answer on SHARE.ANS, so the
// emulated machine stands still while dosdoor answers; a question is
//
//   op, mode, file, 0, psp (16 bits), offset (32), length (32),
//   name length (8), name        (numbers little-endian)
//
// and an answer the 16-bit DOS error (0: none).
//
//   make   - the two pipes in `dir`, opened here; false with the reason
//   fd     - what to wait on for questions
//   serve  - reads what has come and answers every whole question from
//            the table; false when an answer could not be written
//   parse  - the first whole question of `bytes` (taken off it); false
//            when none is whole yet
#pragma once
#include <string>

#include "platform/fd.h"
#include "tools/dosdoor/share_table.h"

namespace dosdoor {

constexpr const char* ASK_FILE = "SHARE.ASK";
constexpr const char* ANSWER_FILE = "SHARE.ANS";
constexpr size_t QUESTION_HEADER = 15;

bool parse_question(std::string& bytes, Question& q);

class ShareChannel {
 public:
  bool make(const std::string& dir, std::string& error);
  int fd() const { return ask_.get(); }
  bool serve(ShareTable& table);

 private:
  platform::Fd ask_;
  platform::Fd answer_;
  std::string pending_;
};

}  // namespace dosdoor
