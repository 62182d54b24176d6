#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace orvex::shell {

// Where a channel's messages go; implemented by the shell backend.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;  // tells the page the channel is done
  // False once the page that made the channel is gone (reloaded, or the app is ending).
  virtual bool send(std::string json_text) = 0;
};

// An ordered message channel that the page created and passed as a command argument.
// Copies share one sink. `send` may be called from any thread; messages reach the page's
// `onmessage` in the order sent. The channel belongs to the page load that made it: once
// that page is gone (or the app is ending), messages are dropped and `send` answers false,
// so the work that feeds it can stop.
class PageChannel {
 public:
  PageChannel() = default;
  explicit PageChannel(std::shared_ptr<ChannelSink> sink) : sink_(std::move(sink)) {}
  bool send(std::string json_text) const { return sink_ && sink_->send(std::move(json_text)); }
  explicit operator bool() const { return static_cast<bool>(sink_); }

 private:
  std::shared_ptr<ChannelSink> sink_;
};

}  // namespace orvex::shell
