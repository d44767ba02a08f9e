#include "update/folder_names.h"

#ifndef _WIN32

#include <dirent.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "update/win_path.h"

namespace aggiornamento {

namespace {

bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Folder times advance in steps of one clock tick (up to 10 ms); a change
// older than this cannot share its time with a later one.
constexpr long kTimeStepNs = 50'000'000;

bool OlderThanTimeStep(const struct timespec& t) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  long long age_ns =
      (static_cast<long long>(now.tv_sec) - t.tv_sec) * 1'000'000'000LL + (now.tv_nsec - t.tv_nsec);
  return age_ns > kTimeStepNs;
}

const char* DirPath(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A hash of the bytes of `text` eight at a time, ignoring bit 0x20 of each
// (the letter-case bit of ASCII). *high gets the bytes' high bits.
size_t HashFolded(std::string_view text, uint64_t* high) {
  constexpr uint64_t kFold = ~0x2020202020202020ull;
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t hash = n * kMul, seen = 0;
  auto mix = [&](uint64_t word) {
    seen |= word;
    hash = (hash ^ (word & kFold)) * kMul;
    hash ^= hash >> 29;
  };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    mix(word);
  }
  uint64_t tail = 0;
  for (size_t shift = 0; i < n; ++i, shift += 8)
    tail |= uint64_t{static_cast<unsigned char>(p[i])} << shift;
  mix(tail);
  *high = seen & 0x8080808080808080ull;
  return static_cast<size_t>(hash);
}

}  // namespace

// Names equal ignoring case have NameKeys equal byte for byte; the hash of
// the key ignores the case bit, and an ASCII name's key differs from the name
// only in that bit, so such a name is hashed as it is, without making its
// key. (Ignoring that bit also of non-letters only adds rare collisions,
// which NameEqual tells apart.)
size_t FolderNames::NameHash::operator()(const std::string& name) const {
  uint64_t high;
  size_t hash = HashFolded(name, &high);
  if (high == 0) return hash;
  return HashFolded(NameKey(name), &high);
}

bool FolderNames::NameEqual::operator()(const std::string& a, const std::string& b) const {
  return NamesEqualIgnoringCase(a, b);
}

void FolderNames::AddName(Index* index, std::string name) {
  auto [first, last] = index->names.equal_range(name);
  for (auto it = first; it != last; ++it)
    if (*it == name) return;
  index->names.insert(std::move(name));
}

void FolderNames::RemoveName(Index* index, const std::string& name) {
  auto [first, last] = index->names.equal_range(name);
  for (auto it = first; it != last; ++it) {
    if (*it != name) continue;
    index->names.erase(it);
    return;
  }
}

bool FolderNames::ReadNames(const std::string& dir, Index* index) {
  index->names.clear();
  DIR* d = ::opendir(DirPath(dir));
  if (d == nullptr) return false;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") AddName(index, std::move(name));
  }
  ::closedir(d);
  return true;
}

FolderNames::Index* FolderNames::Current(const std::string& dir) {
  struct stat now;
  if (::stat(DirPath(dir), &now) != 0 || !S_ISDIR(now.st_mode)) {
    folders_.erase(dir);
    return nullptr;
  }
  auto it = folders_.find(dir);
  if (it != folders_.end() && it->second.trusted && SameState(it->second.seen, now)) {
    it->second.looked_up = true;
    return &it->second;
  }
  if (folders_.size() >= kMaxFolders && it == folders_.end()) folders_.clear();
  Index& index = folders_[dir];
  index.readable = ReadNames(dir, &index);
  index.seen = now;
  index.trusted = index.readable && OlderThanTimeStep(now.st_mtim);
  index.looked_up = true;
  return &index;
}

bool FolderNames::Spell(const std::string& dir, std::initializer_list<Entry*> entries) {
  Index* index = Current(dir);
  if (index == nullptr) return false;
  for (Entry* entry : entries) {
    auto [first, last] = index->names.equal_range(entry->name);
    entry->absent = index->readable && first == last;
    const std::string* least = nullptr;
    bool exact = false;
    for (auto it = first; it != last && !exact; ++it) {
      exact = *it == entry->name;
      if (least == nullptr || *it < *least) least = &*it;
    }
    if (!exact && least != nullptr) entry->name = *least;
  }
  return true;
}

bool FolderNames::FindFolder(const std::string& dir, const std::string& name, std::string* found) {
  Index* index = Current(dir);
  if (index == nullptr) return false;
  auto [first, last] = index->names.equal_range(name);
  std::vector<std::string> same(first, last);
  std::sort(same.begin(), same.end());
  for (const std::string& candidate : same) {
    if (!IsFolder(Join(dir, candidate))) continue;
    *found = candidate;
    return true;
  }
  return false;
}

void FolderNames::Changed(const std::string& dir, const std::string& added,
                          const std::string& removed) {
  auto it = folders_.find(dir);
  if (it == folders_.end()) return;
  Index& index = it->second;
  if (!index.looked_up || !index.readable || ::stat(DirPath(dir), &index.seen) != 0) {
    folders_.erase(it);
    return;
  }
  if (!removed.empty()) RemoveName(&index, removed);
  if (!added.empty()) AddName(&index, added);
  index.looked_up = false;
}

}  // namespace aggiornamento

#endif  // !_WIN32
