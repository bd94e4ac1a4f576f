// Where a run's messages go: progress lines to one stream, errors and
// warnings to another, each line flushed at once. It keeps count of the
// errors, so that the program's main can turn the run into an exit status.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

// Whether a program ends by waiting for Enter, so that a window opened for
// it alone (a double-click in Explorer) stays readable: when its console
// has no other process (consoleProcesses, as GetConsoleProcessList counts
// them) and standard input is that console. Never from a console, a
// script or a pipe, so that batch files and CI never hang.
inline bool pausesAtExit(unsigned long consoleProcesses, bool stdinIsConsole) {
  return consoleProcesses == 1 && stdinIsConsole;
}

// Whether this program was started by a double-click (Windows: as
// pausesAtExit says); false elsewhere.
bool startedByDoubleClick();

// Waits for Enter after "Press Enter to close this window." where
// pausesAtExit says so (Windows only); elsewhere does nothing. Programs
// hold one for the whole of main.
class PauseAtExit {
 public:
  PauseAtExit() = default;
  ~PauseAtExit();
  PauseAtExit(const PauseAtExit&) = delete;
  PauseAtExit& operator=(const PauseAtExit&) = delete;
};

// Gives standard output and standard error a block buffer where they are
// not a terminal, before anything is written to them. The C library on
// Windows leaves a pipe or a device unbuffered and writes it byte by byte,
// a system call each; elsewhere this changes nothing. Programs call it
// first.
void bufferStandardStreams();

// Whether the last failed write to a stream (errno err) was to a pipe whose
// reader has closed it.
bool isClosedPipe(int err);

// Whether stream is a terminal (a console on Windows), where a status line
// can be rewritten in place.
bool isTerminal(std::FILE* stream);

// Writes text to stream with the console's own wide call where stream is a
// console (Windows); false, having written nothing, anywhere else.
bool writeToConsole(std::FILE* stream, const std::string& text);

class Console {
 public:
  // errIsTerminal: whether err is a terminal, where a status line can be
  // rewritten in place.
  Console(std::FILE* out, std::FILE* err, std::string program, std::string usage = {},
          bool errIsTerminal = false)
      : out_(out),
        err_(err),
        program_(std::move(program)),
        usage_(std::move(usage)),
        errIsTerminal_(errIsTerminal),
        outIsTerminal_(isTerminal(out)),
        errIsConsole_(isTerminal(err)) {}

  // Writes text and a line end to the progress stream. A terminal gets
  // each line at once; a file or a pipe gets them in blocks, at least every
  // tenth of a second, and before any line of the error stream, so that the
  // two keep their order.
  void line(const std::string& text);
  // Writes out what the progress stream holds back.
  void flush();
  // "program: error: text" on the error stream; control bytes are escaped.
  void error(const std::string& text);
  void warning(const std::string& text);
  // The program's usage text on the error stream.
  void usage();
  // A line of the error stream as it stands.
  void note(const std::string& text);

  // A status line for a long run: shown only where the error stream is a
  // terminal and the run copies more than progressAbove() bytes, rewritten
  // in place, and cleared before any other line and at the end.
  bool showsStatus(int64_t bytesToCopy) const {
    return errIsTerminal_ && bytesToCopy > progressAbove_;
  }
  void status(const std::string& text);
  void clearStatus();
  void setProgressAbove(int64_t bytes) { progressAbove_ = bytes; }

  // From now on keeps a copy of every line written (status lines aside),
  // for a log of the run: log() is what was written since.
  void keepCopy() { keepsCopy_ = true; }
  const std::string& log() const { return log_; }

  // Whether any progress line could not be written.
  bool outFailed() const { return outFailed_; }
  // Whether the progress stream is a pipe that its reader closed.
  bool outClosed() const { return outClosed_; }
  // Takes a closed pipe on the progress stream as the reader's choice (as a
  // listing piped into head), not as a failure.
  void acceptClosedOut() {
    if (outClosed_) outFailed_ = false;
  }
  // Reports a progress line that could not be written, as an error.
  void reportOutFailure();
  // Whether the run failed: an error was reported, or a progress line was
  // lost. Warnings are not failures.
  bool failed() const { return errors_ > 0 || outFailed_; }

 private:
  void say(const char* kind, const std::string& text);

  std::FILE* out_;
  std::FILE* err_;
  std::string program_;
  std::string usage_;
  bool errIsTerminal_;
  // Asked once: on Windows each question is a call into the system.
  bool outIsTerminal_;
  bool errIsConsole_;
  std::chrono::steady_clock::time_point lastFlush_{};
  std::string lineBuffer_;  // a line and its end, as line writes it
  int64_t progressAbove_ = int64_t{256} << 20;
  size_t statusLength_ = 0;  // of the status line shown, 0 for none
  long errors_ = 0;
  bool outFailed_ = false;
  bool outClosed_ = false;
  bool keepsCopy_ = false;
  std::string log_;
};
