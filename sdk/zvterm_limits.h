// The link's time limits, in one place. The tool calls the component on its
// only thread, so every wait here freezes the window: each limit is the
// shortest that a healthy terminal on a shop-floor network never reaches.
#pragma once

#include <chrono>

namespace zv::sdk {

// Connect and handshake together. A terminal on the local network answers a
// connect within milliseconds and its Hello within tens of them; 3 s also
// covers one lost SYN retransmitted after the usual 1 s initial timeout, and
// tells a technician "nothing there" before they start pressing again.
inline constexpr std::chrono::milliseconds kOpenLimit{3000};

// One request and its reply. A write to flash (WriteOption) or a restart
// acknowledgement is the slowest thing a terminal does, well under a second
// on the devices we know; 5 s leaves room for a busy terminal without leaving
// the technician in front of a frozen window.
inline constexpr std::chrono::milliseconds kReplyLimit{5000};

// The goodbye on CloseLink is a courtesy: it fits in an empty socket buffer
// at once, so a write that has not gone in this time is to a dead peer.
inline constexpr std::chrono::milliseconds kGoodbyeLimit{200};

}  // namespace zv::sdk
