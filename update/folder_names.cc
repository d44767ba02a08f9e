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

void AddName(std::unordered_map<std::string, std::vector<std::string>>* names, const std::string& name) {
  std::vector<std::string>& same = (*names)[NameKey(name)];
  if (std::find(same.begin(), same.end(), name) == same.end()) {
    same.push_back(name);
    std::sort(same.begin(), same.end());
  }
}

}  // namespace

FolderNames::Index* FolderNames::Current(const std::string& dir) {
  struct stat now;
  if (::stat(DirPath(dir), &now) != 0) {
    folders_.erase(dir);
    return nullptr;
  }
  auto it = folders_.find(dir);
  if (it != folders_.end() && it->second.trusted && SameState(it->second.seen, now)) return &it->second;
  DIR* d = ::opendir(DirPath(dir));
  if (d == nullptr) return nullptr;
  if (folders_.size() >= kMaxFolders && it == folders_.end()) folders_.clear();
  Index& index = folders_[dir];
  index.names.clear();
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") AddName(&index.names, name);
  }
  ::closedir(d);
  index.seen = now;
  index.trusted = OlderThanTimeStep(now.st_mtim);
  return &index;
}

bool FolderNames::Find(const std::string& dir, const std::string& name, bool want_folder,
                       std::string* found) {
  Index* index = Current(dir);
  if (index == nullptr) return false;
  auto it = index->names.find(NameKey(name));
  if (it == index->names.end()) return false;
  for (const std::string& candidate : it->second) {
    if (want_folder && !IsFolder(Join(dir, candidate))) continue;
    *found = candidate;
    return true;
  }
  return false;
}

void FolderNames::Changing(const std::string& dir) {
  auto it = folders_.find(dir);
  if (it == folders_.end()) return;
  struct stat now;
  if (::stat(DirPath(dir), &now) != 0 || !SameState(it->second.seen, now)) folders_.erase(it);
}

void FolderNames::Changed(const std::string& dir, const std::string& added, const std::string& removed) {
  auto it = folders_.find(dir);
  if (it == folders_.end()) return;
  Index& index = it->second;
  if (!removed.empty()) {
    auto same = index.names.find(NameKey(removed));
    if (same != index.names.end()) {
      std::erase(same->second, removed);
      if (same->second.empty()) index.names.erase(same);
    }
  }
  if (!added.empty()) AddName(&index.names, added);
  if (::stat(DirPath(dir), &index.seen) != 0) folders_.erase(it);
}

}  // namespace aggiornamento

#endif  // !_WIN32
