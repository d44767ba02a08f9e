// CodePage: conversion between a database's single-byte code page and UTF-8.
//
// Jet 3 stores text, memo values and every name in the database's code page
// (header, unmasked offset 0x3C). The conversion itself is iconv's, on
// Windows the system's own.
#pragma once

#include <string>
#include <string_view>

#include "db/status.h"

namespace jet {

// Windows-1252: the code page of every database we create (header 0x3C, each
// Text column's code page) and of a CodePage not told otherwise.
inline constexpr int kDefaultCodePage = 1252;

class CodePage {
 public:
  CodePage() : number_(kDefaultCodePage) {}
  // Fails with kUnrecognizedFormat when iconv does not know "CP<number>".
  static Status ForNumber(int number, CodePage* out);

  int number() const { return number_; }
  // Every byte maps to some character; undefined bytes become U+FFFD.
  std::string ToUtf8(std::string_view bytes) const;
  // The same into *out, reusing its storage (scans decode row after row).
  void ToUtf8(std::string_view bytes, std::string* out) const;
  // Fails with kTypeMismatch when a character has no byte in
  // this code page (the text cannot be stored as written).
  Status FromUtf8(std::string_view utf8, std::string* out) const;

 private:
  explicit CodePage(int number) : number_(number) {}
  int number_;
};

}  // namespace jet
