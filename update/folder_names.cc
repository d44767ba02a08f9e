#include "update/folder_names.h"

#ifndef _WIN32

#include <dirent.h>

#include <time.h>

#include <algorithm>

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
  long long age_ns = (static_cast<long long>(now.tv_sec) - t.tv_sec) * 1'000'000'000LL + (now.tv_nsec - t.tv_nsec);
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

}  // namespace

FolderNames::NameMap::iterator FolderNames::Bucket(Index* index, std::string_view name) {
  AssignNameKey(name, &key_);
  return index->names.find(key_);
}

void FolderNames::AddName(Index* index, std::string name) {
  auto it = Bucket(index, name);
  if (it == index->names.end()) it = index->names.emplace(key_, std::vector<std::string>()).first;
  std::vector<std::string>& same = it->second;
  auto at = std::lower_bound(same.begin(), same.end(), name);
  if (at == same.end() || *at != name) same.insert(at, std::move(name));
}

void FolderNames::RemoveName(Index* index, const std::string& name) {
  auto it = Bucket(index, name);
  if (it == index->names.end()) return;
  std::erase(it->second, name);
  if (it->second.empty()) index->names.erase(it);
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
    auto it = Bucket(index, entry->name);
    entry->absent = index->readable && it == index->names.end();
    if (it == index->names.end()) continue;
    const std::vector<std::string>& same = it->second;
    if (!std::binary_search(same.begin(), same.end(), entry->name)) entry->name = same.front();
  }
  return true;
}

bool FolderNames::FindFolder(const std::string& dir, const std::string& name, std::string* found) {
  Index* index = Current(dir);
  if (index == nullptr) return false;
  auto it = Bucket(index, name);
  if (it == index->names.end()) return false;
  for (const std::string& candidate : it->second) {
    if (!IsFolder(Join(dir, candidate))) continue;
    *found = candidate;
    return true;
  }
  return false;
}

void FolderNames::Changed(const std::string& dir, const std::string& added, const std::string& removed) {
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
