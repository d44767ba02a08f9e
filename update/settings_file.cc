#include "update/settings_file.h"

#include "update/ansi_code_page.h"
#include "update/file_status.h"

namespace aggiornamento {

namespace {

using jet::Status;

constexpr int kEnd = -1;
constexpr size_t kChunk = 4096;

// Characters of the file one at a time, read in chunks.
class CharSource {
 public:
  CharSource(InputFile& file) : file_(file) {}

  Status Peek(int* c) {
    if (pos_ == buffer_.size() && !at_end_) {
      JET_RETURN_IF_ERROR(file_.Read(kChunk, &buffer_));
      pos_ = 0;
      at_end_ = buffer_.empty();
    }
    *c = pos_ < buffer_.size() ? static_cast<unsigned char>(buffer_[pos_]) : kEnd;
    return Status::OK();
  }
  Status Get(int* c) {
    JET_RETURN_IF_ERROR(Peek(c));
    if (*c != kEnd) ++pos_;
    return Status::OK();
  }
  // Consumes `c` if it is next.
  Status Skip(int c) {
    int next;
    JET_RETURN_IF_ERROR(Peek(&next));
    if (next == c) ++pos_;
    return Status::OK();
  }

 private:
  InputFile& file_;
  std::string buffer_;
  size_t pos_ = 0;
  bool at_end_ = false;
};

bool IsBlank(int c) { return c == ' ' || c == '\t'; }

// After a CR, an LF belongs to the same line end.
Status FinishLineEnd(int c, CharSource& in) { return c == '\r' ? in.Skip('\n') : Status::OK(); }

// After a comma, a line end directly following belongs to the same delimiter.
Status FinishComma(CharSource& in) {
  int c;
  JET_RETURN_IF_ERROR(in.Peek(&c));
  if (c != '\r' && c != '\n') return Status::OK();
  JET_RETURN_IF_ERROR(in.Get(&c));
  return FinishLineEnd(c, in);
}

// Consumes up to and including the next delimiter (or to the end).
Status SkipToDelimiter(CharSource& in) {
  for (;;) {
    int c;
    JET_RETURN_IF_ERROR(in.Get(&c));
    if (c == kEnd) return Status::OK();
    if (c == ',') return FinishComma(in);
    if (c == '\r' || c == '\n') return FinishLineEnd(c, in);
  }
}

Status ReadQuoted(CharSource& in, std::string* value) {
  for (;;) {
    int c;
    JET_RETURN_IF_ERROR(in.Get(&c));
    if (c == kEnd) return Status::OK();
    if (c == '"') return SkipToDelimiter(in);
    value->push_back(static_cast<char>(c));
  }
}

Status ReadUnquoted(CharSource& in, std::string* value) {
  for (;;) {
    int c;
    JET_RETURN_IF_ERROR(in.Get(&c));
    if (c == kEnd || c == ',' || c == '\r' || c == '\n') {
      while (!value->empty() && IsBlank(value->back())) value->pop_back();
      if (c == ',') return FinishComma(in);
      return FinishLineEnd(c, in);
    }
    if (c != '"') value->push_back(static_cast<char>(c));
  }
}

// One value in code-page bytes; *present is false at the end of the file.
Status ReadValue(CharSource& in, std::string* value, bool* present) {
  value->clear();
  int c;
  JET_RETURN_IF_ERROR(in.Peek(&c));
  *present = c != kEnd;
  if (!*present) return Status::OK();
  while (IsBlank(c)) {
    JET_RETURN_IF_ERROR(in.Get(&c));
    JET_RETURN_IF_ERROR(in.Peek(&c));
  }
  if (c == '"') {
    JET_RETURN_IF_ERROR(in.Get(&c));
    return ReadQuoted(in, value);
  }
  return ReadUnquoted(in, value);
}

}  // namespace

std::string SettingsFilePath(const std::string& installation_folder) {
  return installation_folder + "\\Set\\Workspace.set";
}

Status ReadSettingsValues(InputFile& file, const std::string& path, const jet::CodePage& code_page,
                          std::vector<std::string>* values) {
  CharSource in(file);
  std::vector<std::string> read;
  for (int i = 0; i < kSettingsValueCount; ++i) {
    std::string bytes;
    bool present;
    JET_RETURN_IF_ERROR(ReadValue(in, &bytes, &present));
    if (!present) return InputPastEnd(path);
    read.push_back(code_page.ToUtf8(bytes));
  }
  *values = std::move(read);
  return Status::OK();
}

Status ReadDataFolder(FileSystem& fs, const std::string& installation_folder,
                      std::string* data_folder) {
  std::string path = SettingsFilePath(installation_folder);
  jet::CodePage code_page;
  if (!jet::CodePage::ForNumber(AnsiCodePage(), &code_page).ok()) code_page = jet::CodePage();
  std::vector<std::string> values;
  {
    std::unique_ptr<InputFile> file;
    JET_RETURN_IF_ERROR(fs.OpenForReading(path, &file));
    JET_RETURN_IF_ERROR(ReadSettingsValues(*file, path, code_page, &values));
  }  // closed here, before anything else happens
  *data_folder = values[kDataFolderPosition - 1];
  return Status::OK();
}

}  // namespace aggiornamento
