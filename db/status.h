// Status: the outcome of an engine operation.
//
// Every failure carries a number and a description, as the DAO engine reports
// them. Success carries neither. Functions that produce a value take an output
// pointer and return a Status, so that no failure escapes as an exception.
#pragma once

#include <string>
#include <utility>

namespace jet {

// Error numbers. Where Jet 3.5 has a number for the same condition we use it,
// so that messages read as users of the installed application know them.
namespace err {
inline constexpr int kInvalidArgument = 3001;
inline constexpr int kUpdateWithoutEdit = 3020;  // Update or CancelUpdate without AddNew or Edit
inline constexpr int kNoCurrentRecord = 3021;
inline constexpr int kDuplicateKey = 3022;  // unique index already holds the key
inline constexpr int kFileNotFound = 3024;
inline constexpr int kReadOnly = 3027;
inline constexpr int kDiskIo = 3043;  // disk or I/O error
inline constexpr int kPathNotFound = 3044;
inline constexpr int kInUse = 3045;    // file already in use (exclusive)
inline constexpr int kCorrupt = 3049;  // damaged database
inline constexpr int kCannotOpen = 3051;
inline constexpr int kIndexNull = 3058;  // index or primary key cannot contain a Null
inline constexpr int kTooFewParameters = 3061;
inline constexpr int kSyntaxError = 3075;  // syntax error in a query expression
inline constexpr int kTableNotFound = 3078;
inline constexpr int kTableExists = 3010;
inline constexpr int kFieldTooSmall = 3163;
inline constexpr int kFieldNotUpdatable = 3164;  // e.g. an AutoNumber column changed
inline constexpr int kCantLock = 3218;           // table or record locked by another user
// Multi-user locks (the locking information file, db/page/lock_file.h).
inline constexpr int kTableExclusive = 3008;      // table exclusively locked (holder unknown)
inline constexpr int kCouldntLockFile = 3050;     // the locking information file cannot be used
inline constexpr int kSaveLockedByUser = 3186;    // a page another user holds a read lock on
inline constexpr int kReadLockedByUser = 3187;    // a read waited on another user's commit
inline constexpr int kLockedBySession = 3188;     // locked by another open in this process
inline constexpr int kTableLockedByUser = 3189;   // table exclusively locked by a named user
inline constexpr int kLockedByUser = 3260;        // page locked by a named user
inline constexpr int kRelatedRecordRequired = 3201;
inline constexpr int kRelatedRecordsExist = 3200;
inline constexpr int kItemNotFound = 3265;        // no such field or index
inline constexpr int kRequired = 3314;            // required field left empty
inline constexpr int kZeroLength = 3315;          // zero-length text not allowed
inline constexpr int kUnrecognizedFormat = 3343;  // not a Jet 3 database
inline constexpr int kTypeMismatch = 3464;
inline constexpr int kNotSupported = 3251;  // operation not supported for this object
inline constexpr int kInternal = 3000;      // reserved: an engine fault
}  // namespace err

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status OK() { return Status(); }
  static Status Error(int number, std::string description) {
    return Status(number, std::move(description));
  }

  bool ok() const { return number_ == 0; }
  int number() const { return number_; }
  const std::string& description() const { return description_; }
  // "Error 3024: Could not find file 'x.mdb'." or "OK".
  std::string ToString() const {
    if (ok()) return "OK";
    return "Error " + std::to_string(number_) + ": " + description_;
  }

 private:
  Status(int number, std::string description)
      : number_(number), description_(std::move(description)) {}
  int number_ = 0;
  std::string description_;
};

}  // namespace jet

#define JET_RETURN_IF_ERROR(expr)              \
  do {                                         \
    ::jet::Status jet_status_ = (expr);        \
    if (!jet_status_.ok()) return jet_status_; \
  } while (0)
