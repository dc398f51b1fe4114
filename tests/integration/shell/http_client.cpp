/*
 * Sends raw request bytes over a loopback socket and parses the replies with just enough HTTP for
 * the tests. `http_request` builds the text, `send` writes it as it stands and `receive` returns
 * one reply. Bytes that arrive past a reply stay in `pending_`, so one connection can carry
 * several requests in turn. A failed connect leaves `fd_` at -1, and sending or receiving then
 * fails too.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace zorv::test {

HttpConnection::HttpConnection(int port, std::chrono::seconds limit) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  timeval tv{static_cast<time_t>(limit.count()), 0};
  // The limit applies to each `recv`, not to the whole reply, so a server that keeps sending small
  // pieces can hold `receive` for longer.
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) close(fd_);
}

bool HttpConnection::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Without `MSG_NOSIGNAL`, writing to a connection the server has closed would end the test
    // program with SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<HttpReply> HttpConnection::receive() {
  auto fill = [&]() {
    char buf[16384];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pending_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
  };
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  HttpReply reply;
  std::string head = pending_.substr(0, end);
  pending_.erase(0, end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // `HTTP/1.1 200` is 12 characters long, and its status code starts at offset 9.
  if (status_line.size() < 12) return std::nullopt;
  reply.status = std::atoi(status_line.c_str() + 9);
  while (line_end != std::string::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // A repeated field keeps its last value.
    reply.headers[name] = value;
  }
  // A missing field reads as an empty string and gives length 0, so a 204 reply returns without
  // waiting for a body.
  const std::size_t length = std::strtoul(reply.header("content-length").c_str(), nullptr, 10);
  while (pending_.size() < length) {
    if (!fill()) return std::nullopt;
  }
  reply.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return reply;
}

std::string http_request(const std::string& method, const std::string& target, const std::vector<std::string>& fields,
                         const std::string& body) {
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& f : fields) text += f + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  return text;
}

}  // namespace zorv::test
