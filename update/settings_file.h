// The installation settings file Set\Workspace.set: eighteen text values, of
// which the third is the installation's data folder.
//
// Value rules (comma and line end separate values; a quoted value may hold
// commas; a double quote is never part of a value), with the fine points
// this reader settles:
// - A line end is CR LF, a lone CR or a lone LF.
// - Blanks and tabs before a value are skipped; after an unquoted value they
//   are dropped. Blanks inside a value stay.
// - A double quote inside an unquoted value is dropped.
// - A quoted value runs to the next double quote, line ends included; with
//   no closing quote it runs to the end of the file.
// - Whatever follows a closing quote up to the next comma or line end, a
//   second double quote included, is skipped.
// - A comma directly followed by a line end ends the value once: the line
//   end does not start another, empty, value.
// - A value starts at the first character after its predecessor's
//   delimiter; at the end of the file there is no further value, so a comma
//   at the very end gives none, while a last value with no line end counts.
// Fewer than eighteen values: "input past end of file". Text after the
// eighteenth value is never read. Values are converted from the system's
// ANSI code page to UTF-8 and otherwise kept exactly (nothing is trimmed
// inside quotes, digits stay text).
#pragma once

#include <string>
#include <vector>

#include "db/codepage.h"
#include "db/status.h"
#include "update/file_system.h"

namespace aggiornamento {

inline constexpr int kSettingsValueCount = 18;
inline constexpr int kDataFolderPosition = 3;  // 1-based

// The installation folder followed directly by "\Set\Workspace.set".
std::string SettingsFilePath(const std::string& installation_folder);

// Reads the eighteen values of an open settings file (`path` for messages).
jet::Status ReadSettingsValues(InputFile& file, const std::string& path,
                               const jet::CodePage& code_page, std::vector<std::string>* values);

// Opens the installation's settings file, reads it and closes it again;
// *data_folder is its third value. Nothing is returned on failure.
jet::Status ReadDataFolder(FileSystem& fs, const std::string& installation_folder,
                           std::string* data_folder);

}  // namespace aggiornamento
