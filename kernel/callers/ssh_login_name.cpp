/*
 * Turns an SSH login name into a BBS name, refusing bytes outside printable ASCII and measuring
 * the length after the outer blanks are gone, and spots the login for new users.
 */
#include "kernel/callers/ssh_login_name.h"

namespace kernel {

std::string ssh_bbs_name(std::string_view login, size_t max_length, bool underscore_is_blank) {
  std::string name;
  for (char c : login) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) return "";
    name += c == '_' && underscore_is_blank ? ' ' : c;
  }
  size_t a = name.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  name = name.substr(a, name.find_last_not_of(' ') - a + 1);
  if (name.size() > max_length) return "";
  return name;
}

bool ssh_new_user_login(std::string_view login) {
  // Setting bit 0x20 folds case: 'N' (0x4E) becomes 'n' (0x6E).
  return login.size() == 3 && (login[0] | 0x20) == 'n' && (login[1] | 0x20) == 'e' && (login[2] | 0x20) == 'w';
}

}  // namespace kernel
