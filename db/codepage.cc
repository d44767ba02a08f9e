/*
 * Converts text between a numbered code page and UTF-8. Pure ASCII text is copied unchanged; other
 * text goes through a single-byte table when the page number has one, and otherwise through the
 * system, Win32 or iconv. `CodePage::ForNumber` settles that choice once: a null `table_` sends
 * every later non-ASCII conversion to the system route. The prepared tables and the iconv
 * descriptors are built on first use and then shared by all `CodePage` objects. Reading to UTF-8
 * reports no errors, while writing from UTF-8 fails on malformed text or on a character the page
 * lacks.
 */
#include "db/codepage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#endif

namespace jet {

// A single-byte code page: the characters of bytes 0x80 to 0xFF (those
// below read as ASCII).
struct SingleByteTable {
  int code_page;
  // Entry i belongs to byte 0x80 + i. One 16-bit unit per byte means a table holds no character
  // above U+FFFF.
  char16_t upper[128];
};

namespace {

#include "db/codepage_tables.inc"

constexpr size_t kTableCount = std::size(kSingleByteTables);

// Eight bytes at a time: every text value a scan or a row write reads is tested.
bool IsAscii(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    // Copied rather than read through a cast pointer, since the text may start at any alignment.
    std::memcpy(&word, s.data() + i, sizeof word);
    // Tests the top bit of all eight bytes at once, so byte order does not matter.
    if (word & 0x8080808080808080ull) return false;
  }
  // The last 0 to 7 bytes: 13 bytes of text take one word above and five steps here.
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

// Each byte after the first carries six bits. U+20AC takes the three-byte branch: 0xE0 | 0x2, 0x80
// | 0x02, 0x80 | 0x2C, giving E2 82 AC.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The next character of UTF-8 text at *pos; false on a malformed sequence
// (an overlong form, a surrogate or a cut-off sequence included).
bool NextUtf8(std::string_view s, size_t* pos, char32_t* c) {
  // The caller must ensure *pos is inside the text. On failure neither *pos nor *c is changed.
  unsigned char b = static_cast<unsigned char>(s[*pos]);
  // The lead byte's high bits give the length; 0 marks a stray continuation byte or a lead of 0xF8
  // and above.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || *pos + len > s.size()) return false;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  char32_t v = len == 1 ? b : b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    unsigned char t = static_cast<unsigned char>(s[*pos + i]);
    if ((t & 0xC0) != 0x80) return false;
    v = (v << 6) | (t & 0x3F);
  }
  // The least character that needs each length, indexed by length. C0 80 decodes to 0, below 0x80,
  // and is refused as overlong.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kLeast[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *pos += len;
  *c = v;
  return true;
}

// A table made ready for use: each upper byte's UTF-8, and the bytes of
// the characters in character order for writing.
struct PreparedTable {
  // Four bytes suffice: a 16-bit character takes at most three in UTF-8, after the length.
  std::array<std::array<char, 4>, 128> utf8;              // the first byte of each is its length
  std::vector<std::pair<char16_t, unsigned char>> bytes;  // sorted by character
};

// `table` must point into kSingleByteTables, because its offset there selects the prepared entry.
// The static initializer runs once even with several threads, and its result is never freed, so
// returned references stay valid.
const PreparedTable& Prepared(const SingleByteTable* table) {
  static const auto* prepared = [] {
    auto* all = new std::array<PreparedTable, kTableCount>;
    for (size_t t = 0; t < kTableCount; ++t) {
      PreparedTable& p = (*all)[t];
      for (int i = 0; i < 128; ++i) {
        std::string s;
        AppendUtf8(kSingleByteTables[t].upper[i], &s);
        p.utf8[i][0] = static_cast<char>(s.size());
        std::copy(s.begin(), s.end(), p.utf8[i].begin() + 1);
        p.bytes.emplace_back(kSingleByteTables[t].upper[i], static_cast<unsigned char>(0x80 + i));
      }
      // Pairs sort by character, then byte, so if two bytes share a character, writing picks the
      // lower one.
      std::sort(p.bytes.begin(), p.bytes.end());
    }
    return all;
  }();
  return (*prepared)[static_cast<size_t>(table - kSingleByteTables)];
}

const SingleByteTable* TableFor(int number) {
  for (const SingleByteTable& t : kSingleByteTables) {
    if (t.code_page == number) return &t;
  }
  return nullptr;
}

// Appended: runs of ASCII are copied whole, the rest looked up.
void TableAppendUtf8(const SingleByteTable* table, std::string_view bytes, std::string* out) {
  const PreparedTable& p = Prepared(table);
  out->reserve(out->size() + bytes.size() + bytes.size() / 2);
  size_t plain = 0;  // start of the ASCII run not yet copied
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) continue;
    out->append(bytes.data() + plain, i - plain);
    const std::array<char, 4>& u = p.utf8[b - 0x80];
    out->append(u.data() + 1, static_cast<size_t>(u[0]));
    // For 41 80 42, the byte 80 at i = 1 first flushes "A", then adds its own UTF-8 and sets plain
    // to 2; the final append copies "B".
    plain = i + 1;
  }
  out->append(bytes.data() + plain, bytes.size() - plain);
}

// On failure `out` keeps whatever was converted before the bad character.
bool TableFromUtf8(const SingleByteTable* table, std::string_view utf8, std::string* out) {
  const PreparedTable& p = Prepared(table);
  out->clear();
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t c;
    if (!NextUtf8(utf8, &pos, &c)) return false;
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      continue;
    }
    if (c > 0xFFFF) return false;
    // Byte 0 sorts before every stored byte, which starts at 0x80, so the search lands on the
    // first pair for this character. If the character is absent it lands on the next larger one,
    // hence the comparison below.
    auto it =
        std::lower_bound(p.bytes.begin(), p.bytes.end(),
                         std::make_pair(static_cast<char16_t>(c), static_cast<unsigned char>(0)));
    if (it == p.bytes.end() || it->first != c) return false;
    out->push_back(static_cast<char>(it->second));
  }
  return true;
}

