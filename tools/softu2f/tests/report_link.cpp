#include "tools/softu2f/tests/report_link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <openssl/rand.h>

namespace softu2f_test {

Report InitPacket(uint32_t channel, uint8_t command, uint16_t length, const Bytes& first) {
  Report r{};
  r[0] = static_cast<uint8_t>(channel >> 24);
  r[1] = static_cast<uint8_t>(channel >> 16);
  r[2] = static_cast<uint8_t>(channel >> 8);
  r[3] = static_cast<uint8_t>(channel);
  r[4] = command;
  r[5] = static_cast<uint8_t>(length >> 8);
  r[6] = static_cast<uint8_t>(length);
  std::copy_n(first.begin(), std::min<size_t>(first.size(), 57), r.begin() + 7);
  return r;
}

Report ContPacket(uint32_t channel, uint8_t sequence, const Bytes& part) {
  Report r = InitPacket(channel, 0, 0, {});
  r[4] = sequence;
  std::copy_n(part.begin(), std::min<size_t>(part.size(), 59), r.begin() + 5);
  return r;
}

uint32_t ChannelOf(const Report& r) {
  return (static_cast<uint32_t>(r[0]) << 24) | (static_cast<uint32_t>(r[1]) << 16) |
         (static_cast<uint32_t>(r[2]) << 8) | r[3];
}

std::unique_ptr<ReportLink> ReportLink::Unix(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  return std::unique_ptr<ReportLink>(new ReportLink(fd, false));
}

std::unique_ptr<ReportLink> ReportLink::Tcp(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  return std::unique_ptr<ReportLink>(new ReportLink(fd, true));
}

ReportLink::~ReportLink() { close(fd_); }

bool ReportLink::Send(const Report& report) {
  return send(fd_, report.data(), report.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(report.size());
}

bool ReportLink::Receive(Report* report, int timeoutMs) {
  size_t got = 0;
  while (got < report->size()) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    uint8_t buffer[128];
    const size_t want = stream_ ? report->size() - got : sizeof buffer;
    const ssize_t n = recv(fd_, buffer, want, 0);
    if (n <= 0) return false;
    if (!stream_) {
      if (n != 64) return false;  // a datagram is exactly one report
      std::memcpy(report->data(), buffer, 64);
      return true;
    }
    std::memcpy(report->data() + got, buffer, static_cast<size_t>(n));
    got += static_cast<size_t>(n);
  }
  return true;
}

std::vector<Report> ReportLink::ReceiveUntilQuiet(int quietMs, int firstMs) {
  std::vector<Report> reports;
  Report r;
  while (Receive(&r, reports.empty() && firstMs >= 0 ? firstMs : quietMs)) reports.push_back(r);
  return reports;
}

void ReportLink::SendMessage(uint32_t channel, uint8_t command, const Bytes& payload) {
  Send(InitPacket(channel, command, static_cast<uint16_t>(payload.size()), payload));
  size_t offset = std::min<size_t>(payload.size(), 57);
  uint8_t sequence = 0;
  while (offset < payload.size()) {
    const size_t take = std::min<size_t>(payload.size() - offset, 59);
    Send(ContPacket(channel, sequence++,
                    Bytes(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                          payload.begin() + static_cast<std::ptrdiff_t>(offset + take))));
    offset += take;
  }
}

bool ReportLink::ReceiveMessage(Message* message, int timeoutMs) {
  Report r;
  if (!Receive(&r, timeoutMs) || (r[4] & 0x80) == 0) return false;
  message->channel = ChannelOf(r);
  message->command = r[4];
  message->declaredLength = static_cast<uint16_t>((r[5] << 8) | r[6]);
  const size_t length = message->declaredLength;
  message->payload.assign(r.begin() + 7, r.begin() + 7 + std::min<size_t>(length, 57));
  uint8_t sequence = 0;
  while (message->payload.size() < length) {
    if (!Receive(&r, timeoutMs) || ChannelOf(r) != message->channel || r[4] != sequence++) {
      return false;
    }
    const size_t take = std::min<size_t>(length - message->payload.size(), 59);
    message->payload.insert(message->payload.end(), r.begin() + 5, r.begin() + 5 + take);
  }
  return true;
}

uint32_t ReportLink::Init() {
  Bytes nonce(8);
  RAND_bytes(nonce.data(), 8);
  SendMessage(kBroadcast, kInit, nonce);
  Message answer;
  if (!ReceiveMessage(&answer) || answer.channel != kBroadcast || answer.command != kInit ||
      answer.payload.size() != 17 || !std::equal(nonce.begin(), nonce.end(), answer.payload.begin())) {
    return 0;
  }
  return (static_cast<uint32_t>(answer.payload[8]) << 24) |
         (static_cast<uint32_t>(answer.payload[9]) << 16) |
         (static_cast<uint32_t>(answer.payload[10]) << 8) | answer.payload[11];
}

Bytes ReportLink::Transact(uint32_t channel, const Bytes& apdu) {
  SendMessage(channel, kMsg, apdu);
  Message answer;
  if (!ReceiveMessage(&answer) || answer.channel != channel || answer.command != kMsg) {
    return Bytes();
  }
  return answer.payload;
}

Bytes ExtendedApdu(uint8_t ins, uint8_t p1, const Bytes& data) {
  Bytes apdu{0x00, ins, p1, 0x00, 0x00, static_cast<uint8_t>(data.size() >> 8),
             static_cast<uint8_t>(data.size())};
  apdu.insert(apdu.end(), data.begin(), data.end());
  apdu.push_back(0x00);
  apdu.push_back(0x00);
  return apdu;
}

Bytes ShortApdu(uint8_t ins, uint8_t p1, const Bytes& data) {
  Bytes apdu{0x00, ins, p1, 0x00};
  if (!data.empty()) {
    apdu.push_back(static_cast<uint8_t>(data.size()));
    apdu.insert(apdu.end(), data.begin(), data.end());
  }
  return apdu;
}

uint16_t StatusOf(const Bytes& answer) {
  if (answer.size() < 2) return 0;
  return static_cast<uint16_t>((answer[answer.size() - 2] << 8) | answer.back());
}

Bytes DataOf(const Bytes& answer) {
  if (answer.size() < 2) return Bytes();
  return Bytes(answer.begin(), answer.end() - 2);
}

}  // namespace softu2f_test
