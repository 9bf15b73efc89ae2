// Windows test plumbing: a message-mode named pipe that stands in for the
// key's HID device and relays to the software key's TCP report port.
//
// Each pipe message is one HID report as the device port writes it: report
// ID 0 followed by 64 bytes. The relay forwards the 64 bytes to TCP and
// sends every 64 bytes from TCP back as one 65-byte message with report
// ID 0. Each pipe client gets its own TCP connection (the key then drops
// any exchange in flight, as on a re-plugged device); a new client
// replaces the previous one, and the pipe keeps accepting new clients for
// as long as the relay lives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class PipeRelay {
 public:
  ~PipeRelay();
  PipeRelay(const PipeRelay&) = delete;
  PipeRelay& operator=(const PipeRelay&) = delete;

  // The full pipe path, "\\.\pipe\<name>".
  const std::wstring& pipePath() const;

  struct State;

 private:
  friend std::unique_ptr<PipeRelay> StartPipeRelay(const wchar_t*, uint16_t);
  explicit PipeRelay(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Creates the pipe (`pipeName` is the bare name, or a full "\\.\pipe\..."
// path) and starts relaying to 127.0.0.1:`tcpPort` on a worker thread.
// Returns null when the pipe can't be created (e.g. the name is taken).
// Destroying the relay stops the thread and closes every handle.
std::unique_ptr<PipeRelay> StartPipeRelay(const wchar_t* pipeName, uint16_t tcpPort);
