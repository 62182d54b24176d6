#pragma once
// A small HTTPS (HTTP/1.1 over TLS) server on one address, for the stand-in
// only. Asio, Beast and OpenSSL stay inside the .cpp file.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.hpp"
#include "keys.hpp"
#include "result.hpp"

namespace boost::asio {
class io_context;
}

namespace orvex::devcloud {

using http::Request;

using http::Response;

using Handler = std::function<Response(const Request&)>;

class TlsServer {
 public:
  // Binds address:port (0 = the system picks) and starts serving on `context`.
  static Result<std::unique_ptr<TlsServer>> start(boost::asio::io_context& context, const std::string& address,
                                                  std::uint16_t port, const KeyFiles& keys, Handler handler);
  ~TlsServer();
  std::uint16_t port() const;

  struct Impl;

 private:
  explicit TlsServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvex::devcloud
