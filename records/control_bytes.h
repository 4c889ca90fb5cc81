// Control bytes of the wire between the host and the link. Both ends fold a
// byte to upper case before comparing it with these; the folding leaves all
// four unchanged.
#pragma once
#include <cstdint>

constexpr uint8_t CTRL_CONNECT = 0xA6;       // link: a caller is connected
constexpr uint8_t CTRL_INFO_REQUEST = 0xA7;  // host: send the caller's information
constexpr uint8_t CTRL_INFO_REPLY = 0xE6;    // link: the user-information block follows
constexpr uint8_t CTRL_END = 0xE5;           // host: end the bridge, caller back to the BBS
