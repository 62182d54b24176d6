/*
 * Opens the listening socket for the sign-in redirect and manages its descriptor. bind() hands the
 * new descriptor to a ListeningSocket straight away, so a later step that fails closes it on
 * return. Ownership moves with the object, and -1 marks one that holds nothing.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "auth/loopback/listener.hpp"
#include "result.hpp"

namespace orvex::loopback {

ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept {
  // Without this check a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

ListeningSocket::~ListeningSocket() { close(); }

int ListeningSocket::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void ListeningSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<ListeningSocket> bind() {
  auto system_text = [](int error) { return std::string(std::strerror(error)); };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("loopback bind failed: " + system_text(errno));
  ListeningSocket socket(fd, 0);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // The error text is built before `socket` goes out of scope, so its close cannot change errno
    // first.
    return std::unexpected("loopback bind failed: " + system_text(errno));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected("loopback set_nonblocking failed: " + system_text(errno));
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return std::unexpected("loopback local_addr failed: " + system_text(errno));
  }
  // The port is known only now, so a new object takes the descriptor; release() keeps the old
  // one's destructor from closing it.
  return ListeningSocket(socket.release(), ntohs(bound.sin_port));
}

}  // namespace orvex::loopback
