#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace orvex::shell {

// Where a channel's messages go; implemented by the shell backend.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;  // tells the page the channel is done
  virtual void send(std::string json_text) = 0;
};

// An ordered message channel that the page created and passed as a command argument.
// Copies share one sink. `send` may be called from any thread; messages reach the page's
// `onmessage` in the order sent. When the page is gone, messages are dropped silently.
class PageChannel {
 public:
  PageChannel() = default;
  explicit PageChannel(std::shared_ptr<ChannelSink> sink) : sink_(std::move(sink)) {}
  void send(std::string json_text) const {
    if (sink_) sink_->send(std::move(json_text));
  }
  explicit operator bool() const { return static_cast<bool>(sink_); }

 private:
  std::shared_ptr<ChannelSink> sink_;
};

}  // namespace orvex::shell
