#pragma once
// A deliberately plain HTTP/1.1 client for tests: it sends exactly the bytes it is given, so
// that tests can send wrong hosts, repeated fields and oversized headers.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorv::test {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // field names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class HttpConnection {
 public:
  // Connects to 127.0.0.1:`port`; reads give up after `limit` without data.
  explicit HttpConnection(int port, std::chrono::seconds limit = std::chrono::seconds(20));
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // One response (its body by Content-Length), or nothing when the server closed (or went
  // silent) before a whole response arrived.
  std::optional<HttpReply> receive();

 private:
  int fd_ = -1;
  std::string pending_;
};

// A request with the given header lines (each "Name: value") and body; Content-Length is
// added when there is a body.
std::string http_request(const std::string& method, const std::string& target, const std::vector<std::string>& fields,
                         const std::string& body = "");

}  // namespace zorv::test
