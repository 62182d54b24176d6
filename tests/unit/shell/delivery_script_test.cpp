// The delivery script is evaluated by a real JavaScriptCore context: whatever the message
// text holds, the page's deliver function must receive exactly that text.
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <string>

#include "shell/delivery_script.hpp"

// JavaScriptCore keeps a few small allocations of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

namespace orvex::shell {
namespace {

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One JavaScript context for the whole run, never destroyed: JavaScriptCore's teardown calls
// into library code this sanitized build cannot check.
struct Context {
  JSCContext* context = shared();
  Context() { unref(evaluate("var received = null; function __orvexDeliver(message) { received = message; }")); }
  static JSCContext* shared() {
    static JSCContext* context = jsc_context_new();
    return context;
  }
  JSCValue* evaluate(const std::string& script) {
    return jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size()));
  }
  static void unref(JSCValue* value) { g_object_unref(value); }
  // received[index] as UTF-8 text, or the exception's message. The text crosses as
  // encodeURIComponent's ASCII so that a NUL inside survives.
  std::string received(int index) {
    JSCValue* value = evaluate("encodeURIComponent(String(received[" + std::to_string(index) + "]))");
    char* text = jsc_value_to_string(value);
    std::string result = percent_decoded(text ? text : "");
    g_free(text);
    unref(value);
    if (JSCException* exception = jsc_context_get_exception(context)) {
      result = std::string("exception: ") + jsc_exception_get_message(exception);
      jsc_context_clear_exception(context);
    }
    return result;
  }
};

TEST(DeliveryScript, HandsThePageExactlyTheMessageText) {
  struct Case {
    std::string data;
    std::string received;  // what the page sees, as UTF-8
  };
  const Case cases[] = {
      {R"({"event":"chunk","data":{"bytes":[0,255,34]}})", R"({"event":"chunk","data":{"bytes":[0,255,34]}})"},
      {"quote \" backslash \\ slash / end", "quote \" backslash \\ slash / end"},
      {std::string("nul \0 tab \t line \n cr \r del \x7f", 29),
       std::string("nul \0 tab \t line \n cr \r del \x7f", 29)},
      {"line separators \u2028 and \u2029 inside", "line separators \u2028 and \u2029 inside"},
      {"multi-byte \u00e9 \u20ac \U0001F600", "multi-byte \u00e9 \u20ac \U0001F600"},
      {"stray \xff and cut \xe2\x82 end", "stray \uFFFD and cut \uFFFD end"},
      {"surrogate \xed\xa0\x80 encoded", "surrogate \uFFFD\uFFFD\uFFFD encoded"},
      {"closing ]) ; alert(1) //", "closing ]) ; alert(1) //"},
      {"", ""},
  };
  for (const auto& c : cases) {
    Context js;
    JSCValue* result = js.evaluate(delivery_script("channel", "42", c.data));
    Context::unref(result);
    EXPECT_EQ(js.received(0), "channel") << c.data;
    EXPECT_EQ(js.received(1), "42") << c.data;
    EXPECT_EQ(js.received(2), c.received) << c.data;
  }
}

TEST(DeliveryScript, QuotesAnEventNameAsAStringIdentifier) {
  Context js;
  Context::unref(js.evaluate(delivery_script("event", js_string_literal("signed-\"in\""), "{}")));
  EXPECT_EQ(js.received(1), "signed-\"in\"");
  EXPECT_EQ(js.received(2), "{}");
}

}  // namespace
}  // namespace orvex::shell
