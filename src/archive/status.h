// The result of every operation that can fail: ok, or a code that says what
// kind of failure it was and a message that says what failed and why.
#pragma once

#include <string>
#include <utility>

class [[nodiscard]] Status {
 public:
  enum class Code {
    Ok,
    NotFound,       // no such file or folder
    Busy,           // another process holds the archive
    AlreadyExists,  // a name that must be new is taken
    NotRegular,     // a folder, a device, a pipe: not a file to read
    TooLarge,       // more than an archive's 32-bit fields can describe
    NoSpace,        // the disk is full
    Denied,         // no right to do it there, or a read-only file system
    Corrupt,        // the archive's index is damaged
    IOError,        // the system refused an operation
    Usage,          // the command line asks for something the program does not do
    Stale,          // a journal that no longer describes the archive as it is (a game
                    // update, another program): nothing it recorded may be taken back
    Unfinished,     // a command cut short that must be finished before this one
    NothingToDo,    // nothing to act on: no entry differs from its original
    Changed,        // a file changed while it was read (another program wrote to it)
  };

  Status() = default;
  static Status Ok() { return {}; }
  static Status Error(Code code, std::string message) { return {code, std::move(message)}; }
  static Status IOError(std::string message) { return {Code::IOError, std::move(message)}; }

  bool ok() const { return code_ == Code::Ok; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

  // The same failure, its message preceded by what the caller knows.
  Status prefixed(const std::string& context) const {
    return ok() ? *this : Status(code_, context + message_);
  }
  // The same failure, with more said after its message.
  Status followedBy(const std::string& more) const {
    return ok() ? *this : Status(code_, message_ + more);
  }

 private:
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code_ = Code::Ok;
  std::string message_;
};