// --- Code pages without a table: the system's conversion -----------------

#ifdef _WIN32

bool SystemKnows(int number) { return IsValidCodePage(static_cast<UINT>(number)) != 0; }

void SystemToUtf8(int number, std::string_view bytes, std::string* out) {
  out->clear();
  // The first call only measures, in UTF-16 units; the second fills the buffer.
  int n = MultiByteToWideChar(static_cast<UINT>(number), 0, bytes.data(),
                              static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(static_cast<UINT>(number), 0, bytes.data(), static_cast<int>(bytes.size()),
                      wide.data(), n);
  int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  out->resize(static_cast<size_t>(m));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out->data(), m, nullptr, nullptr);
}

bool SystemFromUtf8(int number, std::string_view utf8, std::string* out) {
  out->clear();
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, 0);
  // Malformed UTF-8 gives 0 here. So would empty text, but `FromUtf8` has already handled that as
  // ASCII.
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  // No best fit: a character the code page lacks is refused, not replaced
  // by a look-alike.
  BOOL defaulted = FALSE;
  UINT cp = static_cast<UINT>(number);
  int m = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0, nullptr,
                              &defaulted);
  // The measuring call already reports a refused character, so nothing is written for it.
  if (m <= 0 || defaulted) return false;
  out->resize(static_cast<size_t>(m));
  WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide.data(), n, out->data(), m, nullptr, nullptr);
  return true;
}

#else

std::string IconvName(int number) { return "CP" + std::to_string(number); }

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
    // Returns the descriptor to its initial state, which an earlier failed conversion may have
    // left changed.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char buf[1024];
    while (src_left > 0) {
      char* dst = buf;
      size_t dst_left = sizeof buf;
      size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      // Output made before an error is kept, so this must come before r is judged.
      out->append(buf, dst - buf);
      if (r != static_cast<size_t>(-1)) continue;
      // The buffer was full; src has advanced, and the next pass continues with an empty buffer.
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

// `mu` guards only the cache; each converter locks itself while converting. Entries are never
// removed, so the returned pointer outlives the lock. A failed open is cached too, and gives null
// each time without another attempt.
Converter* GetConverter(const std::string& to, const std::string& from) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::unique_ptr<Converter>> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = cache[to + "<" + from];
  if (!slot) slot = std::make_unique<Converter>(to, from);
  return slot->valid() ? slot.get() : nullptr;
}

bool SystemKnows(int number) { return GetConverter("UTF-8", IconvName(number)) != nullptr; }

void SystemToUtf8(int number, std::string_view bytes, std::string* out) {
  Converter* c = GetConverter("UTF-8", IconvName(number));
  out->clear();
  // The replacement is U+FFFD in UTF-8. Being non-empty, it keeps `Convert` from failing, so the
  // bytes are copied raw only when there is no converter.
  if (c == nullptr || !c->Convert(bytes, out, "\xEF\xBF\xBD")) out->assign(bytes);
}

bool SystemFromUtf8(int number, std::string_view utf8, std::string* out) {
  Converter* c = GetConverter(IconvName(number), "UTF-8");
  return c != nullptr && c->Convert(utf8, out, {});
}

#endif

}  // namespace

CodePage::CodePage() : number_(kDefaultCodePage), table_(TableFor(kDefaultCodePage)) {}

// A table takes precedence over the system's conversion. On error `out` is left as it was.
Status CodePage::ForNumber(int number, CodePage* out) {
  const SingleByteTable* table = TableFor(number);
  if (table == nullptr && !SystemKnows(number))
    return Status::Error(err::kUnrecognizedFormat,
                         "Code page " + std::to_string(number) + " is not supported.");
  *out = CodePage(number, table);
  return Status::OK();
}

std::string CodePage::ToUtf8(std::string_view bytes) const {
  std::string out;
  ToUtf8(bytes, &out);
  return out;
}

void CodePage::ToUtf8(std::string_view bytes, std::string* out) const {
  if (IsAscii(bytes)) {  // the common case, without a look-up
    out->assign(bytes);
  } else if (table_ != nullptr) {
    out->clear();
    TableAppendUtf8(table_, bytes, out);
  } else {
    SystemToUtf8(number_, bytes, out);
  }
}

void CodePage::AppendUtf8(std::string_view bytes, std::string* out) const {
  if (IsAscii(bytes)) {
    out->append(bytes);
  } else if (table_ != nullptr) {
    TableAppendUtf8(table_, bytes, out);
  } else {
    // `SystemToUtf8` clears its output, so it cannot write straight into `out`, whose earlier text
    // must survive.
    thread_local std::string converted;  // kept: callers append value after value
    SystemToUtf8(number_, bytes, &converted);
    out->append(converted);
  }
}

Status CodePage::FromUtf8(std::string_view utf8, std::string* out) const {
  if (IsAscii(utf8)) {
    out->assign(utf8);
    return Status::OK();
  }
  bool ok =
      table_ != nullptr ? TableFromUtf8(table_, utf8, out) : SystemFromUtf8(number_, utf8, out);
  // Malformed UTF-8 ends here too, and `out` may then hold partial text.
  if (!ok)
    return Status::Error(err::kTypeMismatch, "Text has characters that code page " +
                                                 std::to_string(number_) + " cannot hold.");
  return Status::OK();
}

}  // namespace jet
