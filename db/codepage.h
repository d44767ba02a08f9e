// CodePage: conversion between a database's single-byte code page and UTF-8.
//
// Jet 3 stores text, memo values and every name in the database's code page
// (header, unmasked offset 0x3C). The single-byte Windows code pages (874,
// 1250 to 1258) convert through tables generated from Windows' own
// conversion (db/codepage_tables.inc), the same on every platform. Other
// code pages (the double-byte ones of East Asian databases) are left to the
// system: iconv's "CP<number>" on Linux, MultiByteToWideChar on Windows, whose
// readings of undefined sequences differ.
#pragma once

#include <string>
#include <string_view>

#include "db/status.h"

namespace jet {

// Windows-1252: the code page of every database we create (header 0x3C, each
// Text column's code page) and of a CodePage not told otherwise.
inline constexpr int kDefaultCodePage = 1252;

struct SingleByteTable;

class CodePage {
 public:
  CodePage();  // kDefaultCodePage
  // Fails with kUnrecognizedFormat when neither a table nor the system
  // knows the code page.
  static Status ForNumber(int number, CodePage* out);

  int number() const { return number_; }
  // Every byte maps to some character. In a table's code page a byte the
  // code page leaves undefined reads as Windows reads it (0x81 in 1252 is
  // U+0081), so that text read and written again is the same bytes; the
  // system's conversions make undefined sequences U+FFFD.
  std::string ToUtf8(std::string_view bytes) const;
  // The same into *out, reusing its storage (scans decode row after row).
  void ToUtf8(std::string_view bytes, std::string* out) const;
  // The same appended to *out (export writes value after value).
  void AppendUtf8(std::string_view bytes, std::string* out) const;
  // Fails with kTypeMismatch when a character has no byte in
  // this code page (the text cannot be stored as written).
  Status FromUtf8(std::string_view utf8, std::string* out) const;

 private:
  CodePage(int number, const SingleByteTable* table) : number_(number), table_(table) {}
  int number_;
  const SingleByteTable* table_;  // null: the system converts
};

}  // namespace jet
