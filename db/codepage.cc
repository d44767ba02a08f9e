#include "db/codepage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace jet {
namespace {

std::string IconvName(int number) { return "CP" + std::to_string(number); }

#ifdef _WIN32
// Windows' own conversion, through UTF-16; a name is "CP<number>" or "UTF-8".
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : to_(Number(to)), from_(Number(from)) {}
  bool valid() const { return Known(to_) && Known(from_); }

  bool Convert(std::string_view in, std::string* out, std::string_view replacement) {
    out->clear();
    if (in.empty()) return true;
    const DWORD strict = from_ == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int n = static_cast<int>(in.size());
    int wide_size = MultiByteToWideChar(from_, strict, in.data(), n, nullptr, 0);
    if (wide_size <= 0) return false;
    std::wstring wide(static_cast<size_t>(wide_size), L'\0');
    MultiByteToWideChar(from_, strict, in.data(), n, wide.data(), wide_size);
    BOOL lossy = FALSE;
    BOOL* lossy_out = to_ == CP_UTF8 ? nullptr : &lossy;
    const DWORD flags = to_ == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int size = WideCharToMultiByte(to_, flags, wide.data(), wide_size, nullptr, 0, nullptr, lossy_out);
    out->resize(static_cast<size_t>(size));
    WideCharToMultiByte(to_, flags, wide.data(), wide_size, out->data(), size, nullptr, lossy_out);
    return !lossy || !replacement.empty();
  }

 private:
  static UINT Number(const std::string& name) {
    return name == "UTF-8" ? CP_UTF8 : static_cast<UINT>(std::atoi(name.c_str() + 2));
  }
  static bool Known(UINT number) { return number == CP_UTF8 || IsValidCodePage(number); }
  UINT to_;
  UINT from_;
};
#else
// iconv descriptors are costly to open; each (from, to) pair is opened once
// and used under a lock, since a descriptor holds conversion state.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts the whole input; on an unconvertible sequence either writes
  // `replacement` and skips one input byte, or fails when replacement is empty.
  bool Convert(std::string_view in, std::string* out, std::string_view replacement) {
    std::lock_guard<std::mutex> lock(mu_);
    out->clear();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char buf[1024];
    while (src_left > 0) {
      char* dst = buf;
      size_t dst_left = sizeof buf;
      size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out->append(buf, dst - buf);
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      if (replacement.empty()) return false;
      out->append(replacement);
      ++src;
      --src_left;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
  }

 private:
  iconv_t cd_;
  std::mutex mu_;
};

#endif

Converter* GetConverter(const std::string& to, const std::string& from) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::unique_ptr<Converter>> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = cache[to + "<" + from];
  if (!slot) slot = std::make_unique<Converter>(to, from);
  return slot->valid() ? slot.get() : nullptr;
}

// Eight bytes at a time: every text value a scan or a row write reads is tested.
bool IsAscii(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Status CodePage::ForNumber(int number, CodePage* out) {
  if (GetConverter("UTF-8", IconvName(number)) == nullptr)
    return Status::Error(err::kUnrecognizedFormat,
                         "Code page " + std::to_string(number) + " is not supported.");
  *out = CodePage(number);
  return Status::OK();
}

std::string CodePage::ToUtf8(std::string_view bytes) const {
  std::string out;
  ToUtf8(bytes, &out);
  return out;
}

void CodePage::ToUtf8(std::string_view bytes, std::string* out) const {
  if (IsAscii(bytes)) {  // the common case, without iconv
    out->assign(bytes);
    return;
  }
  Converter* c = GetConverter("UTF-8", IconvName(number_));
  out->clear();
  if (c == nullptr || !c->Convert(bytes, out, "\xEF\xBF\xBD")) out->assign(bytes);
}

Status CodePage::FromUtf8(std::string_view utf8, std::string* out) const {
  if (IsAscii(utf8)) {
    out->assign(utf8);
    return Status::OK();
  }
  Converter* c = GetConverter(IconvName(number_), "UTF-8");
  if (c == nullptr || !c->Convert(utf8, out, {}))
    return Status::Error(err::kTypeMismatch, "Text has characters that code page " +
                                                 std::to_string(number_) + " cannot hold.");
  return Status::OK();
}

}  // namespace jet
