// jet_peer: a second user of a database that follows Jet 3.5's locking
// protocol (lock_map.h), written from the protocol's public description
// and not from our engine, so that tests can hold locks against the engine
// and see the engine's locks from outside. Linux only (open-file-description
// locks).
//
//   jet_peer DATABASE COMPUTER USER
//
// It reads one command a line on standard input and answers each with one
// line on standard output, "ok ..." or "err ...". Pages, users and slots
// are decimal; byte offsets hexadecimal.
//
//   open | open-exclusive | close | quit
//   lock-page P | unlock-page P            exclusive write lock on page P
//   read-page P | unread-page P            shared read lock on page P
//   table-lock KIND MODE T | table-unlock KIND MODE T
//                                          KIND read|write|deny, MODE shared|exclusive,
//                                          T the table's TDEF page
//   lock-raw FIRST LAST | unlock-raw FIRST LAST   exactly those bytes, exclusive
//   slot U HHHH | read-slot U              header slot of user U (bytes as hex)
//   probe FIRST LAST                       another user's lock over the bytes
//   who KIND P                             KIND page|read|write|deny: holders on page P
//   users | ldb | blank-entry              connected users; .ldb entries; clear ours
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/jet_peer/jet_user.h"

namespace jet_peer {
namespace {

bool ParseNumber(const std::string& s, int base, uint64_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtoull(s.c_str(), &end, base);
  return *end == '\0';
}

bool ParseMode(const std::string& s, bool* exclusive) {
  if (s != "shared" && s != "exclusive") return false;
  *exclusive = s == "exclusive";
  return true;
}

std::string Run(JetUser& user, const std::string& line) {
  std::istringstream in(line);
  std::string cmd, a, b, c;
  in >> cmd >> a >> b >> c;
  uint64_t n = 0, m = 0;
  bool exclusive = false;
  if (cmd == "open") return user.OpenShared();
  if (cmd == "open-exclusive") return user.OpenExclusive();
  if (cmd == "close") return user.Close();
  if (cmd == "users") return user.Users();
  if (cmd == "ldb") return user.Entries();
  if (cmd == "blank-entry") return user.BlankEntry();
  const bool page_cmd =
      cmd == "lock-page" || cmd == "unlock-page" || cmd == "read-page" || cmd == "unread-page";
  if (page_cmd) {
    if (!ParseNumber(a, 10, &n)) return "err bad page";
    auto page = static_cast<uint32_t>(n);
    if (cmd == "lock-page") return user.Lock(Region::kPage, page, true);
    if (cmd == "unlock-page") return user.Unlock(Region::kPage, page, true);
    if (cmd == "read-page") return user.Lock(Region::kPage, page, false);
    return user.Unlock(Region::kPage, page, false);
  }
  if (cmd == "table-lock" || cmd == "table-unlock") {
    auto region = RegionNamed(a);
    if (!region || *region == Region::kPage) return "err bad table lock kind";
    if (!ParseMode(b, &exclusive)) return "err bad mode";
    if (!ParseNumber(c, 10, &n)) return "err bad page";
    auto page = static_cast<uint32_t>(n);
    return cmd == "table-lock" ? user.Lock(*region, page, exclusive)
                               : user.Unlock(*region, page, exclusive);
  }
  if (cmd == "lock-raw" || cmd == "unlock-raw" || cmd == "probe") {
    if (!ParseNumber(a, 16, &n) || !ParseNumber(b, 16, &m) || m < n) return "err bad range";
    Range r{n, m};
    if (cmd == "lock-raw") return user.LockRaw(r);
    if (cmd == "unlock-raw") return user.UnlockRaw(r);
    return user.ProbeRange(r);
  }
  if (cmd == "slot" || cmd == "read-slot") {
    if (!ParseNumber(a, 10, &n)) return "err bad slot";
    if (cmd == "read-slot") return user.ReadSlot(static_cast<int>(n));
    if (b.size() != 4 || !ParseNumber(b, 16, &m)) return "err bad slot bytes";
    return user.WriteSlot(static_cast<int>(n), static_cast<uint8_t>(m >> 8),
                          static_cast<uint8_t>(m & 0xFF));
  }
  if (cmd == "who") {
    auto region = RegionNamed(a);
    if (!region || !ParseNumber(b, 10, &n)) return "err bad who";
    return user.Who(*region, static_cast<uint32_t>(n));
  }
  return "err unknown command '" + cmd + "'";
}

}  // namespace
}  // namespace jet_peer

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: jet_peer DATABASE COMPUTER USER\n";
    return 2;
  }
  jet_peer::JetUser user(argv[1], argv[2], argv[3]);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    std::cout << jet_peer::Run(user, line) << std::endl;
  }
  // Standard input ended or quit: leave as a closing user would.
  if (user.user() != 0) user.Close();
  return 0;
}
