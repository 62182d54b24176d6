/*
 * Watches a pipe or socket and calls a function once when reading from it ends, as it does when
 * the other side closes. lifeline_descriptor checks the number it is given; Lifeline then keeps
 * one read pending on the io_context and discards whatever bytes arrive.
 */
#include "lifeline.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <array>
#include <cerrno>
#include <charconv>

namespace qz {

std::expected<int, std::string> lifeline_descriptor(const std::string& value) {
  int fd = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
  // The whole text must be one number from 0 up, so "3x", " 3" and "-1" are all refused.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || fd < 0) {
    return std::unexpected("QZ_LIFELINE_FD must be a file descriptor number, not \"" + value + "\"");
  }
  const std::string named = "QZ_LIFELINE_FD names descriptor " + value;
  int flags = ::fcntl(fd, F_GETFL);
  struct stat st {};
  if (flags < 0 || ::fstat(fd, &st) != 0) return std::unexpected(named + ", which is not open");
  if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode))
    return std::unexpected(named + ", which is not a pipe or a socket");
  // Only write-only is refused; a socket, open both ways, passes.
  if ((flags & O_ACCMODE) == O_WRONLY) return std::unexpected(named + ", which is not open for reading");
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

struct Lifeline::Impl : std::enable_shared_from_this<Lifeline::Impl> {
  Impl(boost::asio::io_context& context, int fd, std::function<void()> on_end)
      : descriptor(context, fd), ended(std::move(on_end)) {}

  void read() {
    // The handler holds a shared pointer to the Impl, so the buffer and descriptor outlive the
    // Lifeline until the handler has run.
    descriptor.async_read_some(boost::asio::buffer(buffer),
                               [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                                 if (ec == boost::asio::error::operation_aborted) return;
                                 // Any other error counts as the end, end of file included, and no
                                 // new read follows, so ended runs at most once.
                                 if (ec) {
                                   self->ended();
                                   return;
                                 }
                                 self->read();
                               });
  }

  boost::asio::posix::stream_descriptor descriptor;
  std::function<void()> ended;
  std::array<char, 64> buffer{};
};

Lifeline::Lifeline(boost::asio::io_context& context, int fd, std::function<void()> ended)
    : impl_(std::make_shared<Impl>(context, fd, std::move(ended))) {
  // Called here and not in Impl's constructor, because shared_from_this needs the shared pointer
  // to exist already.
  impl_->read();
}

Lifeline::~Lifeline() {
  boost::system::error_code ignored;
  // A read still pending finishes with operation_aborted, which the handler does not take for an
  // end.
  impl_->descriptor.cancel(ignored);
}

}  // namespace qz
