// A stand-in for the local runtime, for the supervisor's tests. Its behaviour comes from
// the environment variable QZ_STANDIN (inherited from the host):
//   ok (default)      answers /api/health with {"status":"ok"}
//   starting:N        answers {"status":"starting"} N times, then "ok"
//   exit1             exits with status 1 at once
//   fail-with-key     exits with status 1 when MINIMAX_API_KEY is set, else like ok
//   ignore-term       ignores SIGTERM
//   redirect          answers /api/health with a 302
//   hang              accepts connections and never answers
//   exit-after:MS     serves, then exits with status 0 after MS milliseconds
// With QZ_ACCESS_KEY set, requests without that key in "X-Qz-Access-Key" get a 401; with
// QZ_LIFELINE_FD set, it exits when that descriptor reaches end-of-file.
// It records what it was given in $Q7_STATE_DIR/standin.env (one NAME=value per line).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main() {
  const char* mode_env = std::getenv("QZ_STANDIN");
  const std::string mode = mode_env ? mode_env : "ok";
  const char* key = std::getenv("MINIMAX_API_KEY");
  const char* provider = std::getenv("QZ_AI_PROVIDER");
  const char* state_dir = std::getenv("Q7_STATE_DIR");
  const char* port_text = std::getenv("PORT");
  const char* bind_text = std::getenv("Q7_BIND");
  const char* access_key = std::getenv("QZ_ACCESS_KEY");
  const char* lifeline = std::getenv("QZ_LIFELINE_FD");
  const char* test_hook = std::getenv("QZ_MINIMAX_URL");
  const char* extra_ca = std::getenv("ORVEX_EXTRA_CA_FILE");

  if (state_dir) {
    std::ofstream record(std::filesystem::path(state_dir) / "standin.env", std::ios::trunc);
    record << "MINIMAX_API_KEY=" << (key ? key : "<unset>") << "\n"
           << "QZ_AI_PROVIDER=" << (provider ? provider : "<unset>") << "\n"
           << "PORT=" << (port_text ? port_text : "") << "\n"
           << "Q7_BIND=" << (bind_text ? bind_text : "") << "\n"
           << "CWD=" << std::filesystem::current_path().string() << "\n"
           << "QZ_ACCESS_KEY=" << (access_key ? access_key : "<unset>") << "\n"
           << "QZ_LIFELINE_FD=" << (lifeline ? lifeline : "<unset>") << "\n"
           << "QZ_MINIMAX_URL=" << (test_hook ? test_hook : "<unset>") << "\n"
           << "ORVEX_EXTRA_CA_FILE=" << (extra_ca ? extra_ca : "<unset>") << "\n";
  }
  if (mode == "exit1" || (mode == "fail-with-key" && key)) {
    std::fprintf(stderr, "stand-in failing on purpose\n");
    return 1;
  }
  // Like the real runtime: its error output may outlive the host that reads it.
  signal(SIGPIPE, SIG_IGN);
  if (mode == "ignore-term") signal(SIGTERM, SIG_IGN);
  if (mode.rfind("exit-after:", 0) == 0) {
    const int ms = std::atoi(mode.c_str() + 11);
    std::thread([ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::_Exit(0);
    }).detach();
  }
  if (lifeline) {
    const int fd = std::atoi(lifeline);
    std::thread([fd] {
      char byte;
      while (read(fd, &byte, 1) > 0) {
      }
      std::_Exit(0);
    }).detach();
  }
  int starting_left = mode.rfind("starting:", 0) == 0 ? std::atoi(mode.c_str() + 9) : 0;

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_text ? std::atoi(port_text) : 0));
  inet_pton(AF_INET, bind_text ? bind_text : "127.0.0.1", &address.sin_addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
    std::perror("stand-in bind");
    return 2;
  }
  std::fprintf(stderr, "stand-in listening on %s\n", port_text ? port_text : "?");
  for (;;) {
    int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    if (mode == "hang") continue;  // keep it open, say nothing
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    std::string response;
    const std::string wanted = std::string("X-Qz-Access-Key: ") + (access_key ? access_key : "") + "\r\n";
    if (access_key && request.find(wanted) == std::string::npos) {
      response = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (mode == "redirect") {
      response = "HTTP/1.1 302 Found\r\nLocation: /api/health2\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      const std::string body = starting_left-- > 0 ? R"({"status":"starting"})" : R"({"status":"ok"})";
      response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
    }
    (void)!write(connection, response.data(), response.size());
    close(connection);
  }
}
