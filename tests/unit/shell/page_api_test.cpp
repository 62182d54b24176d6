// The page bridge (the real page_api.js) in a real JavaScriptCore: a body chunk as the host
// writes it reaches a channel's onmessage as {event: "chunk", data: {bytes}} with exactly the
// bytes sent, through the engine's own base64 decoder and through the bridge's fallback.
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "net/chunk_event.hpp"
#include "shell/delivery_script.hpp"
#include "shell/embedded_assets.hpp"

namespace orvex::shell {
namespace {

// A page with just what the bridge needs from WebKit; received messages queue in `received`.
constexpr std::string_view k_page = R"(
var window = globalThis;
window.addEventListener = function () {};
window.webkit = { messageHandlers: { orvex: { postMessage: () => Promise.resolve('{"ok":true,"value":null}') } } };
var received = [];
function takeReceived() {
  const message = received.shift();
  if (!message) return 'nothing';
  if (message.data && message.data.bytes instanceof Uint8Array) {
    return message.event + ' bytes ' + Array.from(message.data.bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }
  return JSON.stringify(message);
}
)";

// One context per decoder for the whole run, never destroyed: JavaScriptCore's teardown calls
// into library code this sanitized build cannot check.
class Page {
 public:
  explicit Page(bool engine_decoder) : context_(jsc_context_new()) {
    if (!engine_decoder) run("delete Uint8Array.fromBase64");
    run(std::string(k_page));
    run(std::string(page_api_script));
    run("var channel = new window.orvex.Channel(); channel.onmessage = (message) => received.push(message);");
    channel_id_ = run("String(channel.id)");
  }
  // Runs `script`; its value as text, or the exception's message.
  std::string run(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, script.data(), static_cast<gssize>(script.size()));
    char* text = jsc_value_to_string(value);
    std::string result(text ? text : "");
    g_free(text);
    g_object_unref(value);
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      result = std::string("exception: ") + jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    }
    return result;
  }
  // What the channel's handler received for `message`, delivered as the host delivers it.
  std::string deliver(std::string_view message) {
    run(delivery_script("channel", channel_id_, message));
    return run("takeReceived()");
  }

 private:
  JSCContext* context_;
  std::string channel_id_;
};

Page& page_with(bool engine_decoder) {
  static Page engine_page(true), fallback_page(false);
  return engine_decoder ? engine_page : fallback_page;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

TEST(PageApi, ChunkEventsArriveAsTheBytesSent) {
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<char>(i));
  every_byte.append("\xff\x00\x80", 3);    // odd length: 259 bytes
  std::string large(64 * 1024 + 1, '\0');  // a full network read and one byte more
  std::mt19937 random(7);
  for (char& c : large) c = static_cast<char>(random());
  const std::string bodies[] = {"", std::string(1, '\0'), "\xfb\xff", "abc", every_byte, large};

  struct Decoder {
    const char* name;
    bool engine;
  };
  for (const Decoder decoder : {Decoder{"engine's fromBase64", true}, Decoder{"bridge's own decoder", false}}) {
    Page& page = page_with(decoder.engine);
    EXPECT_EQ(page.run("typeof Uint8Array.fromBase64"), decoder.engine ? "function" : "undefined");
    for (const auto& body : bodies) {
      EXPECT_EQ(page.deliver(net::chunk_event(body)), "chunk bytes " + hex(body))
          << decoder.name << ", " << body.size() << " bytes";
    }
  }
}

// Anything but a chunk in the host's exact form is handed over as JSON.parse reads it.
TEST(PageApi, OtherMessagesArriveAsJsonParseReadsThem) {
  const std::string texts[] = {
      R"({"event":"started","data":{"status":200,"headers":[["a","b"]]}})",
      R"({"event":"finished"})",
      R"({"event":"chunk","data":{"base64":"AAE"}})",   // unpadded
      R"({"event":"chunk","data":{"base64":"A=AA"}})",  // padding inside
      R"({"event":"chunk","data":{"base64":"AA*="}})",  // outside the alphabet
      R"({"event":"chunk","data":{"bytes":[1,2]}})",
      R"({"data":{"base64":"AAEC"},"event":"chunk"})",
  };
  for (bool engine : {true, false}) {
    Page& page = page_with(engine);
    for (const auto& text : texts) EXPECT_EQ(page.deliver(text), text) << (engine ? "engine: " : "fallback: ") << text;
  }
}

}  // namespace
}  // namespace orvex::shell
