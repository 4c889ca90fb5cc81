// The name an SSH caller logs in with, as the BBS knows its users: the BBS
// name itself, blanks and all ("Ann Caller"), with "_" standing for a
// blank for clients that cannot send one ("Ann_Caller"); blanks at either
// end dropped. Users are found case-blind, as at the front; a user whose
// name holds a "_" of its own is found by the name as it is first. The name "new"
// (any case) asks for the registration of a new user.
#pragma once
#include <string>
#include <string_view>

namespace kernel {

// The BBS name the login name stands for, with each "_" a blank or left
// as it is; empty when it can be none (too long, empty, or holding a byte
// other than printable ASCII).
std::string ssh_bbs_name(std::string_view login, size_t max_length, bool underscore_is_blank = true);

// Whether the login name asks to register a new user.
bool ssh_new_user_login(std::string_view login);

}  // namespace kernel
