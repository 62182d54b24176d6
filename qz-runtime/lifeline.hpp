#pragma once
// The app's lifeline: the read end of a pipe whose write end only the app holds.
// When the app ends, however it ends, the kernel closes the write end and the read
// end reports end-of-file; the runtime then stops as it does on SIGTERM.
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace qz {

// The descriptor named by QZ_LIFELINE_FD, once it is known to be an open pipe or
// socket this process can read; otherwise the start-up error text.
std::expected<int, std::string> lifeline_descriptor(const std::string& value);

class Lifeline {
 public:
  // Watches `fd` (taking it over) on the context's threads and calls `ended` once,
  // on end-of-file or a read error. Bytes read are ignored.
  Lifeline(boost::asio::io_context& context, int fd, std::function<void()> ended);
  ~Lifeline();
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qz
