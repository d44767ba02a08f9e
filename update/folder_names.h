// FolderNames: the names of the folders a Wine file system looks into,
// indexed ignoring letter case, so that finding "3abc.rpt" among a thousand
// entries does not read the whole folder each time.
//
// An index is used only while the folder's modification time, inode and
// size are those seen when it was last brought up to date; any change by
// another program makes it be read again. Since a folder's time advances in
// steps of a few milliseconds, an index read while the folder's last change
// was recent is not trusted and is read again at its next use. The file
// system's own changes are applied to the index (Changing before, Changed
// after), so a run's copies and renames keep it current without reading the
// folder again; a change by another program in the moment between those two
// calls can go unseen until the folder changes again.
#pragma once

#ifndef _WIN32

#include <sys/stat.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace aggiornamento {

class FolderNames {
 public:
  // The entry of host folder `dir` equal to `name` ignoring case (a folder
  // if asked); several differing only in case: the first in byte order.
  bool Find(const std::string& dir, const std::string& name, bool want_folder, std::string* found);

  // Around a change of `dir` made by this process: `added` and `removed`
  // are entry names (empty when none).
  void Changing(const std::string& dir);
  void Changed(const std::string& dir, const std::string& added, const std::string& removed);

 private:
  struct Index {
    struct stat seen {};
    bool trusted = false;  // read when the folder's last change was not recent
    std::unordered_map<std::string, std::vector<std::string>> names;  // by NameKey
  };
  static constexpr size_t kMaxFolders = 16;

  Index* Current(const std::string& dir);
  std::unordered_map<std::string, Index> folders_;
};

}  // namespace aggiornamento

#endif  // !_WIN32
