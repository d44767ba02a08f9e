// FolderNames: the names of the folders a Wine file system looks into,
// indexed ignoring letter case, so that finding "3abc.rpt" among a thousand
// entries does not read the whole folder each time.
//
// An index is used only while the folder's modification time, inode and
// size are those seen when it was last brought up to date: each look-up
// costs one stat of the folder, and any change by another program makes it
// be read again. Since a folder's time advances in steps of a few
// milliseconds, an index read while the folder's last change was recent is
// not trusted and is read again at its next use.
//
// The file system's own changes are applied to the index (Changed), so a
// run's copies and renames keep it current without reading the folder
// again. A change is applied only to an index brought up to date by a
// look-up in that folder since the last change (the look-up that found the
// names the change is about); otherwise the index is dropped and read again
// at its next use. A change by another program in the moment between that
// look-up and Changed can go unseen until the folder changes again.
#pragma once

#ifndef _WIN32

#include <sys/stat.h>

#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace aggiornamento {

class FolderNames {
 public:
  struct Entry {
    std::string name;     // as asked; after Spell, as the folder spells it
    bool absent = false;  // after Spell: the folder has no such entry
  };

  // Whether host folder `dir` exists. If it does, each of `entries` is
  // spelled as the entry equal to it ignoring case: itself when it exists
  // as written, otherwise the first in byte order. A name without any such
  // entry stays as it is and is marked absent; in a folder that cannot be
  // read, every name stays and none is marked absent.
  [[nodiscard]] bool Spell(const std::string& dir, std::initializer_list<Entry*> entries);

  // The entry of host folder `dir` that is a folder equal to `name`
  // ignoring case; several: the first in byte order.
  [[nodiscard]] bool FindFolder(const std::string& dir, const std::string& name,
                                std::string* found);

  // After a change of `dir` made by this process: `added` and `removed`
  // are entry names (empty when none).
  void Changed(const std::string& dir, const std::string& added, const std::string& removed);

 private:
  // Names hashed and compared ignoring case, as NameKey does, without
  // making a key string for the usual (ASCII) names.
  struct NameHash {
    size_t operator()(const std::string& name) const;
  };
  struct NameEqual {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  using NameSet = std::unordered_multiset<std::string, NameHash, NameEqual>;
  struct Index {
    struct stat seen {};
    bool trusted = false;    // read when the folder's last change was not recent
    bool looked_up = false;  // brought up to date since this process last changed it
    bool readable = false;   // the folder could be listed
    NameSet names;           // each entry once; those equal ignoring case side by side
  };
  static constexpr size_t kMaxFolders = 16;

  // The index of `dir` as the folder is now; nullptr when it is not a folder.
  Index* Current(const std::string& dir);
  static void AddName(Index* index, std::string name);
  static void RemoveName(Index* index, const std::string& name);
  // Fills the index with the folder's names; false when it cannot be listed.
  [[nodiscard]] static bool ReadNames(const std::string& dir, Index* index);

  std::unordered_map<std::string, Index> folders_;
};

}  // namespace aggiornamento

#endif  // !_WIN32
