// orvex_embed: writes a C++ source holding the front end's files, Brotli-compressed, the
// SHA-256 of the entry module script (for the content security policy), and any number of
// named blobs (page scripts, the icon) stored as they are.
//
//   orvex_embed --out <file.cpp> --dist <dir> [--blob <symbol>=<path>]...
//
// The front end must be exactly "index.html", the entry module script it names
// ("assets/onb-onboarding-*.js"), the route chunks that script imports on demand
// ("assets/route-*.js"), one "assets/*.css" and the licence notices "licences.txt"; anything
// else fails the build, so an unexpected file never ships unnoticed. Vite's build metadata
// under ".vite/" is not served.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "orvex_embed: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_base64(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr)) fail("sha256 failed");
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return {reinterpret_cast<char*>(encoded), static_cast<size_t>(written)};
}

// A string literal of arbitrary bytes, split into lines the compiler reads quickly.
std::string byte_literal(const std::string& data) {
  std::ostringstream out;
  out << '"';
  int column = 0;
  for (unsigned char c : data) {
    char buffer[5];
    std::snprintf(buffer, sizeof buffer, "\\%03o", c);
    out << buffer;
    if (++column == 40) {
      out << "\"\n    \"";
      column = 0;
    }
  }
  out << '"';
  return out.str();
}

// The path of the one module script index.html loads ("/assets/…"), or empty.
std::string entry_script_path(const std::string& html) {
  const std::string tag = "<script type=\"module\"";
  auto start = html.find(tag);
  if (start == std::string::npos || html.find(tag, start + 1) != std::string::npos) return {};
  auto src = html.find(" src=\"", start);
  auto end = html.find('>', start);
  if (src == std::string::npos || src > end) return {};
  src += 6;
  auto close = html.find('"', src);
  return close == std::string::npos ? std::string{} : html.substr(src, close - src);
}

struct Asset {
  std::string path;  // "/index.html", "/assets/…"
  std::string compressed;
  size_t size;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path out_path, dist;
  std::vector<std::pair<std::string, fs::path>> blobs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) fail("missing value for " + arg);
    std::string value = argv[++i];
    if (arg == "--out") {
      out_path = value;
    } else if (arg == "--dist") {
      dist = value;
    } else if (arg == "--blob") {
      auto eq = value.find('=');
      if (eq == std::string::npos) fail("--blob wants <symbol>=<path>");
      blobs.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else {
      fail("unknown argument " + arg);
    }
  }
  if (out_path.empty() || dist.empty()) fail("usage: orvex_embed --out <file.cpp> --dist <dir> [--blob s=p]...");

  std::vector<Asset> assets;
  std::string entry_digest;
  int entries = 0, styles = 0, notices = 0, pages = 0;
  const std::string entry_path = entry_script_path(read_file(dist / "index.html"));
  if (!entry_path.starts_with("/assets/onb-onboarding-")) {
    fail("index.html must load one module script, /assets/onb-onboarding-*.js");
  }
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = "/" + fs::relative(entry.path(), dist).generic_string();
    if (relative.starts_with("/.vite/")) continue;
    std::string data = read_file(entry.path());
    bool in_assets = relative.starts_with("/assets/") && relative.find('/', 8) == std::string::npos;
    if (relative == "/index.html") {
      ++pages;
    } else if (relative == "/licences.txt") {
      ++notices;
    } else if (relative == entry_path) {
      ++entries;
      entry_digest = sha256_base64(data);
    } else if (in_assets && relative.starts_with("/assets/route-") && relative.ends_with(".js")) {
      // A route chunk: served like any script, covered by script-src 'self'.
    } else if (in_assets && relative.ends_with(".css")) {
      ++styles;
    } else {
      fail("unexpected file in the front end's build: " + relative);
    }
    assets.push_back({relative, brotli(data), data.size()});
  }
  std::sort(assets.begin(), assets.end(), [](auto& a, auto& b) { return a.path < b.path; });
  if (pages != 1 || entries != 1 || styles != 1 || notices != 1) {
    fail(
        "the front end's build must be exactly index.html, its entry script, route chunks, one style sheet "
        "and licences.txt");
  }

  std::ostringstream out;
  out << "// Generated by orvex_embed; do not edit.\n"
         "#include \"shell/embedded_assets.hpp\"\n\n"
         "namespace orvex::shell {\nnamespace {\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    out << "constexpr char asset_" << i << "[] =\n    " << byte_literal(assets[i].compressed) << ";\n";
  }
  out << "constexpr EmbeddedAsset table[] = {\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    out << "    {\"" << assets[i].path << "\", {asset_" << i << ", " << assets[i].compressed.size() << "}, "
        << assets[i].size << "},\n";
  }
  out << "};\n}  // namespace\n\n"
         "std::span<const EmbeddedAsset> embedded_assets() { return table; }\n"
         "std::string_view entry_script_digest() { return \""
      << entry_digest << "\"; }\n\n";
  for (const auto& [symbol, path] : blobs) {
    std::string data = read_file(path);
    out << "const std::string_view " << symbol << "{" << byte_literal(data) << ", " << data.size() << "};\n";
  }
  out << "}  // namespace orvex::shell\n";

  std::string text = out.str();
  // Leave an unchanged file alone so dependants are not rebuilt.
  if (fs::exists(out_path) && read_file(out_path) == text) return 0;
  fs::create_directories(out_path.parent_path());
  std::ofstream file(out_path, std::ios::binary);
  file << text;
  return file ? 0 : 1;
}
