// JetPeer: the tests' handle on a running jet_peer (jet_peer_main.cc), a
// second user of a database that follows Jet's locking protocol: started
// at construction, one command sent and its one-line answer read at a
// time, told to quit (leaving as a closing Jet user does) at destruction.
// Linux only, as the peer is.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace agg::testing {

// The peer program: $JET_PEER, or the one this build makes.
std::string JetPeerPath();
// True when the peer program is there; otherwise records a skip saying so.
bool UseJetPeer();

class JetPeer {
 public:
  JetPeer(const std::string& mdb, const std::string& computer, const std::string& user);
  ~JetPeer();
  JetPeer(const JetPeer&) = delete;
  JetPeer& operator=(const JetPeer&) = delete;

  bool started() const { return pid_ > 0; }
  // Sends one command line and returns the answer line ("err peer gone"
  // when the peer ended or gave no answer within 30 s).
  std::string Send(const std::string& command);
  // Ends the peer: quit, then waits; its exit status.
  int Quit();

 private:
  pid_t pid_ = -1;
  int to_ = -1;    // its standard input
  int from_ = -1;  // its standard output
  std::string pending_;
};

// Sends `commands` to the peer from a thread of its own once another user
// has joined the database (a user lock other than the peer's is held) and
// `after_ms` more have passed: a lock let go while that user waits for it.
// Nothing is sent when `commands` is empty.
class LaterRelease {
 public:
  LaterRelease(JetPeer* peer, std::vector<std::string> commands, int after_ms);
  ~LaterRelease() { Join(); }
  LaterRelease(const LaterRelease&) = delete;
  LaterRelease& operator=(const LaterRelease&) = delete;

  // The peer's answers, once the commands went; sent at once if no other
  // user ever joined.
  std::vector<std::string> Join();

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::string> answers_;
  std::thread thread_;
};

// Whether an answer is "ok" (or starts "ok ").
inline bool PeerOk(const std::string& answer) { return answer.rfind("ok", 0) == 0; }

}  // namespace agg::testing
